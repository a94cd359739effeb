/*
 * Carries out descriptor work with POSIX system calls. Where an error is returned, it is built
 * from errno right after the failing call, before another call can overwrite it. Reads, writes and
 * fsync start again when a signal interrupts them. The lookups by descriptor, path and directory
 * entry all meet in file_info_of, which fills the device and inode numbers that same_file
 * compares.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd.h"
#include "platform/os_error.h"

namespace tollmark {

void close_fd(int fd) {
  ::close(fd);
}

Result<size_t> read_some(int fd, void* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return os_error(errno);
  }
}

Result<size_t> read_some_at(int fd, uint64_t offset, void* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return os_error(errno);
  }
}

Result<size_t> write_some(int fd, const void* data, size_t size) {
  for (;;) {
    const ssize_t n = ::write(fd, data, size);
    // A short count is passed on as it is; write_all loops over the rest.
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return os_error(errno);
  }
}

Status seek_to_start(int fd) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return os_error(errno);
  return {};
}

Status sync_file(int fd) {
  for (;;) {
    if (::fsync(fd) == 0) return {};
    if (errno != EINTR) return os_error(errno);
  }
}

Status flush_by_closing(int fd) {
  // Duplicates and sets close-on-exec in one step, so a program started by another thread in
  // between cannot inherit the copy.
  const int second = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (second < 0) return os_error(errno);
  // Linux releases the descriptor even when close fails, EINTR included.
  if (::close(second) != 0 && errno != EINTR) return os_error(errno);
  return {};
}

Result<UniqueFd> duplicate(int fd) {
  const int second = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (second < 0) return os_error(errno);
  return UniqueFd(second);
}

Result<UniqueFd> open_for_read(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  return UniqueFd(fd);
}

std::optional<int> open_read_no_follow(const std::filesystem::path& path) {
  // O_NOFOLLOW refuses a link only as the last component; links among the parent directories are
  // still followed. The int returned has no owner, so the caller must close it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return fd;
}

FileInfo file_info_of(const struct stat& st) {
  return FileInfo{static_cast<uint64_t>(st.st_size), S_ISREG(st.st_mode),
                  static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                  static_cast<uint64_t>(st.st_nlink)};
}

Result<FileInfo> file_info(int fd) {
  struct stat st = {};
  if (::fstat(fd, &st) != 0) return os_error(errno);
  return file_info_of(st);
}

std::optional<FileInfo> file_info(const std::filesystem::path& path, bool follow) {
  struct stat st = {};
  // For a link whose target is gone, stat fails and gives none, while lstat still describes the
  // link itself.
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
  return file_info_of(st);
}

std::optional<FileInfo> file_info_at(int dir_fd, const std::filesystem::path& leaf) {
  struct stat st = {};
  if (::fstatat(dir_fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return file_info_of(st);
}

bool same_file(const FileInfo& a, const FileInfo& b) {
  // Inode numbers are unique only within one device, so both must match.
  return a.device == b.device && a.inode == b.inode;
}

}  // namespace tollmark
