// File-descriptor helpers shared by the stages that write files: creation with
// the usual mode, complete writes with the error texts users see, and a
// buffered writer whose errors all surface by the time it is flushed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace tollmark {

// Owns a file descriptor and closes it, ignoring any failure of close.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

// Creates or truncates `path` for writing, mode 0666 less the umask.
Result<UniqueFd> create_file(const std::filesystem::path& path);

// What fstat says of an open file that the stages use.
struct FileStatus {
  uint64_t size = 0;
  bool regular = false;  // a regular file, whose size is its length
};

// The status of the file open on `fd`.
Result<FileStatus> file_status(int fd);

// Opens `path` for reading.
Result<UniqueFd> open_for_read(const std::filesystem::path& path);

// `fd` when the caller holds the file open already (fd >= 0), else `path`
// opened for reading and kept open by `opened`.
Result<int> open_unless_given(int fd, const std::filesystem::path& path, UniqueFd& opened);

// Hands every byte of `data` to `fd`: retries writes interrupted before any
// transfer, continues partial ones, and fails with "failed to write whole
// buffer" when a write transfers nothing.
Status write_all(int fd, std::string_view data);

// A file the run reads or writes, by its role in messages ("the input").
struct NamedPath {
  std::string_view role;
  std::filesystem::path path;
  // A name made from outside text (the release's or the archive's): shown
  // with its control characters escaped. What the user typed is shown as is.
  bool from_outside;
};

// Fails with "{role} ({path}) is the same file as {role} ({path})" when
// writing `written` would change `other`: both existing regular files with
// the same device and inode, or the same normalized name, neither existing
// yet. Non-regular files never alias; standard output ("-" for the outputs)
// is left out by the caller.
Status check_distinct(const NamedPath& written, const NamedPath& other);

// Whether `name`, components separated by "/", can be created on Windows as
// the file it says: no component holds "\" or ":" (which would name another
// folder, a drive or a stream), ends in a dot or a blank (which Windows
// drops), or is a device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to
// LPT9) before its first dot, in any case.
bool is_safe_windows_name(std::string_view name);

// The current working directory.
Result<std::filesystem::path> current_dir();

// A path as users see it: bytes that are not UTF-8 shown as U+FFFD.
std::string display_path(const std::filesystem::path& path);

// Writes to `stderr` in one piece (messages of the run), redacted.
void print_stderr(std::string_view text);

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
