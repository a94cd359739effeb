// The row syntax of the three weenie tables and the operations that turn
// matched rows into the creature table.
#pragma once

#include <re2/re2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "resists/resists.h"
#include "util/error.h"

namespace tollmark {

// The weenie type number of a creature.
inline constexpr uint32_t CREATURE_WEENIE_TYPE = 10;

// The row patterns as the dump's rows are described: "\d" is any Unicode
// decimal digit and "\s" any Unicode white space. compile_row_pattern derives
// the RE2 form from these texts.
inline constexpr std::string_view WEENIE_ROW_PATTERN =
    R"(\((\d+)\s*,\s*'(.*?)'\s*,\s*(\d+)\s*,\s*'.*?'\))";
inline constexpr std::string_view FLOAT_ROW_PATTERN =
    R"(\((\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*([-+]?[0-9]*\.?[0-9]+([eE][-+]?[0-9]+)?)\s*\))";
inline constexpr std::string_view INT_ROW_PATTERN =
    R"(\((\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*\))";

// `pattern` in RE2 syntax: RE2's own "\d" and "\s" are ASCII-only, so they
// become the Unicode decimal-digit category and the White_Space set.
std::string to_re2_syntax(std::string_view pattern);

// The three patterns in RE2 form.
struct RowRegexes {
  RowRegexes();
  RowRegexes(const RowRegexes&) = delete;
  RowRegexes& operator=(const RowRegexes&) = delete;

  re2::RE2 weenie_row_pattern;
  re2::RE2 float_row_pattern;
  re2::RE2 int_row_pattern;
};

// How ASCII lines are matched: by the hand-written matchers, in the fastest
// form this processor runs or in the form every processor runs, or by the
// regular expressions. Lines with other bytes always take the regular
// expressions. All give the same result.
enum class RowEngine : uint8_t { Fastest, Portable, Regex };

// The row patterns of one scan: the engine, and the regular expressions,
// compiled at most once, when the first line needs them (compiling costs
// some milliseconds that a dump of ASCII lines never has to pay).
class RowPatterns {
 public:
  explicit RowPatterns(RowEngine row_engine = RowEngine::Fastest) : engine(row_engine) {}

  const RowRegexes& regexes() const;

  const RowEngine engine;

 private:
  mutable std::unique_ptr<RowRegexes> regexes_;
};

// Each applies its pattern to every non-overlapping match of `line`, left to
// right, and updates `creatures`; a column that does not convert ends the
// call with the conversion's error. `ascii` says the line has no byte above
// 0x7F.
Status collect_weenie_rows(std::string_view line, bool ascii, const RowPatterns& patterns,
                           Creatures& creatures);
Status collect_float_rows(std::string_view line, bool ascii, const RowPatterns& patterns,
                          Creatures& creatures);
Status collect_int_rows(std::string_view line, bool ascii, const RowPatterns& patterns,
                        Creatures& creatures);

}  // namespace tollmark
