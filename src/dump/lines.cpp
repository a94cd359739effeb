#include "dump/lines.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tollmark {

Result<bool> LineReader::next(std::string_view& line) {
  while (true) {
    const void* nl =
        end_ > searched_ ? std::memchr(buffer_.get() + searched_, '\n', end_ - searched_) : nullptr;
    if (nl != nullptr) {
      const size_t pos = static_cast<size_t>(static_cast<const char*>(nl) - buffer_.get());
      size_t len = pos - begin_;
      if (len > 0 && buffer_.get()[pos - 1] == '\r') --len;
      line = std::string_view(buffer_.get() + begin_, len);
      begin_ = searched_ = pos + 1;
      return true;
    }
    searched_ = end_;
    if (eof_) {
      if (begin_ == end_) return false;
      line = std::string_view(buffer_.get() + begin_, end_ - begin_);
      begin_ = searched_ = end_;
      return true;
    }
    if (Status s = fill(); !s) return s.error();
  }
}

Status LineReader::fill() {
  // Keep the unfinished line at the front; grow only when it fills the buffer.
  if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    searched_ -= begin_;
    begin_ = 0;
  }
  if (end_ == capacity_) {
    const size_t wanted = capacity_ == 0 ? block_ : capacity_ * 2;
    char* grown = static_cast<char*>(std::realloc(buffer_.get(), wanted));
    if (grown == nullptr) {
      return Error("memory allocation of " + std::to_string(wanted) + " bytes failed");
    }
    (void)buffer_.release();
    buffer_.reset(grown);
    capacity_ = wanted;
  }
  while (true) {
    const ssize_t n = ::read(fd_, buffer_.get() + end_, capacity_ - end_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) eof_ = true;
    end_ += static_cast<size_t>(n);
    return {};
  }
}

}  // namespace tollmark
