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
// a byte at a time. This runs once per row of the scan, hence inline.

inline constexpr size_t ROW_WINDOW = 32;

// Bit i of each describes byte i of the window.
struct WindowMasks {
  uint64_t non_digit;
  uint64_t comma;
  uint64_t close;
};

inline WindowMasks window_masks(const char* w) {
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
  return {static_cast<uint32_t>(~digit), comma, close};
}

// Whether `v` is wholly a float column's value; sets the exponent group.
bool float_value(std::string_view v, std::string_view& exponent);

// A property row written as dumps write them, "(1,2,3,4)", read from the
// window after its "(".
struct PlainRow {
  std::string_view columns[4];
  size_t end = 0;  // the position after its ")"
};

// The row at the "(" at p as "(1,2,3,last)", `last` running to the first ")"
// in the window: false when the row is not written so or the line ends
// within the window. `last_digits` tells whether `last` is all digits.
[[gnu::always_inline]] inline bool window_row(std::string_view line, size_t p, PlainRow& row,
                                              bool& last_digits) {
  if (line.size() - p <= ROW_WINDOW) return false;
  const char* w = line.data() + p + 1;
  const WindowMasks masks = window_masks(w);
  const auto close = static_cast<size_t>(std::countr_zero(masks.close | uint64_t{1} << ROW_WINDOW));
  if (close == ROW_WINDOW) return false;
  // The first three bytes that are no digits must be commas, with digits
  // before each.
  const uint64_t stops = masks.non_digit & ((uint64_t{1} << close) - 1);
  const uint64_t after_first = stops & (stops - 1);
  const uint64_t after_second = after_first & (after_first - 1);
  const uint64_t after_third = after_second & (after_second - 1);
  const uint64_t commas = stops & ~after_third;
  if (after_second == 0 || (commas & ~masks.comma) != 0 || (commas & 1) != 0 ||
      (commas & commas >> 1) != 0) {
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
  last_digits = after_third == 0 && close > third + 1;
  return true;
}

// The int row "(1,2,3,4)" at the "(" at p, read from its window.
inline bool window_int_row(std::string_view line, size_t p, PlainRow& row) {
  bool last_digits = false;
  return window_row(line, p, row, last_digits) && last_digits;
}

// The float row "(1,2,3,value)" at the "(" at p, read from its window; sets
// the value's exponent group. A value of number characters only, directly
// closed, is the run the byte-wise search takes, since ")" is none of them.
inline bool window_float_row(std::string_view line, size_t p, PlainRow& row,
                             std::string_view& exponent) {
  bool last_digits = false;
  return window_row(line, p, row, last_digits) && float_value(row.columns[3], exponent);
}

// Rows follow each other as "),(": after a match the next one, if written
// so, starts right there. These read it from its window.
inline bool next_row_follows(std::string_view line, size_t pos) {
  return line.size() - pos > 1 && line[pos] == ',' && line[pos + 1] == '(';
}

inline bool next_plain_int_row(std::string_view line, size_t pos, PlainRow& row) {
  return next_row_follows(line, pos) && window_int_row(line, pos + 1, row);
}

inline bool next_plain_float_row(std::string_view line, size_t pos, PlainRow& row,
                                 std::string_view& exponent) {
  return next_row_follows(line, pos) && window_float_row(line, pos + 1, row, exponent);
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
