/*
 * Gathers small writes in a string and passes them on together once the next would not fit; the
 * owner must call flush after the last write.
 */
#include "platform/buffered_writer.h"

#include <utility>

#include "platform/fd.h"

namespace tollmark {

BufferedWriter::BufferedWriter(int fd, size_t capacity, ByteTap tap)
    : fd_(fd), capacity_(capacity), tap_(std::move(tap)) {
  buffer_.reserve(capacity_);
}

Status BufferedWriter::write(std::string_view data) {
  if (buffer_.size() + data.size() > capacity_) {
    if (Status s = flush(); !s) return s;
    // The buffer is empty by now, so writing a large piece directly keeps the bytes in order.
    if (data.size() >= capacity_) {
      if (tap_) tap_(data);
      return write_all(fd_, data);
    }
  }
  buffer_.append(data);
  return {};
}

Status BufferedWriter::flush() {
  if (tap_ && !buffer_.empty()) tap_(buffer_);
  Status s = write_all(fd_, buffer_);
  // Emptied even after a failed write, so a later flush does not send those bytes again.
  buffer_.clear();
  return s;
}

}  // namespace tollmark
