#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <charconv>
#include <clocale>
#include <string>
#include <system_error>

#include "platform/names.h"

namespace tollmark {

namespace {

// The descriptor a normalized absolute name stands for.
std::optional<int> descriptor_of_name(const std::string& text) {
  if (text == "/dev/stdin") return 0;
  if (text == "/dev/stdout") return 1;
  if (text == "/dev/stderr") return 2;
  const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
  for (const std::string_view prefix :
       {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
        std::string_view("/proc/thread-self/fd/"), std::string_view(own)}) {
    if (!text.starts_with(prefix)) continue;
    const std::string_view digits = std::string_view(text).substr(prefix.size());
    int fd = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size()) {
      return fd;
    }
  }
  return std::nullopt;
}

// The code points of a name, each folded as a file system that ignores case
// folds it: Unicode simple case folding (one character to one, so "straße"
// and "strasse" stay two names), from the C library's tables; a byte that
// is not UTF-8 stands for itself, apart from every character.
std::u32string folded(std::string_view name) {
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  std::u32string out;
  for (size_t i = 0; i < name.size();) {
    const auto lead = static_cast<unsigned char>(name[i]);
    const size_t length = lead < 0x80    ? 1
                          : lead >= 0xF0 ? 4
                          : lead >= 0xE0 ? 3
                          : lead >= 0xC2 ? 2
                                         : 0;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    bool valid = length > 0 && i + length <= name.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(name[i + k]);
      valid = (next & 0xC0) == 0x80;
      c = c << 6 | (next & 0x3F);
    }
    if (!valid) {
      out += static_cast<char32_t>(0x110000 + lead);
      ++i;
      continue;
    }
    // Lower of upper: 'ſ' (upper 'S') meets 's', 'ς' (upper 'Σ') meets 'σ'.
    if (utf8 != locale_t(0)) {
      c = static_cast<char32_t>(::towlower_l(::towupper_l(static_cast<wint_t>(c), utf8), utf8));
    } else if (c >= 'A' && c <= 'Z') {
      c += 'a' - 'A';
    }
    out += c;
    i += length;
  }
  return out;
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

std::string path_text(const std::filesystem::path& path) {
  return path.native();
}

bool same_path_name(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a == b;
}

bool is_path_separator(char c) {
  return c == '/';
}

std::optional<int> descriptor_named(const std::filesystem::path& path) {
  std::filesystem::path name = path;
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(name, ec).lexically_normal();
    if (ec) return std::nullopt;
    if (const std::optional<int> fd = descriptor_of_name(absolute.native())) return fd;
    if (!std::filesystem::is_symlink(name, ec) || ec) return std::nullopt;
    const std::filesystem::path next = std::filesystem::read_symlink(name, ec);
    if (ec) return std::nullopt;
    name = next.is_absolute() ? next : name.parent_path() / next;
  }
  return std::nullopt;
}

bool may_fold_case(int dir_fd) {
  struct statfs fs = {};
  if (::fstatfs(dir_fd, &fs) != 0) return true;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case BTRFS_SUPER_MAGIC:
      return false;
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC: {
      // These fold case only in a folder marked casefold; a kernel that
      // cannot report the mark for them cannot fold case there either.
      // Asked of a descriptor of its own: `dir_fd` may be O_PATH, which
      // ioctl refuses.
      const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return true;
      int flags = 0;
      const bool asked = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
      const int error = errno;
      ::close(fd);
      if (asked) return (flags & FS_CASEFOLD_FL) != 0;
      return error != ENOTTY && error != EINVAL && error != ENOTSUP;
    }
    default:
      // FUSE, exFAT, FAT, NTFS, CIFS, NFS, and xfs, whose ascii-ci option
      // this does not ask about: assumed to fold.
      return true;
  }
}

std::optional<std::string> other_spelling(int dir_fd, const std::filesystem::path& leaf) {
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  const std::u32string wanted = folded(leaf.native());
  std::string spelled;
  bool verbatim = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (leaf.native() == entry->d_name) {
      verbatim = true;
      break;
    }
    if (spelled.empty() && folded(entry->d_name) == wanted) spelled = entry->d_name;
  }
  ::closedir(dir);
  if (verbatim || spelled.empty()) return std::nullopt;
  return spelled;
}

}  // namespace tollmark
