// File systems mounted for a test (needs root and the tools; a test skips
// with the reason when either is missing).
#pragma once

#include <filesystem>
#include <string>

#include "support/process.h"

namespace tollmark::test {

// An exFAT file system on a loop device, through FUSE (exfat-fuse): it
// ignores case in names and has no unnamed files (O_TMPFILE).
class ExfatMount {
 public:
  ExfatMount();
  ~ExfatMount();
  ExfatMount(const ExfatMount&) = delete;
  ExfatMount& operator=(const ExfatMount&) = delete;

  // Empty when mounted; otherwise why not.
  const std::string& refusal() const { return refusal_; }
  const std::filesystem::path& path() const { return mount_; }

 private:
  TempDir dir_;
  std::filesystem::path mount_;
  std::string loop_;
  bool mounted_ = false;
  std::string refusal_;
};

}  // namespace tollmark::test
