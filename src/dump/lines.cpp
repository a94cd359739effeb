#include "dump/lines.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "util/environment.h"
#include "util/platform.h"

namespace tollmark {

Result<bool> LineReader::next(std::string_view& line) {
  while (true) {
    const void* nl =
        end_ > searched_ ? std::memchr(buffer_.get() + searched_, '\n', end_ - searched_) : nullptr;
    if (nl != nullptr) {
      const size_t pos = static_cast<size_t>(static_cast<const char*>(nl) - buffer_.get());
      if (pos - begin_ > limits_.max_line) return too_long();
      size_t len = pos - begin_;
      if (len > 0 && buffer_.get()[pos - 1] == '\r') --len;
      line = std::string_view(buffer_.get() + begin_, len);
      begin_ = searched_ = pos + 1;
      return true;
    }
    searched_ = end_;
    if (end_ - begin_ > limits_.max_line) return too_long();
    if (eof_) {
      if (begin_ == end_) return false;
      line = std::string_view(buffer_.get() + begin_, end_ - begin_);
      begin_ = searched_ = end_;
      return true;
    }
    if (Status s = fill(); !s) return s.error();
  }
}

Error LineReader::too_long() const {
  return Error("a line is longer than the limit of " + std::to_string(limits_.max_line) +
               " bytes (" + std::string(MAX_LINE_ENV) + ")");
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
    // Room for a line at the limit and its line feed, and no more.
    const uint64_t most = std::max<uint64_t>(block_, limits_.max_line + 1);
    // A file smaller than a block fits whole, with room to see its end.
    const uint64_t first = std::min<uint64_t>(block_, limits_.expected_size.value_or(block_) + 1);
    const size_t wanted =
        static_cast<size_t>(capacity_ == 0 ? first : std::min<uint64_t>(capacity_ * 2, most));
    char* grown = static_cast<char*>(capacity_ == 0 ? allocate_large_buffer(wanted)
                                                    : std::realloc(buffer_.get(), wanted));
    if (grown == nullptr) {
      return Error("memory allocation of " + std::to_string(wanted) + " bytes failed");
    }
    (void)buffer_.release();
    buffer_.reset(grown);
    capacity_ = wanted;
  }
  Result<size_t> n = read_some(fd_, buffer_.get() + end_, capacity_ - end_);
  if (!n) return n.error();
  total_read_ += *n;
  if (*n == 0) eof_ = true;
  end_ += *n;
  // Bytes the size at open did not account for: the file changed under us.
  if (limits_.expected_size &&
      (eof_ ? total_read_ != *limits_.expected_size : total_read_ > *limits_.expected_size)) {
    return Error("the file changed size while it was read (it had " +
                 std::to_string(*limits_.expected_size) + " bytes when opened)");
  }
  return {};
}

}  // namespace tollmark
