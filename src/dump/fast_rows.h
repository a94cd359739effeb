// Hand-written matchers for the three row patterns on ASCII-only lines, where
// "\d" is [0-9] and "\s" is [\t\n\v\f\r ]. They give exactly the matches of
// the regular expressions (same starts, ends and groups) at memory speed,
// which a general engine with capture groups does not reach on these lines.
#pragma once

#include <cstddef>
#include <string_view>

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
// `pos`; false when there is none. `line` must hold ASCII bytes only.
bool next_weenie_match(std::string_view line, size_t pos, WeenieSearch& search, RowMatch& match);
bool next_float_match(std::string_view line, size_t pos, RowMatch& match);
bool next_int_match(std::string_view line, size_t pos, RowMatch& match);

}  // namespace tollmark
