#include "dump/fast_rows.h"

#include <algorithm>
#include <cstring>

namespace tollmark {

namespace {

constexpr size_t NPOS = std::string_view::npos;

// The helpers below walk raw positions of one line: `s` is its start and `n`
// its length, positions run from 0 to n, and NPOS means "no match here".
// They avoid string_view's checked accessors, which dominate this loop.

bool is_digit(char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}
// ASCII white space as "\s" has it: tab, line feed, vertical tab, form feed,
// carriage return, space.
bool is_space(char c) {
  return c == ' ' || static_cast<unsigned char>(c - '\t') < 5;
}

size_t skip_spaces(const char* s, size_t n, size_t i) {
  while (i < n && is_space(s[i])) ++i;
  return i;
}

// One or more digits at i: the end of the run, or NPOS when there is none.
// A digit run is never given back, because what follows it in every pattern
// cannot start with a digit.
size_t digits(const char* s, size_t n, size_t i) {
  const size_t start = i;
  while (i < n && is_digit(s[i])) ++i;
  return i == start ? NPOS : i;
}

// "\s*,\s*" at i: the position after it, or NPOS. Dumps rarely put blanks
// around commas, so a bare comma is tried first.
size_t comma(const char* s, size_t n, size_t i) {
  if (i >= n || s[i] != ',') {
    i = skip_spaces(s, n, i);
    if (i >= n || s[i] != ',') return NPOS;
  }
  ++i;
  return i < n && is_space(s[i]) ? skip_spaces(s, n, i) : i;
}

// "(\d+)\s*,\s*" at i (i at a digit after "("): group text and end, or NPOS.
size_t digit_column(const char* s, size_t n, size_t i, std::string_view& group) {
  const size_t end = digits(s, n, i);
  if (end == NPOS) return NPOS;
  group = std::string_view(s + i, end - i);
  return comma(s, n, end);
}

size_t find_open(std::string_view line, size_t pos) {
  // Tuples usually follow each other as "),(": look a few bytes ahead before
  // paying for a library call.
  const size_t near_end = std::min(line.size(), pos + 4);
  for (; pos < near_end; ++pos) {
    if (line[pos] == '(') return pos;
  }
  if (pos >= line.size()) return NPOS;
  const void* p = std::memchr(line.data() + pos, '(', line.size() - pos);
  return p ? static_cast<size_t>(static_cast<const char*>(p) - line.data()) : NPOS;
}

// "(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*" from the "(" at p: the position of
// the fourth column, or NPOS.
size_t three_columns(const char* s, size_t n, size_t p, RowMatch& m) {
  size_t i = p + 1;
  for (int g = 1; g <= 3 && i != NPOS; ++g) i = digit_column(s, n, i, m.groups[g]);
  return i;
}

// "\s*\)" at i: the position after it, or NPOS.
size_t close_paren(const char* s, size_t n, size_t i) {
  i = skip_spaces(s, n, i);
  return i < n && s[i] == ')' ? i + 1 : NPOS;
}

bool float_char(char c) {
  return is_digit(c) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
}

}  // namespace

// Whether `v` is wholly "[-+]?[0-9]*\.?[0-9]+([eE][-+]?[0-9]+)?"; sets the
// exponent group. The value group cannot end before a blank or ")" unless it
// takes every number character up to there, so only the whole run can match.
bool float_value(std::string_view v, std::string_view& exponent) {
  size_t i = 0;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) ++i;
  const size_t int_start = i;
  while (i < v.size() && is_digit(v[i])) ++i;
  const size_t int_digits = i - int_start;
  if (i < v.size() && v[i] == '.') {
    const size_t frac_start = ++i;
    while (i < v.size() && is_digit(v[i])) ++i;
    if (i == frac_start) return false;
  } else if (int_digits == 0) {
    return false;
  }
  exponent = std::string_view();
  if (i == v.size()) return true;
  if (v[i] != 'e' && v[i] != 'E') return false;
  const size_t exp_start = i++;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) ++i;
  const size_t exp_digits = i;
  while (i < v.size() && is_digit(v[i])) ++i;
  if (i == exp_digits || i != v.size()) return false;
  exponent = v.substr(exp_start);
  return true;
}

bool find_int_match(std::string_view line, size_t pos, RowMatch& m) {
  const char* s = line.data();
  const size_t n = line.size();
  for (size_t p = find_open(line, pos); p != NPOS; p = find_open(line, p + 1)) {
    if (PlainRow row; window_int_row(line, p, row)) {
      take_plain_row(line, p, row, m);
      return true;
    }
    const size_t i = three_columns(s, n, p, m);
    if (i == NPOS) continue;
    const size_t end = digits(s, n, i);
    if (end == NPOS) continue;
    const size_t close = close_paren(s, n, end);
    if (close == NPOS) continue;
    m.groups[4] = std::string_view(s + i, end - i);
    m.groups[0] = std::string_view(s + p, close - p);
    m.ascii_digits = true;
    return true;
  }
  return false;
}

bool find_float_match(std::string_view line, size_t pos, RowMatch& m) {
  const char* s = line.data();
  const size_t n = line.size();
  for (size_t p = find_open(line, pos); p != NPOS; p = find_open(line, p + 1)) {
    if (PlainRow row; window_float_row(line, p, row, m.groups[5])) {
      take_plain_row(line, p, row, m);
      return true;
    }
    const size_t i = three_columns(s, n, p, m);
    if (i == NPOS) continue;
    size_t end = i;
    while (end < n && float_char(s[end])) ++end;
    const std::string_view value(s + i, end - i);
    if (!float_value(value, m.groups[5])) continue;
    const size_t close = close_paren(s, n, end);
    if (close == NPOS) continue;
    m.groups[4] = value;
    m.groups[0] = std::string_view(s + p, close - p);
    m.ascii_digits = true;
    return true;
  }
  return false;
}

// The weenie pattern "\((\d+)\s*,\s*'(.*?)'\s*,\s*(\d+)\s*,\s*'.*?'\)". From
// a start, the lazy name ends at the first quote q after it that "fits":
// "'\s*,\s*(\d+)\s*,\s*'" follows q, and a "')" follows that; the match then
// ends at the first such "')". Fitting depends on q alone, and both the
// starts and the quotes tried only move forward, so each quote is judged once.
namespace {

// Bit i tells whether byte i of the 64 at w is `c`.
uint64_t byte_mask(const char* w, char c) {
  uint64_t mask = 0;
#ifdef __SSE2__
  const __m128i wanted = _mm_set1_epi8(c);
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 16 * i));
    mask |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, wanted)))}
            << (16 * i);
  }
#else
  for (int i = 0; i < 64; ++i) mask |= uint64_t{w[i] == c} << i;
#endif
  return mask;
}

// A digit run of the 64 bytes at w from i: its end, at most 64.
size_t window_digits(const char* w, size_t i) {
  while (i < 64 && is_digit(w[i])) ++i;
  return i;
}

// The weenie row "(id,'name',type,'text')" at the "(" at p, written without
// blanks and held in the 64 bytes after its "(": false when it is not so.
// The name then ends at its first quote, which fits, and the match at the
// first "')" after the text's start, as the full search would find.
bool window_weenie_row(std::string_view line, size_t p, RowMatch& m) {
  constexpr size_t WINDOW = 64;
  if (line.size() - p <= WINDOW) return false;
  const char* w = line.data() + p + 1;
  const size_t id_end = window_digits(w, 0);
  if (id_end == 0 || id_end + 2 >= WINDOW || w[id_end] != ',' || w[id_end + 1] != '\'') {
    return false;
  }
  const size_t name_start = id_end + 2;
  const uint64_t quotes = byte_mask(w, '\'');
  const uint64_t name_quotes = quotes >> name_start;
  if (name_quotes == 0) return false;
  const size_t quote = name_start + static_cast<size_t>(std::countr_zero(name_quotes));
  if (quote + 2 >= WINDOW || w[quote + 1] != ',') return false;
  const size_t type_end = window_digits(w, quote + 2);
  if (type_end == quote + 2 || type_end + 2 >= WINDOW || w[type_end] != ',' ||
      w[type_end + 1] != '\'') {
    return false;
  }
  const size_t text = type_end + 2;
  // Quotes directly followed by ")"; the window's last byte has no follower.
  const uint64_t ends = quotes & (byte_mask(w, ')') >> 1) & ~(uint64_t{1} << 63);
  const uint64_t text_ends = ends >> text;
  if (text_ends == 0) return false;
  const size_t close = text + static_cast<size_t>(std::countr_zero(text_ends));
  m.groups[0] = line.substr(p, close + 3);
  m.groups[1] = std::string_view(w, id_end);
  m.groups[2] = std::string_view(w + name_start, quote - name_start);
  m.groups[3] = std::string_view(w + quote + 2, type_end - quote - 2);
  m.ascii_digits = true;
  return true;
}

}  // namespace

bool next_weenie_match(std::string_view line, size_t pos, WeenieSearch& search, RowMatch& m) {
  // Rows follow each other as "),(", most of them written as dumps write
  // them; the full search below keeps what it learnt of the line valid.
  if (next_row_follows(line, pos) && window_weenie_row(line, pos + 1, m)) return true;
  const char* s = line.data();
  const size_t n = line.size();
  // After q: the type column, the opening quote of the last column, and
  // where the last column's text starts; NPOS when q does not fit so far.
  auto after_quote = [&](size_t q, std::string_view& type) -> size_t {
    size_t i = comma(s, n, q + 1);
    if (i == NPOS) return NPOS;
    i = digit_column(s, n, i, type);
    if (i == NPOS || i >= n || s[i] != '\'') return NPOS;
    return i + 1;
  };
  // The first "')" at or after `from`; the positions asked for never go back.
  auto close_after = [&](size_t from) -> size_t {
    if (!search.close_known || search.close_at < from) {
      search.close_at = line.find("')", from);
      search.close_known = true;
    }
    return search.close_at;
  };

  for (size_t p = find_open(line, pos); p != NPOS; p = find_open(line, p + 1)) {
    const size_t i = digit_column(s, n, p + 1, m.groups[1]);
    if (i == NPOS || i >= n || s[i] != '\'') continue;
    const size_t name_start = i + 1;

    if (!search.fitting_known || search.quotes_from > name_start ||
        (search.fitting_quote != NPOS && search.fitting_quote < name_start)) {
      search.quotes_from = name_start;
      search.fitting_quote = NPOS;
      for (size_t q = line.find('\'', name_start); q != NPOS; q = line.find('\'', q + 1)) {
        std::string_view type;
        const size_t text = after_quote(q, type);
        if (text == NPOS) continue;
        if (close_after(text) == NPOS) break;  // no later quote can fit either
        search.fitting_quote = q;
        break;
      }
      search.fitting_known = true;
    }
    const size_t q = search.fitting_quote;
    if (q == NPOS) return false;  // later starts have later names: none fits
    const size_t text = after_quote(q, m.groups[3]);
    const size_t close = close_after(text);
    m.groups[2] = std::string_view(s + name_start, q - name_start);
    m.groups[0] = std::string_view(s + p, close + 2 - p);
    m.ascii_digits = true;
    return true;
  }
  return false;
}

}  // namespace tollmark
