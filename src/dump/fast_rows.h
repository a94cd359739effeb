// Hand-written matchers for the three row patterns on ASCII-only lines, where
// "\d" is [0-9] and "\s" is [\t\n\v\f\r ]. They give exactly the matches of
// the regular expressions (same starts, ends and groups) at memory speed,
// which a general engine with capture groups does not reach on these lines.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Row loops are also built for AVX2, chosen at run time.
#define TOLLMARK_ROWS_AVX2 1
#endif

namespace tollmark {

// Groups of one match, [0] the whole match; unmatched optional groups are
// empty views with a null data pointer.
struct RowMatch {
  std::string_view groups[6];
  // Whether the digit groups hold ASCII digits only (the hand-written
  // matchers' captures), which convert without checking each one.
  bool ascii_digits = false;
};

// State kept across the matches of one line by next_weenie_match, which makes
// the search linear however the line is built.
struct WeenieSearch {
  size_t quotes_from = 0;    // quotes before this were already judged
  size_t fitting_quote = 0;  // first fitting closing quote found from there
  bool fitting_known = false;
  size_t close_at = 0;  // first "')" after the last place asked
  bool close_known = false;
};

// Each finds the leftmost match of its pattern in `line` starting at or after
// `pos` (at most the line's size); false when there is none. `line` must hold
// ASCII bytes only.
bool next_weenie_match(std::string_view line, size_t pos, WeenieSearch& search, RowMatch& match);
inline bool next_float_match(std::string_view line, size_t pos, RowMatch& match);
inline bool next_int_match(std::string_view line, size_t pos, RowMatch& match);

// The searches behind next_float_match and next_int_match, for any place.
bool find_float_match(std::string_view line, size_t pos, RowMatch& match);
bool find_int_match(std::string_view line, size_t pos, RowMatch& match);

// --- Rows as dumps write them ----------------------------------------------
//
// Most rows are written "(1,2,3,4)" and fit the 32 bytes after their "(":
// three byte masks of that window find all their columns at once instead of
// a byte at a time. This runs once per row of the scan, hence inline, and
// for each way of making the masks (the `Window` parameters below).

inline constexpr size_t ROW_WINDOW = 32;

// Bit i of each describes byte i of the window.
struct WindowMasks {
  uint32_t non_digit;
  uint32_t comma;
  uint32_t close;
};

// The masks with SSE2, which every x86-64 processor has (byte by byte
// elsewhere).
struct PortableWindow {
  [[gnu::always_inline]] static inline WindowMasks masks(const char* w) {
    uint32_t digit = 0;
    uint32_t comma = 0;
    uint32_t close = 0;
#ifdef __SSE2__
    const auto bits = [](__m128i lo, __m128i hi) {
      return static_cast<uint32_t>(_mm_movemask_epi8(lo)) |
             static_cast<uint32_t>(_mm_movemask_epi8(hi)) << 16;
    };
    // Shifted by 0x50, the digits and only they are the ten smallest signed
    // bytes.
    const auto digits = [](__m128i v) {
      return _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(0x50)), _mm_set1_epi8(-118));
    };
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 16));
    digit = bits(digits(lo), digits(hi));
    comma = bits(_mm_cmpeq_epi8(lo, _mm_set1_epi8(',')), _mm_cmpeq_epi8(hi, _mm_set1_epi8(',')));
    close = bits(_mm_cmpeq_epi8(lo, _mm_set1_epi8(')')), _mm_cmpeq_epi8(hi, _mm_set1_epi8(')')));
#else
    for (size_t i = 0; i < ROW_WINDOW; ++i) {
      digit |= static_cast<uint32_t>(static_cast<unsigned char>(w[i] - '0') < 10) << i;
      comma |= static_cast<uint32_t>(w[i] == ',') << i;
      close |= static_cast<uint32_t>(w[i] == ')') << i;
    }
#endif
    return {~digit, comma, close};
  }
};

#ifdef TOLLMARK_ROWS_AVX2
// The masks from one 32-byte load, for code compiled for AVX2 (which runs
// only where the processor has it, and inlines this by flattening).
struct Avx2Window {
  [[gnu::target("avx2")]] static inline WindowMasks masks(const char* w) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
    const __m256i shifted = _mm256_add_epi8(v, _mm256_set1_epi8(0x50));
    const __m256i digit = _mm256_cmpgt_epi8(_mm256_set1_epi8(-118), shifted);
    return {
        ~static_cast<uint32_t>(_mm256_movemask_epi8(digit)),
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(',')))),
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(')'))))};
  }
};
#endif

// Whether `v` is wholly a float column's value; sets the exponent group.
bool float_value(std::string_view v, std::string_view& exponent);

// A property row written as dumps write them, "(1,2,3,4)", read from the
// window after its "(".
struct PlainRow {
  std::string_view columns[4];
  size_t end = 0;  // the position after its ")"
  // The last column's bytes that are no digits (a float's sign, point or
  // exponent); bit i is the column's byte i.
  uint32_t last_non_digits = 0;
};

// The row at the "(" at p as "(1,2,3,last)", `last` running to the first ")"
// in the window and its first byte no comma: false when the row is not
// written so or the line ends within the window.
template <class Window>
[[gnu::always_inline]] inline bool window_row(std::string_view line, size_t p, PlainRow& row) {
  if (line.size() - p <= ROW_WINDOW) return false;
  const char* w = line.data() + p + 1;
  const WindowMasks masks = Window::masks(w);
  const auto close = static_cast<size_t>(std::countr_zero(masks.close));
  if (close == ROW_WINDOW) return false;
  // The first three bytes that are no digits must be commas, with digits
  // before each and a byte other than a comma after the third: with the ")"
  // as a fourth separator, no two touch and none is the first byte.
  const uint32_t below = (uint32_t{1} << close) - 1;
  const uint32_t stops = masks.non_digit & below;
  const uint32_t after_first = stops & (stops - 1);
  const uint32_t after_second = after_first & (after_first - 1);
  const uint32_t after_third = after_second & (after_second - 1);
  const uint32_t commas = stops ^ after_third;
  const uint64_t separators = uint64_t{commas} | uint64_t{1} << close;
  if (after_second == 0 || (commas & ~masks.comma) != 0 ||
      (separators & ((separators >> 1) | 1)) != 0) {
    return false;
  }
  const auto first = static_cast<size_t>(std::countr_zero(stops));
  const auto second = static_cast<size_t>(std::countr_zero(after_first));
  const auto third = static_cast<size_t>(std::countr_zero(after_second));
  row.columns[0] = std::string_view(w, first);
  row.columns[1] = std::string_view(w + first + 1, second - first - 1);
  row.columns[2] = std::string_view(w + second + 1, third - second - 1);
  row.columns[3] = std::string_view(w + third + 1, close - third - 1);
  row.end = p + 2 + close;
  row.last_non_digits = after_third >> (third + 1);
  return true;
}

// The int row "(1,2,3,4)" at the "(" at p, read from its window.
template <class Window = PortableWindow>
[[gnu::always_inline]] inline bool window_int_row(std::string_view line, size_t p, PlainRow& row) {
  return window_row<Window>(line, p, row) && row.last_non_digits == 0;
}

// Whether a window row's last column is a float value; sets the exponent
// group. Digits with one point between them need no closer look.
[[gnu::always_inline]] inline bool window_float_value(const PlainRow& row,
                                                      std::string_view& exponent) {
  const std::string_view v = row.columns[3];
  const uint32_t other = row.last_non_digits;
  if ((other & 1) == 0 && (other >> (v.size() - 1)) == 0 && (other & (other - 1)) == 0 &&
      (other == 0 || v[static_cast<size_t>(std::countr_zero(other))] == '.')) {
    exponent = std::string_view();
    return true;
  }
  return float_value(v, exponent);
}

// The float row "(1,2,3,value)" at the "(" at p, read from its window; sets
// the value's exponent group. A value of number characters only, directly
// closed, is the run the byte-wise search takes, since ")" is none of them.
template <class Window = PortableWindow>
[[gnu::always_inline]] inline bool window_float_row(std::string_view line, size_t p, PlainRow& row,
                                                    std::string_view& exponent) {
  return window_row<Window>(line, p, row) && window_float_value(row, exponent);
}

// Rows follow each other as "),(": after a match the next one, if written
// so, starts right there. These read it from its window.
inline bool next_row_follows(std::string_view line, size_t pos) {
  return line.size() - pos > 1 && line[pos] == ',' && line[pos + 1] == '(';
}

template <class Window = PortableWindow>
[[gnu::always_inline]] inline bool next_plain_int_row(std::string_view line, size_t pos,
                                                      PlainRow& row) {
  return next_row_follows(line, pos) && window_int_row<Window>(line, pos + 1, row);
}

template <class Window = PortableWindow>
[[gnu::always_inline]] inline bool next_plain_float_row(std::string_view line, size_t pos,
                                                        PlainRow& row, std::string_view& exponent) {
  return next_row_follows(line, pos) && window_float_row<Window>(line, pos + 1, row, exponent);
}

// `row`, which starts at p, as a match.
inline void take_plain_row(std::string_view line, size_t p, const PlainRow& row, RowMatch& m) {
  m.groups[0] = line.substr(p, row.end - p);
  for (size_t c = 0; c < 4; ++c) m.groups[c + 1] = row.columns[c];
  m.ascii_digits = true;
}

inline bool next_float_match(std::string_view line, size_t pos, RowMatch& match) {
  if (PlainRow row; next_plain_float_row(line, pos, row, match.groups[5])) {
    take_plain_row(line, pos + 1, row, match);
    return true;
  }
  return find_float_match(line, pos, match);
}

inline bool next_int_match(std::string_view line, size_t pos, RowMatch& match) {
  if (PlainRow row; next_plain_int_row(line, pos, row)) {
    take_plain_row(line, pos + 1, row, match);
    return true;
  }
  return find_int_match(line, pos, match);
}

}  // namespace tollmark
