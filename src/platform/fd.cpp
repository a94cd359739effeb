/*
 * Moves ownership of descriptors between UniqueFd objects, and builds optional opening and
 * whole-buffer writing on the calls each system supplies.
 */
#include "platform/fd.h"

namespace tollmark {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far would leak once fd_ is overwritten.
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
  if (fd_ >= 0) close_fd(fd_);
  fd_ = -1;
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
    Result<size_t> n = write_some(fd, data.data(), data.size());
    if (!n) return n.error();
    if (*n == 0) return Error("failed to write whole buffer");
    // If 3 of 10 bytes were taken, the next call offers the remaining 7.
    data.remove_prefix(*n);
  }
  return {};
}

}  // namespace tollmark
