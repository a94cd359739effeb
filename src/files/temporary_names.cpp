/*
 * Builds hidden names beside a target and ties each one to an object that deletes it. Construction
 * lists the path for clean-up on interruption, and a move hands over path and slot together. An
 * empty path means nothing is left to delete, which is the state after release, remove or being
 * moved from.
 */
#include "files/temporary_names.h"

#include <chrono>
#include <random>
#include <string>

namespace tollmark {

std::filesystem::path directory_of(const std::filesystem::path& path) {
  std::filesystem::path dir = path.parent_path();
  return dir.empty() ? std::filesystem::path(".") : dir;
}

namespace {

// The first `most` units of a name, never cutting a character in two: a
// UTF-8 sequence (POSIX) or a surrogate pair (Windows) stays whole or goes.
template <class Char>
std::basic_string<Char> name_prefix(const std::basic_string<Char>& name, size_t most) {
  if (name.size() <= most) return name;
  // name[end] is the first unit dropped, so a continuation there means the cut splits a character.
  // With 0xC3 0xA9 at 199 and 200, a limit of 200 backs up to 199 and drops both.
  size_t end = most;
  if constexpr (sizeof(Char) == 1) {
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  } else {
    if (end > 0 && name[end] >= 0xDC00 && name[end] <= 0xDFFF) --end;
  }
  return name.substr(0, end);
}

}  // namespace

std::filesystem::path hidden_name(const std::filesystem::path& target) {
  // The clock keeps two processes apart where the random device is weak.
  static std::mt19937_64 random{
      std::random_device{}() ^
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  static constexpr char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string suffix = ".";
  for (int i = 0; i < 8; ++i) suffix += DIGITS[random() % 36];
  suffix += ".tmp";
  std::filesystem::path name = ".";
  // At most 1 + 200 + 13 = 214 units, below the usual 255-unit limit for a name.
  name += name_prefix(target.filename().native(), 200);
  name += suffix;
  return directory_of(target) / name;
}

TemporaryName::TemporaryName(std::filesystem::path path, int dir_fd)
    : path_(std::move(path)), dir_fd_(dir_fd), slot_(register_temporary_name(path_, dir_fd)) {}

TemporaryName::TemporaryName(TemporaryName&& other) noexcept
    : path_(std::move(other.path_)), dir_fd_(other.dir_fd_), slot_(other.slot_) {
  // A moved-from path has an unspecified value; cleared, it keeps the other destructor from
  // deleting the file.
  other.path_.clear();
  other.slot_ = -1;
}

TemporaryName& TemporaryName::operator=(TemporaryName&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    dir_fd_ = other.dir_fd_;
    slot_ = other.slot_;
    other.path_.clear();
    other.slot_ = -1;
  }
  return *this;
}

void TemporaryName::release() {
  unregister_temporary_name(slot_);
  slot_ = -1;
  path_.clear();
}

void TemporaryName::remove() {
  if (path_.empty()) return;
  remove_temporary_name(path_, dir_fd_, slot_);
  slot_ = -1;
  path_.clear();
}

}  // namespace tollmark
