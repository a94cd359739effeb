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
template <class Find, class Handle>
Status for_each_match(std::string_view line, Find find, Handle handle) {
  RowMatch match;
  size_t pos = 0;
  while (pos < line.size() && find(pos, match)) {
    if (Status s = handle(match); !s) return s;
    pos = static_cast<size_t>(match.groups[0].data() + match.groups[0].size() - line.data());
  }
  return {};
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

// Whether the hand-written matchers take `line`.
bool fast_line(bool ascii, const RowPatterns& patterns) {
  return ascii && patterns.engine != RowEngine::Regex;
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
[[gnu::always_inline]] inline uint32_t short_ascii_value(std::string_view digits) {
  uint32_t value = 0;
  for (const char c : digits) value = value * 10 + static_cast<uint32_t>(c - '0');
  return value;
}

// --- What a row means ---------------------------------------------------------
//
// Every row's integers are converted (a bad one ends the scan) before the
// row's property says whether it matters; the float value, whose conversion
// cannot fail, only when it does.

[[gnu::noinline]] Status take_weenie_row(const RowMatch& match, Creatures& creatures) {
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
}

[[gnu::noinline]] Status take_float_row(const RowMatch& match, CreatureLookup& lookup) {
  const std::string_view* g = match.groups;
  if (always_converts(match, 2, 3) && !resist_name_for(short_ascii_value(g[3]))) return {};
  uint32_t id = 0;
  uint32_t type = 0;
  if (U32Status s = decode_columns(match, std::pair{2, &id}, std::pair{3, &type});
      s != U32Status::ok) {
    return u32_error(s);
  }
  // The creature table's keys are exactly the creature ids seen so far.
  if (!resist_name_for(type)) return {};
  if (CreatureResists* record = lookup.find(id)) {
    apply_float_property(*record, type, parse_f64(g[4]));
  }
  return {};
}

[[gnu::noinline]] Status take_int_row(const RowMatch& match, CreatureLookup& lookup) {
  if (always_converts(match, 2, 3, 4) &&
      short_ascii_value(match.groups[3]) != CREATURE_TYPE_PROPERTY) {
    return {};
  }
  uint32_t id = 0;
  uint32_t type = 0;
  uint32_t value = 0;
  if (U32Status s =
          decode_columns(match, std::pair{2, &id}, std::pair{3, &type}, std::pair{4, &value});
      s != U32Status::ok) {
    return u32_error(s);
  }
  if (CreatureResists* record = lookup.find(id)) apply_int_property(*record, type, value);
  return {};
}

// The end of a match, where the search for the next one starts.
size_t match_end(std::string_view line, const RowMatch& match) {
  return static_cast<size_t>(match.groups[0].data() + match.groups[0].size() - line.data());
}

// --- ASCII lines --------------------------------------------------------------
//
// Runs of rows written as dumps write them are read straight from their
// windows, each row's columns at once; any other row goes through the
// byte-wise search, which also finds the first row of a line. `Window`
// makes the windows' masks.

// Whether a plain row's columns after the first convert without a check:
// short digit runs, told apart from longer ones at once.
[[gnu::always_inline]] inline bool short_columns(const PlainRow& row) {
  return (row.columns[1].size() | row.columns[2].size() | row.columns[3].size()) < 8;
}

template <class Window>
Status fast_float_rows(std::string_view line, Creatures& creatures) {
  CreatureLookup lookup(creatures);
  RowMatch match;
  size_t pos = 0;
  while (pos < line.size()) {
    PlainRow row;
    std::string_view exponent;
    while (next_plain_float_row<Window>(line, pos, row, exponent) &&
           short_digit_runs(row.columns[1], row.columns[2])) {
      const uint32_t type = short_ascii_value(row.columns[2]);
      if (resist_name_for(type)) {
        if (CreatureResists* record = lookup.find(short_ascii_value(row.columns[1]))) {
          apply_float_property(*record, type, parse_f64(row.columns[3]));
        }
      }
      pos = row.end;
    }
    if (!find_float_match(line, pos, match)) break;
    if (Status s = take_float_row(match, lookup); !s) return s;
    pos = match_end(line, match);
  }
  return {};
}

template <class Window>
Status fast_int_rows(std::string_view line, Creatures& creatures) {
  CreatureLookup lookup(creatures);
  RowMatch match;
  size_t pos = 0;
  while (pos < line.size()) {
    PlainRow row;
    while (next_plain_int_row<Window>(line, pos, row) && short_columns(row)) {
      if (short_ascii_value(row.columns[2]) == CREATURE_TYPE_PROPERTY) {
        if (CreatureResists* record = lookup.find(short_ascii_value(row.columns[1]))) {
          apply_int_property(*record, CREATURE_TYPE_PROPERTY, short_ascii_value(row.columns[3]));
        }
      }
      pos = row.end;
    }
    if (!find_int_match(line, pos, match)) break;
    if (Status s = take_int_row(match, lookup); !s) return s;
    pos = match_end(line, match);
  }
  return {};
}

#ifdef TOLLMARK_ROWS_AVX2
// Flattened, so that the masks and the row loop are compiled for AVX2 as one.
[[gnu::target("avx2,bmi,bmi2"), gnu::flatten]] Status float_rows_avx2(std::string_view line,
                                                                      Creatures& creatures) {
  return fast_float_rows<Avx2Window>(line, creatures);
}
[[gnu::target("avx2,bmi,bmi2"), gnu::flatten]] Status int_rows_avx2(std::string_view line,
                                                                    Creatures& creatures) {
  return fast_int_rows<Avx2Window>(line, creatures);
}

// Whether `engine` takes the AVX2 loops: when it asks for the fastest and the
// processor has AVX2 and BMI.
bool avx2_rows(RowEngine engine) {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2");
  }();
  return engine == RowEngine::Fastest && has;
}
#endif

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
  auto handle = [&](const RowMatch& match) { return take_weenie_row(match, creatures); };
  if (fast_line(ascii, patterns)) {
    WeenieSearch search;
    auto fast = [&](size_t pos, RowMatch& m) { return next_weenie_match(line, pos, search, m); };
    return for_each_match(line, fast, handle);
  }
  return for_each_match(line, regex_finder(line, patterns.regexes().weenie_row_pattern), handle);
}

Status collect_float_rows(std::string_view line, bool ascii, const RowPatterns& patterns,
                          Creatures& creatures) {
  if (fast_line(ascii, patterns)) {
#ifdef TOLLMARK_ROWS_AVX2
    if (avx2_rows(patterns.engine)) return float_rows_avx2(line, creatures);
#endif
    return fast_float_rows<PortableWindow>(line, creatures);
  }
  CreatureLookup lookup(creatures);
  return for_each_match(line, regex_finder(line, patterns.regexes().float_row_pattern),
                        [&](const RowMatch& match) { return take_float_row(match, lookup); });
}

Status collect_int_rows(std::string_view line, bool ascii, const RowPatterns& patterns,
                        Creatures& creatures) {
  if (fast_line(ascii, patterns)) {
#ifdef TOLLMARK_ROWS_AVX2
    if (avx2_rows(patterns.engine)) return int_rows_avx2(line, creatures);
#endif
    return fast_int_rows<PortableWindow>(line, creatures);
  }
  CreatureLookup lookup(creatures);
  return for_each_match(line, regex_finder(line, patterns.regexes().int_row_pattern),
                        [&](const RowMatch& match) { return take_int_row(match, lookup); });
}

}  // namespace tollmark
