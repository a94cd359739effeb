// Splitting a file into lines: large-block reads into one reused buffer that
// grows only to fit the longest line.
#pragma once

#include <cstddef>
#include <string_view>
#include <cstdlib>
#include <memory>

#include "util/error.h"

namespace tollmark {

inline constexpr size_t READ_BLOCK = 256 * 1024;

// Yields the lines of a file: every byte up to a line feed, without the line
// feed and one carriage return before it; a last line without a line feed
// keeps any carriage return.
class LineReader {
 public:
  explicit LineReader(int fd, size_t block = READ_BLOCK) : fd_(fd), block_(block) {}

  // Sets `line` to the next line, valid until the next call; false at the
  // end of the input.
  Result<bool> next(std::string_view& line);

 private:
  Status fill();

  struct Free {
    void operator()(char* p) const { std::free(p); }
  };

  int fd_;
  size_t block_;
  // Grown with realloc: for large blocks glibc moves the pages instead of
  // copying them, so a long line never needs its old and new buffer at once.
  std::unique_ptr<char, Free> buffer_;
  size_t capacity_ = 0;
  size_t begin_ = 0;     // start of the next line
  size_t searched_ = 0;  // no line feed lies in [begin_, searched_)
  size_t end_ = 0;       // end of the bytes read
  bool eof_ = false;
};

}  // namespace tollmark
