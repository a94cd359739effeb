// For the POSIX staging, which changes a temporary name and its listing
// together (temporary_names_posix.cpp).
#pragma once

#include <csignal>

namespace tollmark {

// Holds the clean-up signals back while a hidden name and its slot change
// together: an interruption between the two could strand the file or remove
// a name that another process has made since.
class CleanupSignalsBlocked {
 public:
  CleanupSignalsBlocked();
  ~CleanupSignalsBlocked();
  CleanupSignalsBlocked(const CleanupSignalsBlocked&) = delete;
  CleanupSignalsBlocked& operator=(const CleanupSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace tollmark
