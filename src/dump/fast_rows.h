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

inline constexpr size_t NO_ROW = std::string_view::npos;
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

// Where the last column of a row read from its window lies.
struct WindowColumns {
  size_t third = 0;         // window offset of the third comma
  size_t close = 0;         // window offset of the first ")"
  uint64_t last_stops = 0;  // bytes that are no digits from the third comma
                            // to the ")", both excluded
};

// The row "(1,2,3," and a last column closed by the first ")" in the window
// after the "(" at p: sets groups 1 to 3, or false when the row is not
// written so or the line ends within the window.
[[gnu::always_inline]] inline bool window_row(std::string_view line, size_t p, RowMatch& m,
                                              WindowColumns& columns) {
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
  m.groups[1] = std::string_view(w, first);
  m.groups[2] = std::string_view(w + first + 1, second - first - 1);
  m.groups[3] = std::string_view(w + second + 1, third - second - 1);
  columns = {third, close, after_third};
  return true;
}

// The int row "(1,2,3,4)" at the "(" at p, read from its window: the
// position after it, or NO_ROW when it is not there so.
inline size_t window_int_row(std::string_view line, size_t p, RowMatch& m) {
  WindowColumns c;
  if (!window_row(line, p, m, c) || c.last_stops != 0 || c.close == c.third + 1) return NO_ROW;
  m.groups[4] = std::string_view(line.data() + p + 2 + c.third, c.close - c.third - 1);
  return p + 2 + c.close;
}

// The float row "(1,2,3,value)" at the "(" at p, read from its window: the
// position after it, or NO_ROW when it is not there so.
inline size_t window_float_row(std::string_view line, size_t p, RowMatch& m) {
  WindowColumns c;
  if (!window_row(line, p, m, c)) return NO_ROW;
  // A value of number characters only, directly closed: the run the
  // byte-wise search takes, since ")" is none of them.
  const std::string_view value(line.data() + p + 2 + c.third, c.close - c.third - 1);
  if (!float_value(value, m.groups[5])) return NO_ROW;
  m.groups[4] = value;
  return p + 2 + c.close;
}

// Rows follow each other as "),(": after a match the next one, if written
// so, starts right there and is read from its window; else `find` searches.
template <class Window, class Find>
[[gnu::always_inline]] inline bool next_row_match(std::string_view line, size_t pos,
                                                  RowMatch& match, Window window, Find find) {
  if (line.size() - pos > 1 && line[pos] == ',' && line[pos + 1] == '(') {
    if (const size_t end = window(line, pos + 1, match); end != NO_ROW) {
      match.groups[0] = line.substr(pos + 1, end - pos - 1);
      match.ascii_digits = true;
      return true;
    }
  }
  return find(line, pos, match);
}

inline bool next_float_match(std::string_view line, size_t pos, RowMatch& match) {
  return next_row_match(line, pos, match, window_float_row, find_float_match);
}

inline bool next_int_match(std::string_view line, size_t pos, RowMatch& match) {
  return next_row_match(line, pos, match, window_int_row, find_int_match);
}

}  // namespace tollmark
