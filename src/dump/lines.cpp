#include "dump/lines.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tollmark {

Result<bool> LineReader::next(std::string_view& line) {
  while (true) {
    if (const void* nl = std::memchr(buffer_.data() + searched_, '\n', end_ - searched_)) {
      const size_t pos = static_cast<size_t>(static_cast<const char*>(nl) - buffer_.data());
      size_t len = pos - begin_;
      if (len > 0 && buffer_[pos - 1] == '\r') --len;
      line = std::string_view(buffer_.data() + begin_, len);
      begin_ = searched_ = pos + 1;
      return true;
    }
    searched_ = end_;
    if (eof_) {
      if (begin_ == end_) return false;
      line = std::string_view(buffer_.data() + begin_, end_ - begin_);
      begin_ = searched_ = end_;
      return true;
    }
    if (Status s = fill(); !s) return s.error();
  }
}

Status LineReader::fill() {
  // Keep the unfinished line at the front; grow only when it fills the buffer.
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    searched_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  while (true) {
    const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) eof_ = true;
    end_ += static_cast<size_t>(n);
    return {};
  }
}

}  // namespace tollmark
