// Files by descriptor: opening, reading and writing with the error texts
// users see, and what the system says of an open file. Descriptors are ints
// on every system (the C runtime's on Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "util/error.h"

#ifndef _WIN32
struct stat;
#endif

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

void close_fd(int fd);

// Opens an existing file for reading.
Result<UniqueFd> open_for_read(const std::filesystem::path& path);
// Opens `path` for reading when it is not a link, without waiting on a
// FIFO or device; none when it cannot be opened.
std::optional<int> open_read_no_follow(const std::filesystem::path& path);
// Creates or truncates `path` for writing, mode 0666 less the umask.
Result<UniqueFd> create_file(const std::filesystem::path& path);

// `fd` when the caller holds the file open already (fd >= 0), else `path`
// opened for reading and kept open by `opened`.
Result<int> open_unless_given(int fd, const std::filesystem::path& path, UniqueFd& opened);

#ifdef _WIN32
// A C runtime descriptor (opened with `flags`, binary) for a handle that
// CreateFileW just returned, or the error of that call; the handle is closed
// when no descriptor can be made.
Result<int> descriptor_of_handle(void* handle, int flags);
#endif

// Reads up to `size` bytes at the file position (0 at the end); retries
// interrupted reads.
Result<size_t> read_some(int fd, void* buffer, size_t size);
// Reads up to `size` bytes at `offset` without moving the file position.
Result<size_t> read_some_at(int fd, uint64_t offset, void* buffer, size_t size);
// Writes up to `size` bytes (at least one unless the system refuses);
// retries writes interrupted before any transfer.
Result<size_t> write_some(int fd, const void* data, size_t size);
Status seek_to_start(int fd);

// Has the system put the file's bytes on its disk (fsync; FlushFileBuffers
// on Windows) and say whether it could. For regular files only: pipes,
// terminals and devices refuse it.
Status sync_file(int fd);

// Closes a second descriptor of the file on `fd` and says how that went:
// closing makes the file system flush what it holds of the file and report
// what it could not write (NFS, FUSE file systems do so only then), while
// `fd` stays open for reading back.
Status flush_by_closing(int fd);

// A descriptor of its own (dup) for the file open on `fd`, sharing its
// position and append mode.
Result<UniqueFd> duplicate(int fd);

// Hands every byte of `data` to `fd`: retries writes interrupted before any
// transfer, continues partial ones, and fails with "failed to write whole
// buffer" when a write transfers nothing.
Status write_all(int fd, std::string_view data);

// What the system says of a file.
struct FileInfo {
  uint64_t size = 0;
  bool regular = false;  // a regular file, whose size is its length
  // Which file it is: equal for two names or descriptors of one file.
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t links = 1;  // names of the file (hard links)
};

Result<FileInfo> file_info(int fd);
// Of the file at `path`, through links unless `follow` is false; none when
// there is nothing there.
std::optional<FileInfo> file_info(const std::filesystem::path& path, bool follow);

#ifndef _WIN32
// The info of a status the caller got from the system itself.
FileInfo file_info_of(const struct stat& st);
// Of the entry `leaf` of the directory open on `dir_fd`, not through a
// link; none when there is nothing there.
std::optional<FileInfo> file_info_at(int dir_fd, const std::filesystem::path& leaf);
#endif

// Whether two infos are of one file.
bool same_file(const FileInfo& a, const FileInfo& b);

}  // namespace tollmark
