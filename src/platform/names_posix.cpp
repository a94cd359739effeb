#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/names.h"

namespace tollmark {

namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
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

std::optional<std::string> other_spelling(int dir_fd, const std::filesystem::path& leaf) {
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  std::string spelled;
  bool verbatim = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (leaf.native() == entry->d_name) {
      verbatim = true;
      break;
    }
    if (spelled.empty() && same_ignoring_case(entry->d_name, leaf.native())) {
      spelled = entry->d_name;
    }
  }
  ::closedir(dir);
  if (verbatim || spelled.empty()) return std::nullopt;
  return spelled;
}

}  // namespace tollmark
