/*
 * Wraps the platform's descriptor calls for the rest of the program: opening, writing in full,
 * buffering, and checks on file names. Raw descriptors from the platform go straight into a
 * UniqueFd, which then owns them. BufferedWriter and print_stderr both end in write_all, which
 * carries on after short writes.
 */
#include "util/io.h"

#include <algorithm>
#include <system_error>

#include "util/platform.h"
#include "util/redact.h"
#include "util/utf8.h"

namespace tollmark {

// Closes the descriptor held so far before taking the other's. Without the self check, moving an
// object onto itself would close its descriptor and leave it with -1.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

// The caller must now close the descriptor; a later reset() finds -1 and closes nothing.
int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset() {
  if (fd_ >= 0) close_fd(fd_);
  fd_ = -1;
}

Result<UniqueFd> create_file(const std::filesystem::path& path) {
  Result<int> fd = create_truncate(path);
  if (!fd) return fd.error();
  return UniqueFd(*fd);
}

Result<UniqueFd> open_for_read(const std::filesystem::path& path) {
  Result<int> fd = open_read(path);
  if (!fd) return fd.error();
  return UniqueFd(*fd);
}

Result<FileStatus> file_status(int fd) {
  Result<FileInfo> info = file_info(fd);
  if (!info) return info.error();
  return FileStatus{info->size, info->regular};
}

// A descriptor of 0 or more is passed back and `opened` stays untouched. Otherwise `opened` owns
// the new file, and the number returned is good only while it does.
Result<int> open_unless_given(int fd, const std::filesystem::path& path, UniqueFd& opened) {
  if (fd >= 0) return fd;
  Result<UniqueFd> file = open_for_read(path);
  if (!file) return file.error();
  opened = std::move(*file);
  return opened.get();
}

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    Result<size_t> n = write_some(fd, data.data(), data.size());
    if (!n) return n.error();
    // Without this, a write that takes nothing would loop forever.
    if (*n == 0) return Error("failed to write whole buffer");
    data.remove_prefix(*n);
  }
  return {};
}

// Compares file identity when both paths have file info and normalized names when neither has;
// with info for just one, they count as distinct. Anything known not to be a regular file passes,
// so both may name the same device.
Status check_distinct(const NamedPath& written, const NamedPath& other) {
  const std::optional<FileInfo> a = file_info(written.path, true);
  const std::optional<FileInfo> b = file_info(other.path, true);
  if ((a && !a->regular) || (b && !b->regular)) return {};
  bool same = false;
  if (a && b) {
    same = same_file(*a, *b);
  } else if (!a && !b) {
    // A name that cannot be normalized (the current directory is gone)
    // comes out empty: two such are not the same file.
    const auto normal = [](const std::filesystem::path& p) -> std::filesystem::path {
      std::error_code ec;
      std::filesystem::path absolute = std::filesystem::absolute(p, ec);
      // Resolves the part of the path that exists and tidies the rest, so "x.json" and "./x.json"
      // match before either file is there.
      if (!ec) absolute = std::filesystem::weakly_canonical(absolute, ec);
      return ec ? std::filesystem::path() : absolute;
    };
    const std::filesystem::path a_name = normal(written.path);
    same = !a_name.empty() && same_path_name(a_name, normal(other.path));
  }
  if (!same) return {};
  const auto shown = [](const NamedPath& named) {
    const std::string text = display_path(named.path);
    return named.from_outside ? escape_control(text) : text;
  };
  return Error(std::string(written.role) + " (" + shown(written) + ") is the same file as " +
               std::string(other.role) + " (" + shown(other) + ")");
}

// Checks the name one '/'-separated component at a time and refuses it at the first bad one.
// "a/nul.txt" fails for its stem "nul", while "com10" passes, as "10" is no entry in
// DEVICE_DIGITS.
bool is_safe_windows_name(std::string_view name) {
  static constexpr std::string_view DEVICES[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  static constexpr std::string_view NUMBERED[] = {"com", "lpt"};
  // Windows counts the superscript digits one to three as digits here.
  static constexpr std::string_view DEVICE_DIGITS[] = {
      "1", "2", "3", "4", "5", "6", "7", "8", "9", "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
  size_t start = 0;
  while (true) {
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string_view component = name.substr(start, end - start);
    if (component.find_first_of("\\:") != std::string_view::npos) return false;
    // Windows drops trailing dots and spaces, so such a name would reach a differently named file.
    if (component != "." && component != ".." && !component.empty() &&
        (component.back() == '.' || component.back() == ' ')) {
      return false;
    }
    // The stem ends at the first dot and loses trailing spaces: "nul .tar.gz" is compared as
    // "nul".
    std::string_view stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    for (const std::string_view device : DEVICES) {
      if (ascii_iequals(stem, device)) return false;
    }
    for (const std::string_view prefix : NUMBERED) {
      if (stem.size() <= 3 || !ascii_iequals(stem.substr(0, 3), prefix)) continue;
      for (const std::string_view digit : DEVICE_DIGITS) {
        if (stem.substr(3) == digit) return false;
      }
    }
    if (end == name.size()) return true;
    start = end + 1;
  }
}

Result<std::filesystem::path> current_dir() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return os_error(ec.value());
  return cwd;
}

std::string display_path(const std::filesystem::path& path) {
  return path_to_utf8(path);
}

void print_stderr(std::string_view text) {
  // Messages are best effort: a closed stderr must not fail the run.
  (void)write_all(STDERR_FD, redact(text));
}

BufferedWriter::BufferedWriter(int fd, size_t capacity) : fd_(fd), capacity_(capacity) {
  buffer_.reserve(capacity_);
}

Status BufferedWriter::write(std::string_view data) {
  // What is held goes out first, to keep the order. With capacity 8 and 5 bytes held, 3 more just
  // fit; 4 more flush the 5 and are held; 10 more flush the 5 and are written directly.
  if (buffer_.size() + data.size() > capacity_) {
    if (Status s = flush(); !s) return s;
    if (data.size() >= capacity_) return write_all(fd_, data);
  }
  buffer_.append(data);
  return {};
}

// The buffer is emptied even on failure: part of it may already be written, and a second flush
// would repeat that part. The returned status is the only sign of the loss.
Status BufferedWriter::flush() {
  Status s = write_all(fd_, buffer_);
  buffer_.clear();
  return s;
}

}  // namespace tollmark
