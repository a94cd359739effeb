// Many small writes handed to a descriptor as few large ones.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/error.h"

namespace tollmark {

// Collects small writes and hands them to a descriptor in large ones; every
// byte and error has surfaced once flush returns.
class BufferedWriter {
 public:
  explicit BufferedWriter(int fd, size_t capacity = 64 * 1024);

  Status write(std::string_view data);
  Status flush();

 private:
  int fd_;
  size_t capacity_;
  std::string buffer_;
};

}  // namespace tollmark
