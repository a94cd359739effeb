// Differential check of the hand-written row matchers against the regular
// expressions: every match of a line, with its groups, must agree, and so
// must the creature table the row operations make of it.
#pragma once

#include <string>
#include <string_view>

namespace tollmark::test {

// Empty when both matchers find the same matches in the ASCII `line` for all
// three patterns and every engine makes the same table of it; otherwise a
// description of the first difference.
std::string row_matcher_difference(std::string_view line);

}  // namespace tollmark::test
