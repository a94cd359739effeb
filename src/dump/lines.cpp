#include "dump/lines.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "platform/fd.h"
#include "platform/memory.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace tollmark {

namespace {

// The first line feed in [p, p + n), or null. Of the bytes before it (all,
// without a line feed) it tells: `high` is set when one is above 0x7F or was
// not looked at; `quotes_end` is an offset from p before which lie all
// back-quotes among them (0 when there is none).
using FindLineEnd = const char* (*)(const char* p, size_t n, bool& high, size_t& quotes_end);

const char* find_line_end_plain(const char* p, size_t n, bool& high, size_t& quotes_end) {
  const auto* nl = static_cast<const char*>(std::memchr(p, '\n', n));
  high = true;  // not looked at
  quotes_end = nl != nullptr ? static_cast<size_t>(nl - p) : n;
  return nl;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The top bits of the 64 bytes in `lo` and `hi`.
[[gnu::target("avx2")]] uint64_t bits(__m256i lo, __m256i hi) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(lo)) |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(hi))) << 32;
}

// The top bit of every byte of `v` that `marks` finds (below) or that is
// above 0x7F.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i marked_bytes(__m256i v, __m256i marks) {
  return _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_shuffle_epi8(marks, v)), v);
}

// Dumps are ASCII almost throughout and their lines hold few back-quotes:
// finding a line's end, whether it is ASCII and where its back-quotes end in
// one pass over memory spares a UTF-8 check and a back-quote search. Most
// blocks of 64 bytes hold none of the three, which one test tells.
[[gnu::target("avx2")]] const char* find_line_end_avx2(const char* p, size_t n, bool& high,
                                                       size_t& quotes_end) {
  // Looked up by its low four bits, a line feed or a back-quote, and only
  // they, finds itself; bytes above 0x7F find zero.
  const __m256i marks =
      _mm256_setr_epi8('`', -128, -128, -128, -128, -128, -128, -128, -128, -128, '\n', -128, -128,
                       -128, -128, -128, '`', -128, -128, -128, -128, -128, -128, -128, -128, -128,
                       '\n', -128, -128, -128, -128, -128);
  const __m256i line_feed = _mm256_set1_epi8('\n');
  const __m256i top = _mm256_set1_epi8(-128);
  quotes_end = 0;
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    // Two blocks at a time while neither holds anything.
    for (; i + 128 <= n; i += 128) {
      const auto* q = reinterpret_cast<const __m256i*>(p + i);
      const __m256i any =
          _mm256_or_si256(_mm256_or_si256(marked_bytes(_mm256_loadu_si256(q), marks),
                                          marked_bytes(_mm256_loadu_si256(q + 1), marks)),
                          _mm256_or_si256(marked_bytes(_mm256_loadu_si256(q + 2), marks),
                                          marked_bytes(_mm256_loadu_si256(q + 3), marks)));
      if (!_mm256_testz_si256(any, top)) break;
    }
    if (i + 64 > n) break;
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    const __m256i mark_a = _mm256_cmpeq_epi8(a, _mm256_shuffle_epi8(marks, a));
    const __m256i mark_b = _mm256_cmpeq_epi8(b, _mm256_shuffle_epi8(marks, b));
    // The top bit of every byte: set by a mark or a byte above 0x7F.
    const __m256i any = _mm256_or_si256(_mm256_or_si256(mark_a, mark_b), _mm256_or_si256(a, b));
    if (_mm256_testz_si256(any, top)) continue;
    const uint64_t feeds = bits(_mm256_cmpeq_epi8(a, line_feed), _mm256_cmpeq_epi8(b, line_feed));
    const uint64_t quotes = bits(mark_a, mark_b) & ~feeds;
    const uint64_t highs = bits(a, b);
    if (feeds != 0) {
      const uint64_t before = (feeds & (0 - feeds)) - 1;  // bits below the first line feed
      high = high || (highs & before) != 0;
      if ((quotes & before) != 0) {
        quotes_end = i + 64 - static_cast<size_t>(std::countl_zero(quotes & before));
      }
      return p + i + static_cast<size_t>(std::countr_zero(feeds));
    }
    high = high || highs != 0;
    if (quotes != 0) quotes_end = i + 64 - static_cast<size_t>(std::countl_zero(quotes));
  }
  for (; i < n; ++i) {
    if (p[i] == '\n') return p + i;
    high = high || static_cast<unsigned char>(p[i]) > 0x7F;
    if (p[i] == '`') quotes_end = i + 1;
  }
  return nullptr;
}
#endif

// The search this processor runs best, chosen at the first use.
FindLineEnd line_end_search() {
  static const FindLineEnd chosen = [] {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return find_line_end_avx2;
#endif
    return find_line_end_plain;
  }();
  return chosen;
}

}  // namespace

Result<bool> LineReader::next(std::string_view& line) {
  while (true) {
    const char* nl = nullptr;
    if (end_ > searched_) {
      size_t quotes_end = 0;
      nl = line_end_search()(buffer_.get() + searched_, end_ - searched_, high_seen_, quotes_end);
      if (quotes_end > 0) quotes_end_ = searched_ + quotes_end - begin_;
    }
    if (nl != nullptr) {
      const auto pos = static_cast<size_t>(nl - buffer_.get());
      if (pos - begin_ > limits_.max_line) return too_long();
      size_t len = pos - begin_;
      if (len > 0 && buffer_.get()[pos - 1] == '\r') --len;
      line = std::string_view(buffer_.get() + begin_, len);
      begin_ = searched_ = pos + 1;
      finish_line(len);
      return true;
    }
    searched_ = end_;
    if (end_ - begin_ > limits_.max_line) return too_long();
    if (eof_) {
      if (begin_ == end_) return false;
      line = std::string_view(buffer_.get() + begin_, end_ - begin_);
      begin_ = searched_ = end_;
      finish_line(line.size());
      return true;
    }
    // Fed by the caller: the bytes so far hold no further line.
    if (fd_ < 0) return false;
    if (Status s = fill(); !s) return s.error();
  }
}

Result<std::span<char>> LineReader::room() {
  if (Status s = make_room(); !s) return s.error();
  return std::span<char>(buffer_.get() + end_, capacity_ - end_);
}

void LineReader::add(size_t size) {
  end_ += size;
  total_read_ += size;
}

void LineReader::end() {
  eof_ = true;
}

void LineReader::discard() {
  begin_ = searched_ = end_ = 0;
  high_seen_ = false;
  quotes_end_ = 0;
}

void LineReader::finish_line(size_t length) {
  last_line_ascii_ = !high_seen_;
  last_line_quotes_end_ = std::min(quotes_end_, length);
  high_seen_ = false;
  quotes_end_ = 0;
}

Error LineReader::too_long() const {
  std::string message =
      "a line is longer than the limit of " + std::to_string(limits_.max_line) + " bytes";
  if (!limits_.limit_name.empty()) message += " (" + limits_.limit_name + ")";
  return Error(message);
}

Status LineReader::make_room() {
  // Blocks are read one after another into a buffer of several, and the
  // unfinished line moves to the front only when no block fits after it.
  if (capacity_ - end_ < block_ && begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    searched_ -= begin_;
    begin_ = 0;
  }
  if (end_ == capacity_) {
    // Room for a line at the limit and its line feed, and no more.
    const uint64_t most = std::max<uint64_t>(block_ * BUFFER_BLOCKS, limits_.max_line + 1);
    // A file smaller than the buffer fits whole, with room to see its end.
    const uint64_t first = std::min<uint64_t>(
        block_ * BUFFER_BLOCKS, limits_.expected_size.value_or(size_hint_.value_or(block_)) + 1);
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
  return {};
}

Status LineReader::fill() {
  if (Status s = make_room(); !s) return s;
  Result<size_t> n = read_some(fd_, buffer_.get() + end_, std::min(block_, capacity_ - end_));
  if (!n) return n.error();
  total_read_ += *n;
  if (*n == 0) eof_ = true;
  if (tap_ && *n > 0) tap_(std::string_view(buffer_.get() + end_, *n));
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
