// Many small writes handed to a descriptor as few large ones.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/byte_tap.h"
#include "util/error.h"

namespace tollmark {

// The size of the writes a BufferedWriter makes, unless told otherwise.
inline constexpr size_t WRITE_BUFFER = 64 * 1024;

// Collects small writes and hands them to a descriptor in large ones; every
// byte and error has surfaced once flush returns. `tap`, when given, is
// handed each large write before it is made.
class BufferedWriter {
 public:
  explicit BufferedWriter(int fd, size_t capacity = WRITE_BUFFER, ByteTap tap = {});

  Status write(std::string_view data);
  Status flush();

 private:
  int fd_;
  size_t capacity_;
  std::string buffer_;
  ByteTap tap_;
};

}  // namespace tollmark
