#include "dump/rows.h"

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

// Calls `handle(groups)` for each non-overlapping match of `re` in `line`,
// with groups[0] the whole match; stops at the first error `handle` returns.
template <size_t N, class Handle>
Status for_each_match(std::string_view line, const re2::RE2& re, Handle handle) {
  re2::StringPiece groups[N];
  const re2::StringPiece text(line.data(), line.size());
  size_t pos = 0;
  while (pos < text.size() &&
         re.Match(text, pos, text.size(), re2::RE2::UNANCHORED, groups, N)) {
    if (Status s = handle(groups); !s) return s;
    pos = static_cast<size_t>(groups[0].data() + groups[0].size() - text.data());
  }
  return {};
}

std::string_view view(const re2::StringPiece& piece) {
  return std::string_view(piece.data(), piece.size());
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

RowPatterns::RowPatterns()
    : weenie_row_pattern(to_re2_syntax(WEENIE_ROW_PATTERN), pattern_options()),
      float_row_pattern(to_re2_syntax(FLOAT_ROW_PATTERN), pattern_options()),
      int_row_pattern(to_re2_syntax(INT_ROW_PATTERN), pattern_options()) {}

Status collect_weenie_rows(std::string_view line, const RowPatterns& patterns,
                           Creatures& creatures) {
  return for_each_match<4>(line, patterns.weenie_row_pattern,
                           [&](const re2::StringPiece* g) -> Status {
    Result<uint32_t> id = parse_u32(view(g[1]));
    if (!id) return id.error();
    Result<uint32_t> type = parse_u32(view(g[3]));
    if (!type) return type.error();
    if (*type != CREATURE_WEENIE_TYPE) return {};
    // A repeated creature row starts the record afresh.
    CreatureResists& record = creatures[*id];
    record = CreatureResists{};
    record.name.assign(g[2].data(), g[2].size());
    return {};
  });
}

Status collect_float_rows(std::string_view line, const RowPatterns& patterns,
                          Creatures& creatures) {
  return for_each_match<5>(line, patterns.float_row_pattern,
                           [&](const re2::StringPiece* g) -> Status {
    Result<uint32_t> id = parse_u32(view(g[2]));
    if (!id) return id.error();
    Result<uint32_t> type = parse_u32(view(g[3]));
    if (!type) return type.error();
    const double value = parse_f64(view(g[4]));
    // The creature table's keys are exactly the creature ids seen so far.
    if (auto it = creatures.find(*id); it != creatures.end()) {
      apply_float_property(it->second, *type, value);
    }
    return {};
  });
}

Status collect_int_rows(std::string_view line, const RowPatterns& patterns,
                        Creatures& creatures) {
  return for_each_match<5>(line, patterns.int_row_pattern,
                           [&](const re2::StringPiece* g) -> Status {
    Result<uint32_t> id = parse_u32(view(g[2]));
    if (!id) return id.error();
    Result<uint32_t> type = parse_u32(view(g[3]));
    if (!type) return type.error();
    Result<uint32_t> value = parse_u32(view(g[4]));
    if (!value) return value.error();
    if (auto it = creatures.find(*id); it != creatures.end()) {
      apply_int_property(it->second, *type, *value);
    }
    return {};
  });
}

}  // namespace tollmark
