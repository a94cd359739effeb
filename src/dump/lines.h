// Splitting a file into lines: large-block reads into one reused buffer that
// grows only to fit the longest line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "util/byte_tap.h"
#include "util/error.h"

namespace tollmark {

// The size of a read: one huge page, which holds the real dump's longest
// lines (about 1 MB).
inline constexpr size_t READ_BLOCK = 2 * 1024 * 1024;
// The first buffer holds this many blocks, so that the unfinished line at
// the end of a block seldom has to move; no more, since every fresh huge
// page costs its zeroing, which on a virtual machine can outweigh the moves
// (on the real dump five were faster than eight; four moved lines the more
// and were no faster).
inline constexpr size_t BUFFER_BLOCKS = 5;
// Longest line read unless the caller says otherwise; the real dump's longest
// is about 1 MB.
inline constexpr uint64_t DEFAULT_MAX_LINE = 256 * 1024 * 1024;

// What the reader holds the file to.
struct LineLimits {
  // Longest line, in bytes before its line feed; the buffer never grows
  // much past it.
  uint64_t max_line = DEFAULT_MAX_LINE;
  // Where the limit is set, named in the message of a line over it.
  std::string limit_name;
  // The size a regular file had when opened: reading more or fewer bytes
  // means it changed underneath and fails the read.
  std::optional<uint64_t> expected_size;
};

// Yields the lines of a file, or of bytes its caller feeds it: every byte up
// to a line feed, without the line feed and one carriage return before it; a
// last line without a line feed keeps any carriage return.
class LineReader {
 public:
  // Reads the file open on `fd`; without one (-1), is fed by its caller.
  explicit LineReader(int fd, LineLimits limits = {}, size_t block = READ_BLOCK)
      : fd_(fd), limits_(limits), block_(block) {}

  // Sets `line` to the next line, valid until the next call; false at the
  // end of the input, or when fed, when the bytes so far hold no other line.
  Result<bool> next(std::string_view& line);

  // Feeding: memory for the next bytes (all there is after those held, at
  // least one byte), valid until the next call; then, as often as needed,
  // how many of them were put there; last, that no more come.
  Result<std::span<char>> room();
  void add(size_t size);
  void end();
  // The size of what will be fed, when known: the first buffer is made to
  // fit it.
  void expect(uint64_t size) { size_hint_ = size; }
  // Forgets every byte not yet yielded as a line.
  void discard();
  // Hands every byte read from the file to `tap` as it is read.
  void tap(ByteTap tap) { tap_ = std::move(tap); }

  // True when the search for the last line's end saw that it holds ASCII
  // bytes only; false when it holds others or the search could not tell
  // (processors without AVX2).
  bool last_line_ascii() const { return last_line_ascii_; }

  // The last line's back-quotes all lie before this offset, which the search
  // for its end found (its length when the search could not tell).
  size_t last_line_quotes_end() const { return last_line_quotes_end_; }

 private:
  // Room after the bytes held: the unfinished line moved to the front or the
  // buffer grown where needed.
  Status make_room();
  Status fill();

  struct Free {
    void operator()(char* p) const { std::free(p); }
  };

  Error too_long() const;
  // Records what the search saw of the line just returned, `length` long.
  void finish_line(size_t length);

  int fd_;
  LineLimits limits_;
  size_t block_;
  uint64_t total_read_ = 0;
  // Grown with realloc: for large blocks glibc moves the pages instead of
  // copying them, so a long line never needs its old and new buffer at once.
  std::unique_ptr<char, Free> buffer_;
  size_t capacity_ = 0;
  size_t begin_ = 0;        // start of the next line
  size_t searched_ = 0;     // no line feed lies in [begin_, searched_)
  bool high_seen_ = false;  // a byte above 0x7F, or one not looked at, lies there
  size_t quotes_end_ = 0;   // back-quotes there lie before begin_ + quotes_end_
  bool last_line_ascii_ = false;
  size_t last_line_quotes_end_ = 0;
  size_t end_ = 0;  // end of the bytes read
  bool eof_ = false;
  std::optional<uint64_t> size_hint_;  // what a feeder said it will feed
  ByteTap tap_;
};

}  // namespace tollmark
