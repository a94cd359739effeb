#include "files/carry_over_posix.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace tollmark {

namespace {

// The extended attribute names of a file (by `path`, or by `fd` when it is
// not negative), none when they cannot be listed.
std::optional<std::vector<std::string>> xattr_names(const std::filesystem::path& path, int fd) {
  std::string buffer;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size =
        fd >= 0 ? ::flistxattr(fd, nullptr, 0) : ::listxattr(path.c_str(), nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return std::vector<std::string>();
      return std::nullopt;
    }
    buffer.resize(static_cast<size_t>(size));
    const ssize_t got = fd >= 0 ? ::flistxattr(fd, buffer.data(), buffer.size())
                                : ::listxattr(path.c_str(), buffer.data(), buffer.size());
    if (got < 0 && errno == ERANGE) continue;  // grew meanwhile
    if (got < 0) return std::nullopt;
    buffer.resize(static_cast<size_t>(got));
    std::vector<std::string> names;
    for (size_t at = 0; at < buffer.size();) {
      const size_t end = buffer.find('\0', at);
      if (end == std::string::npos) break;
      if (end > at) names.push_back(buffer.substr(at, end - at));
      at = end + 1;
    }
    return names;
  }
  return std::nullopt;
}

// Gives the new file on `fd` the extended attributes of the file at `path`
// (ACLs are the attributes system.posix_acl_*), and only those: the
// directory's default ACL may have given it one the old file lacked.
bool copy_xattrs(const std::filesystem::path& path, int fd) {
  const std::optional<std::vector<std::string>> old_names = xattr_names(path, -1);
  const std::optional<std::vector<std::string>> new_names = xattr_names(path, fd);
  if (!old_names || !new_names) return false;
  for (const std::string& name : *new_names) {
    bool kept = false;
    for (const std::string& old_name : *old_names) kept = kept || old_name == name;
    if (!kept && ::fremovexattr(fd, name.c_str()) != 0) return false;
  }
  std::string value;
  for (const std::string& name : *old_names) {
    const ssize_t size = ::getxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<size_t>(size));
    const ssize_t got = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (got < 0) return false;
    if (::fsetxattr(fd, name.c_str(), value.data(), static_cast<size_t>(got), 0) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Makes the new file on `fd` carry what the replaced file carried: owner
// and group (read back, since a set-group-ID directory or the process's
// own ids decide a new file's), permission bits, and, with `path`, the
// extended attributes. False when any of it cannot be done.
bool carry_over(int fd, const Existing& existing, const std::filesystem::path* path) {
  struct stat st = {};
  if (::fstat(fd, &st) != 0) return false;
  if (st.st_uid != existing.uid || st.st_gid != existing.gid) {
    if (::fchown(fd, existing.uid, existing.gid) != 0) return false;
  }
  // After fchown, which may clear set-id bits; before the ACL, which sets
  // the group bits to its mask as they were.
  if (::fchmod(fd, existing.mode & 07777) != 0) return false;
  if (path != nullptr && !copy_xattrs(*path, fd)) return false;
  if (::fstat(fd, &st) != 0) return false;
  return st.st_uid == existing.uid && st.st_gid == existing.gid;
}

}  // namespace tollmark
