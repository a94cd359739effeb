/*
 * Carries out the same descriptor work over Win32 handles. CreateFileW opens a file and
 * descriptor_of_handle gives its handle a C runtime number; reads, writes, seeks and flushes then
 * go back to the handle through handle_of. Closing goes through the runtime, which releases number
 * and handle together. Lookups by descriptor and by path both pass through info_of, which fills
 * the fields that same_file compares.
 */
#include <fcntl.h>

#include "platform/fd.h"
#include "platform/os_error.h"
#include "platform/windows_internal.h"

namespace tollmark {

Result<int> descriptor_of_handle(void* handle, int flags) {
  // Tested before anything else runs, because last_os_error reads the thread's last error, which a
  // further system call could replace.
  if (handle == INVALID_HANDLE_VALUE) return last_os_error();
  // On success the descriptor owns the handle: _close releases both, and CloseHandle must not be
  // called on it as well.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    return Error("too many open files");
  }
  return fd;
}

void close_fd(int fd) {
  ::_close(fd);
}

Result<size_t> read_some(int fd, void* buffer, size_t size) {
  DWORD n = 0;
  // ReadFile counts in 32 bits while size_t may be wider, so callers must accept fewer bytes than
  // they asked for.
  if (!::ReadFile(handle_of(fd), buffer, clamp_size(size), &n, nullptr)) {
    if (is_end_of_input(::GetLastError())) return size_t{0};
    return last_os_error();
  }
  return static_cast<size_t>(n);
}

Result<size_t> read_some_at(int fd, uint64_t offset, void* buffer, size_t size) {
  // Positioned reads on a synchronous handle also move its position; the
  // program never mixes them with reads by position on one descriptor.
  OVERLAPPED at{};
  // The offset travels in two 32-bit halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  if (!::ReadFile(handle_of(fd), buffer, clamp_size(size), &n, &at)) {
    // With an OVERLAPPED, ReadFile reports a start at or past the end as a failure, so the end is
    // looked for among the errors.
    if (is_end_of_input(::GetLastError())) return size_t{0};
    return last_os_error();
  }
  return static_cast<size_t>(n);
}

Result<size_t> write_some(int fd, const void* data, size_t size) {
  DWORD n = 0;
  if (!::WriteFile(handle_of(fd), data, clamp_size(size), &n, nullptr)) return last_os_error();
  return static_cast<size_t>(n);
}

Status seek_to_start(int fd) {
  if (!::SetFilePointerEx(handle_of(fd), LARGE_INTEGER{}, nullptr, FILE_BEGIN)) {
    return last_os_error();
  }
  return {};
}

namespace {

// Every file is shared for reading, writing and deletion, as POSIX files
// are: the run renames and removes files it holds open.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

Status sync_file(int fd) {
  // FlushFileBuffers needs a handle opened with write access and fails on a read-only one.
  if (!::FlushFileBuffers(handle_of(fd))) return last_os_error();
  return {};
}

Status flush_by_closing(int fd) {
  const int second = ::_dup(fd);
  if (second < 0) return last_os_error();
  if (::_close(second) != 0) return last_os_error();
  return {};
}

Result<UniqueFd> duplicate(int fd) {
  const int second = ::_dup(fd);
  if (second < 0) return last_os_error();
  return UniqueFd(second);
}

Result<UniqueFd> open_for_read(const std::filesystem::path& path) {
  Result<int> fd =
      descriptor_of_handle(::CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                           _O_RDONLY);
  if (!fd) return fd.error();
  return UniqueFd(*fd);
}

std::optional<int> open_read_no_follow(const std::filesystem::path& path) {
  // The flag opens a link itself instead of its target, so the attribute test below can see it and
  // refuse. Testing the open handle rather than the path ensures that the file examined is the one
  // returned.
  const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    ::CloseHandle(handle);
    return std::nullopt;
  }
  Result<int> fd = descriptor_of_handle(handle, _O_RDONLY);
  // The handle needs no closing here: descriptor_of_handle closed it when it failed to make a
  // descriptor.
  if (!fd) return std::nullopt;
  return *fd;
}

namespace {

Result<FileInfo> info_of(HANDLE handle) {
  FileInfo info;
  // These keep the defaults: size 0, not regular, one link.
  if (::GetFileType(handle) != FILE_TYPE_DISK) return info;  // pipes, consoles, NUL
  BY_HANDLE_FILE_INFORMATION data{};
  if (!::GetFileInformationByHandle(handle, &data)) return last_os_error();
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined. A high half of 1
  // and a low half of 5 give 4294967301.
  info.size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  info.regular = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  info.device = data.dwVolumeSerialNumber;
  info.inode = (uint64_t{data.nFileIndexHigh} << 32) | data.nFileIndexLow;
  info.links = data.nNumberOfLinks;
  return info;
}

}  // namespace

Result<FileInfo> file_info(int fd) {
  return info_of(handle_of(fd));
}

std::optional<FileInfo> file_info(const std::filesystem::path& path, bool follow) {
  // No access beyond the attributes; directories open only with the
  // backup flag.
  const HANDLE handle = ::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  // The info is held by value, so the handle can be closed before success or failure is looked at.
  Result<FileInfo> info = info_of(handle);
  ::CloseHandle(handle);
  if (!info) return std::nullopt;
  return *info;
}

// With equal indexes, volumes 3 and 0 match but 3 and 4 do not. Matches therefore cannot be
// chained: 3 matches 0 and 0 matches 4.
bool same_file(const FileInfo& a, const FileInfo& b) {
  // Wine reports volume 0 for a handle whose file was renamed while open
  // (as every staged file is): the file index alone decides then.
  return a.inode == b.inode && (a.device == b.device || a.device == 0 || b.device == 0);
}

}  // namespace tollmark
