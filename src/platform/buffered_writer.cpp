#include "platform/buffered_writer.h"

#include "platform/fd.h"

namespace tollmark {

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
