#include "util/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/utf8.h"

namespace tollmark {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<UniqueFd> create_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return os_error(errno);
  return UniqueFd(fd);
}

Result<UniqueFd> open_for_read(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  return UniqueFd(fd);
}

Result<FileStatus> file_status(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_error(errno);
  return FileStatus{static_cast<uint64_t>(st.st_size), S_ISREG(st.st_mode)};
}

Result<int> open_unless_given(int fd, const std::filesystem::path& path, UniqueFd& opened) {
  if (fd >= 0) return fd;
  Result<UniqueFd> file = open_for_read(path);
  if (!file) return file.error();
  opened = std::move(*file);
  return opened.get();
}

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) return Error("failed to write whole buffer");
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void remove_if_same(const std::filesystem::path& path, int fd) {
  struct stat open_file {};
  struct stat named {};
  if (::fstat(fd, &open_file) != 0 || ::lstat(path.c_str(), &named) != 0) return;
  if (open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino) {
    ::unlink(path.c_str());
  }
}

Status check_distinct(const NamedPath& written, const NamedPath& other) {
  if (written.path == "-" || other.path == "-") return {};
  struct stat a {};
  struct stat b {};
  const bool a_exists = ::stat(written.path.c_str(), &a) == 0;
  const bool b_exists = ::stat(other.path.c_str(), &b) == 0;
  if ((a_exists && !S_ISREG(a.st_mode)) || (b_exists && !S_ISREG(b.st_mode))) return {};
  bool same = false;
  if (a_exists && b_exists) {
    same = a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  } else if (!a_exists && !b_exists) {
    // A name that cannot be normalized (the current directory is gone)
    // comes out empty: two such are not the same file.
    const auto normal = [](const std::filesystem::path& p) -> std::filesystem::path {
      std::error_code ec;
      std::filesystem::path absolute = std::filesystem::absolute(p, ec);
      if (!ec) absolute = std::filesystem::weakly_canonical(absolute, ec);
      return ec ? std::filesystem::path() : absolute;
    };
    const std::filesystem::path a_name = normal(written.path);
    same = !a_name.empty() && a_name == normal(other.path);
  }
  if (!same) return {};
  return Error(std::string(written.role) + " (" + display_path(written.path) +
               ") is the same file as " + std::string(other.role) + " (" +
               display_path(other.path) + ")");
}

Result<std::filesystem::path> current_dir() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return os_error(ec.value());
  return cwd;
}

std::string display_path(const std::filesystem::path& path) {
  return utf8_lossy(path.native());
}

void print_stderr(std::string_view text) {
  // Messages are best effort: a closed stderr must not fail the run.
  (void)write_all(STDERR_FILENO, text);
}

BufferedWriter::BufferedWriter(int fd, size_t capacity) : fd_(fd), capacity_(capacity) {
  buffer_.reserve(capacity_);
}

Status BufferedWriter::write(std::string_view data) {
  if (buffer_.size() + data.size() > capacity_) {
    if (Status s = flush(); !s) return s;
    if (data.size() >= capacity_) return write_all(fd_, data);
  }
  buffer_.append(data);
  return {};
}

Status BufferedWriter::flush() {
  Status s = write_all(fd_, buffer_);
  buffer_.clear();
  return s;
}

}  // namespace tollmark
