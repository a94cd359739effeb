/*
 * Runs one line through the hand-written matchers and through the RE2 patterns, then through the
 * row operations under each engine, and reports the first disagreement as text. Matches from both
 * sides are reduced to integer offsets into the line, so that they can be compared with plain
 * equality. The match lists are compared before the tables, so a fault in a single matcher is
 * named by its pattern. The table check then covers what the match lists can't show: how the row
 * operations turn a line into creatures or an error.
 */
#include "support/row_diff.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "dump/fast_rows.h"
#include "dump/rows.h"

namespace tollmark::test {
namespace {

// Groups as offsets into the line; -1 for a group that did not take part.
using Groups = std::vector<long>;

// Each group becomes two numbers, start and length: two bytes at offset 5 give 5, 2. A null data
// pointer gives -1, -1, while a group that matched the empty string keeps its offset with length
// 0, so the two cases stay distinct.
Groups offsets(std::string_view line, const std::string_view* groups, int count) {
  Groups out;
  for (int g = 0; g < count; ++g) {
    out.push_back(groups[g].data() ? groups[g].data() - line.data() : -1);
    out.push_back(groups[g].data() ? static_cast<long>(groups[g].size()) : -1);
  }
  return out;
}

// One more than the capturing groups, because group 0 is the whole match. Each search resumes
// where the last match ended, yet is given the full text, so what comes before that position stays
// visible to the pattern.
std::vector<Groups> regex_matches(std::string_view line, const re2::RE2& re) {
  std::vector<Groups> out;
  const int count = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> groups(count);
  const re2::StringPiece text(line.data(), line.size());
  size_t pos = 0;
  while (pos < line.size() &&
         re.Match(text, pos, text.size(), re2::RE2::UNANCHORED, groups.data(), count)) {
    std::vector<std::string_view> views;
    for (const auto& g : groups) views.emplace_back(g.data(), g.size());
    out.push_back(offsets(line, views.data(), count));
    pos = static_cast<size_t>(groups[0].data() + groups[0].size() - line.data());
  }
  return out;
}

// Steps as regex_matches does, so the lists line up. `find` fills `m.groups` with the whole match
// first, and `count` must equal the pattern's group count plus one, or the vectors differ in
// length even where the matches agree.
template <class Find>
std::vector<Groups> fast_matches(std::string_view line, int count, Find find) {
  std::vector<Groups> out;
  RowMatch m;
  size_t pos = 0;
  while (pos < line.size() && find(line, pos, m)) {
    out.push_back(offsets(line, m.groups, count));
    pos = static_cast<size_t>(m.groups[0].data() + m.groups[0].size() - line.data());
  }
  return out;
}

// What the three row operations make of `line`, one after another, with
// `engine`: the table, or the first error.
std::string table_from(std::string_view line, RowEngine engine) {
  const RowPatterns patterns(engine);
  Creatures creatures;
  Status s = collect_weenie_rows(line, true, patterns, creatures);
  if (s) s = collect_float_rows(line, true, patterns, creatures);
  if (s) s = collect_int_rows(line, true, patterns, creatures);
  if (!s) return "error: " + s.error().message;
  std::ostringstream out;
  // Seventeen significant digits tell any two different doubles apart, so a last-bit difference in
  // parsing shows in the text.
  out.precision(17);
  for (const auto& [id, c] : sorted_by_id(creatures)) {
    out << id << ':' << c->name << ':' << c->creature_type << '{';
    for (const std::optional<double>& resist : c->resists) {
      // An absent resist still writes its semicolon, so values keep their places: 1, none, 0.5
      // gives "1;;0.5;".
      if (resist) out << *resist;
      out << ';';
    }
    out << "} ";
  }
  return out.str();
}

std::string describe(const std::vector<Groups>& matches) {
  std::ostringstream out;
  for (const Groups& g : matches) {
    out << "[";
    for (size_t i = 0; i < g.size(); i += 2) out << g[i] << "+" << g[i + 1] << " ";
    out << "] ";
  }
  return out.str();
}

}  // namespace

std::string row_matcher_difference(std::string_view text) {
  static const RowRegexes patterns;
  // A copy in memory of exactly its size, so that a matcher reading past the
  // line's end is caught by the address sanitizer.
  const auto copy = std::make_unique<char[]>(text.size());
  std::copy(text.begin(), text.end(), copy.get());
  const std::string_view line(copy.get(), text.size());
  WeenieSearch search;
  const std::vector<Groups> fast[] = {
      fast_matches(line, 4,
                   [&](std::string_view l, size_t p, RowMatch& m) {
                     return next_weenie_match(l, p, search, m);
                   }),
      fast_matches(line, 6, next_float_match),
      fast_matches(line, 5, next_int_match),
  };
  const std::vector<Groups> slow[] = {
      regex_matches(line, patterns.weenie_row_pattern),
      regex_matches(line, patterns.float_row_pattern),
      regex_matches(line, patterns.int_row_pattern),
  };
  // In the order of `fast` and `slow`, since one index serves all three arrays.
  static constexpr const char* NAMES[] = {"weenie", "float", "int"};
  for (int i = 0; i < 3; ++i) {
    if (fast[i] != slow[i]) {
      return std::string(NAMES[i]) + " pattern: fast " + describe(fast[i]) + "regex " +
             describe(slow[i]);
    }
  }
  // The row loops, which read runs of rows their own way, make the same
  // table in every form.
  const std::string regex_table = table_from(line, RowEngine::Regex);
  for (const RowEngine engine : {RowEngine::Fastest, RowEngine::Portable}) {
    if (const std::string table = table_from(line, engine); table != regex_table) {
      return std::string(engine == RowEngine::Fastest ? "fastest" : "portable") +
             " rows: " + table + "regex rows: " + regex_table;
    }
  }
  return "";
}

}  // namespace tollmark::test
