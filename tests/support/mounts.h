// File systems mounted for a test (needs root and the tools; a test skips
// with the reason when either is missing).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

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

// An ext4 file system with the casefold feature on a loop device (the
// kernel needs CONFIG_UNICODE): `folded()` is a folder marked casefold
// (chattr +F), which ignores case in names; `kept()` is one that is not.
class CasefoldExt4Mount {
 public:
  CasefoldExt4Mount();
  ~CasefoldExt4Mount();
  CasefoldExt4Mount(const CasefoldExt4Mount&) = delete;
  CasefoldExt4Mount& operator=(const CasefoldExt4Mount&) = delete;

  // Empty when mounted; otherwise why not.
  const std::string& refusal() const { return refusal_; }
  const std::filesystem::path& folded() const { return folded_; }
  const std::filesystem::path& kept() const { return kept_; }

 private:
  TempDir dir_;
  std::filesystem::path mount_;
  std::filesystem::path folded_;
  std::filesystem::path kept_;
  std::string loop_;
  bool mounted_ = false;
  std::string refusal_;
};

// A folder mirrored through FUSE by tests/support/failing_fs.py, which
// answers EIO where `options` say: "--flush TEXT" and "--fsync TEXT" for
// closing or syncing a file whose name holds TEXT, "--fsyncdir" for syncing
// a folder. `backing()` shows the files as they really are.
class FailingMount {
 public:
  explicit FailingMount(const std::vector<std::string>& options);
  ~FailingMount();
  FailingMount(const FailingMount&) = delete;
  FailingMount& operator=(const FailingMount&) = delete;

  // Empty when mounted; otherwise why not.
  const std::string& refusal() const { return refusal_; }
  const std::filesystem::path& path() const { return mount_; }
  const std::filesystem::path& backing() const { return backing_; }

 private:
  TempDir dir_;
  std::filesystem::path backing_;
  std::filesystem::path mount_;
  bool mounted_ = false;
  std::string refusal_;
};

}  // namespace tollmark::test
