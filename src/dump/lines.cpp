#include "dump/lines.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "util/environment.h"
#include "util/platform.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace tollmark {

namespace {

// The first line feed in [p, p + n), or null; sets `high` when a byte above
// 0x7F, or a byte it did not look at, lies before it (or anywhere, without
// a line feed).
using FindLineEnd = const char* (*)(const char* p, size_t n, bool& high);

const char* find_line_end_plain(const char* p, size_t n, bool& high) {
  high = true;  // not looked at
  return static_cast<const char*>(std::memchr(p, '\n', n));
}

#if defined(__x86_64__) && defined(__GNUC__)
// Dumps are ASCII almost throughout: finding a line's end and whether it is
// ASCII in one pass over memory spares a second pass to check it as UTF-8.
[[gnu::target("avx2")]] const char* find_line_end_avx2(const char* p, size_t n, bool& high) {
  const __m256i line_feed = _mm256_set1_epi8('\n');
  __m256i seen = _mm256_setzero_si256();  // every byte before the block, or-ed
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    const __m256i feed_a = _mm256_cmpeq_epi8(a, line_feed);
    const __m256i feed_b = _mm256_cmpeq_epi8(b, line_feed);
    const __m256i feed = _mm256_or_si256(feed_a, feed_b);
    if (!_mm256_testz_si256(feed, feed)) {
      const uint64_t feeds =
          static_cast<uint32_t>(_mm256_movemask_epi8(feed_a)) |
          static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(feed_b))) << 32;
      const uint64_t highs = static_cast<uint32_t>(_mm256_movemask_epi8(a)) |
                             static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(b)))
                                 << 32;
      const uint64_t before = (feeds & (0 - feeds)) - 1;  // bits below the first line feed
      high = high || _mm256_movemask_epi8(seen) != 0 || (highs & before) != 0;
      return p + i + static_cast<size_t>(std::countr_zero(feeds));
    }
    seen = _mm256_or_si256(seen, _mm256_or_si256(a, b));
  }
  high = high || _mm256_movemask_epi8(seen) != 0;
  for (; i < n; ++i) {
    if (p[i] == '\n') return p + i;
    high = high || static_cast<unsigned char>(p[i]) > 0x7F;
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
    const char* nl = end_ > searched_ ? line_end_search()(buffer_.get() + searched_,
                                                          end_ - searched_, high_seen_)
                                      : nullptr;
    if (nl != nullptr) {
      const auto pos = static_cast<size_t>(nl - buffer_.get());
      if (pos - begin_ > limits_.max_line) return too_long();
      size_t len = pos - begin_;
      if (len > 0 && buffer_.get()[pos - 1] == '\r') --len;
      line = std::string_view(buffer_.get() + begin_, len);
      begin_ = searched_ = pos + 1;
      last_line_ascii_ = !high_seen_;
      high_seen_ = false;
      return true;
    }
    searched_ = end_;
    if (end_ - begin_ > limits_.max_line) return too_long();
    if (eof_) {
      if (begin_ == end_) return false;
      line = std::string_view(buffer_.get() + begin_, end_ - begin_);
      begin_ = searched_ = end_;
      last_line_ascii_ = !high_seen_;
      high_seen_ = false;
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
