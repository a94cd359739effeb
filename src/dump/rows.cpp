#include "dump/rows.h"

#include <algorithm>
#include <utility>

#include "dump/fast_rows.h"
#include "dump/numbers.h"

namespace tollmark {

namespace {

// Unicode White_Space, the meaning "\s" has in the row patterns.
constexpr std::string_view UNICODE_SPACE_CLASS =
    R"([\t-\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}])";
constexpr std::string_view UNICODE_DIGIT_CLASS = R"(\p{Nd})";

re2::RE2::Options pattern_options() {
  re2::RE2::Options options;
  options.set_log_errors(false);
  // Lines can be long and full of matches; the default DFA budget is small.
  options.set_max_mem(64 << 20);
  return options;
}

// Calls `handle(match)` for each non-overlapping match that `find(pos,
// match)` yields, left to right; stops at the first error `handle` returns.
// `skip(pos)` first passes over a match right at `pos` that `handle` would
// do nothing with: the position after it, or `pos` to look at it.
template <class Skip, class Find, class Handle>
Status for_each_match(std::string_view line, Skip skip, Find find, Handle handle) {
  RowMatch match;
  size_t pos = 0;
  while (pos < line.size()) {
    if (const size_t after = skip(pos); after != pos) {
      pos = after;
      continue;
    }
    if (!find(pos, match)) break;
    if (Status s = handle(match); !s) return s;
    pos = static_cast<size_t>(match.groups[0].data() + match.groups[0].size() - line.data());
  }
  return {};
}

// A skip that passes over nothing.
size_t skip_nothing(size_t pos) {
  return pos;
}

// A finder that runs the regular expression `re` on `line`.
auto regex_finder(std::string_view line, const re2::RE2& re) {
  return [line, &re](size_t pos, RowMatch& match) {
    constexpr int GROUPS = static_cast<int>(std::size(RowMatch{}.groups));
    re2::StringPiece groups[GROUPS];
    const re2::StringPiece text(line.data(), line.size());
    const int wanted = std::min(GROUPS, re.NumberOfCapturingGroups() + 1);
    if (!re.Match(text, pos, text.size(), re2::RE2::UNANCHORED, groups, wanted)) return false;
    for (int g = 0; g < GROUPS; ++g)
      match.groups[g] = std::string_view(groups[g].data(), groups[g].size());
    match.ascii_digits = false;
    return true;
  };
}

// Runs `handle` on the matches of a row pattern: the hand-written matcher on
// ASCII lines, the regular expression on the others (and on every line when
// the patterns say so).
// `skip` applies to the hand-written matcher's lines.
using RowRegex = re2::RE2 RowRegexes::*;

template <class Skip, class Fast, class Handle>
Status for_each_row(std::string_view line, bool ascii, const RowPatterns& patterns,
                    RowRegex pattern, Skip skip, Fast fast, Handle handle) {
  if (ascii && !patterns.force_regex) {
    return for_each_match(
        line, skip, [&](size_t pos, RowMatch& m) { return fast(line, pos, m); }, handle);
  }
  return for_each_match(line, skip_nothing, regex_finder(line, patterns.regexes().*pattern),
                        handle);
}

// The record of a property row's weenie, or null when it is no creature.
// Property rows come grouped by weenie, so the last answer is kept.
class CreatureLookup {
 public:
  explicit CreatureLookup(Creatures& creatures) : creatures_(creatures) {}

  CreatureResists* find(uint32_t id) {
    if (!known_ || id != id_) {
      const auto it = creatures_.find(id);
      record_ = it == creatures_.end() ? nullptr : &it->second;
      id_ = id;
      known_ = true;
    }
    return record_;
  }

 private:
  Creatures& creatures_;
  uint32_t id_ = 0;
  bool known_ = false;
  CreatureResists* record_ = nullptr;
};

// Converts integer groups of a match in order, each into its value; the
// status of the first that fails, which is the error a row reports.
template <class... Outputs>
U32Status decode_columns(const RowMatch& match, std::pair<int, Outputs*>... columns) {
  U32Status status = U32Status::ok;
  const auto decode = [&](int group, uint32_t& value) {
    if (status != U32Status::ok) return;
    const std::string_view text = match.groups[group];
    status = match.ascii_digits ? decode_ascii_u32(text, value) : decode_u32(text, value);
  };
  (decode(columns.first, *columns.second), ...);
  return status;
}

// Whether converting digit runs the hand-written matchers captured cannot
// fail: nine digits or fewer in each. A row whose property the table does
// not keep then needs only its type converted.
template <class... Texts>
bool short_digit_runs(Texts... texts) {
  return ((texts.size() <= 9) && ...);
}

// The same for the integer groups `groups` of a match.
template <class... Groups>
bool always_converts(const RowMatch& match, Groups... groups) {
  return match.ascii_digits && short_digit_runs(match.groups[groups]...);
}

// The value of a digit run for which short_digit_runs holds.
uint32_t short_ascii_value(std::string_view digits) {
  uint32_t value = 0;
  (void)decode_ascii_u32(digits, value);
  return value;
}

}  // namespace

std::string to_re2_syntax(std::string_view pattern) {
  // The patterns use "\d" and "\s" only outside character classes.
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\' && i + 1 < pattern.size()) {
      const char next = pattern[++i];
      if (next == 'd') {
        out += UNICODE_DIGIT_CLASS;
      } else if (next == 's') {
        out += UNICODE_SPACE_CLASS;
      } else {
        out += '\\';
        out += next;
      }
      continue;
    }
    out += pattern[i];
  }
  return out;
}

RowRegexes::RowRegexes()
    : weenie_row_pattern(to_re2_syntax(WEENIE_ROW_PATTERN), pattern_options()),
      float_row_pattern(to_re2_syntax(FLOAT_ROW_PATTERN), pattern_options()),
      int_row_pattern(to_re2_syntax(INT_ROW_PATTERN), pattern_options()) {}

const RowRegexes& RowPatterns::regexes() const {
  if (!regexes_) regexes_ = std::make_unique<RowRegexes>();
  return *regexes_;
}

Status collect_weenie_rows(std::string_view line, bool ascii, const RowPatterns& patterns,
                           Creatures& creatures) {
  WeenieSearch search;
  auto fast = [&search](std::string_view text, size_t pos, RowMatch& m) {
    return next_weenie_match(text, pos, search, m);
  };
  return for_each_row(
      line, ascii, patterns, &RowRegexes::weenie_row_pattern, skip_nothing, fast,
      [&](const RowMatch& match) -> Status {
        const std::string_view* g = match.groups;
        uint32_t id = 0;
        uint32_t type = 0;
        if (U32Status s = decode_columns(match, std::pair{1, &id}, std::pair{3, &type});
            s != U32Status::ok) {
          return u32_error(s);
        }
        if (type != CREATURE_WEENIE_TYPE) return {};
        // A repeated creature row starts the record afresh.
        CreatureResists& record = creatures[id];
        record = CreatureResists{};
        record.name.assign(g[2].data(), g[2].size());
        return {};
      });
}

Status collect_float_rows(std::string_view line, bool ascii, const RowPatterns& patterns,
                          Creatures& creatures) {
  CreatureLookup lookup(creatures);
  // Rows written as dumps write them are read at once, and those of other
  // properties than the resists passed over.
  auto skip = [line](size_t pos) {
    PlainRow row;
    std::string_view exponent;
    if (!next_plain_float_row(line, pos, row, exponent) ||
        !short_digit_runs(row.columns[1], row.columns[2]) ||
        resist_name_for(short_ascii_value(row.columns[2]))) {
      return pos;
    }
    return row.end;
  };
  return for_each_row(
      line, ascii, patterns, &RowRegexes::float_row_pattern, skip, next_float_match,
      [&](const RowMatch& match) -> Status {
        const std::string_view* g = match.groups;
        if (always_converts(match, 2, 3) && !resist_name_for(short_ascii_value(g[3]))) return {};
        uint32_t id = 0;
        uint32_t type = 0;
        if (U32Status s = decode_columns(match, std::pair{2, &id}, std::pair{3, &type});
            s != U32Status::ok) {
          return u32_error(s);
        }
        // Every value the pattern captures converts, so only the rows that are
        // kept need the conversion. The creature table's keys are exactly the
        // creature ids seen so far.
        if (!resist_name_for(type)) return {};
        if (CreatureResists* record = lookup.find(id)) {
          apply_float_property(*record, type, parse_f64(g[4]));
        }
        return {};
      });
}

Status collect_int_rows(std::string_view line, bool ascii, const RowPatterns& patterns,
                        Creatures& creatures) {
  CreatureLookup lookup(creatures);
  // Rows written as dumps write them are read at once, and those of other
  // properties than the creature type passed over.
  auto skip = [line](size_t pos) {
    PlainRow row;
    if (!next_plain_int_row(line, pos, row) ||
        !short_digit_runs(row.columns[1], row.columns[2], row.columns[3]) ||
        short_ascii_value(row.columns[2]) == CREATURE_TYPE_PROPERTY) {
      return pos;
    }
    return row.end;
  };
  return for_each_row(line, ascii, patterns, &RowRegexes::int_row_pattern, skip, next_int_match,
                      [&](const RowMatch& match) -> Status {
                        if (always_converts(match, 2, 3, 4) &&
                            short_ascii_value(match.groups[3]) != CREATURE_TYPE_PROPERTY) {
                          return {};
                        }
                        uint32_t id = 0;
                        uint32_t type = 0;
                        uint32_t value = 0;
                        if (U32Status s = decode_columns(match, std::pair{2, &id},
                                                         std::pair{3, &type}, std::pair{4, &value});
                            s != U32Status::ok) {
                          return u32_error(s);
                        }
                        if (CreatureResists* record = lookup.find(id))
                          apply_int_property(*record, type, value);
                        return {};
                      });
}

}  // namespace tollmark
