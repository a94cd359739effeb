// The sample dump of tests/data and what a run on it prints.
#pragma once

#include <filesystem>

namespace tollmark::test {

inline const std::filesystem::path DATA = TOLLMARK_TEST_DATA;
inline constexpr const char* CLOSING = "Done, bestie! Stay winning. \xF0\x9F\x92\x85\n";
// The first lines of a run with --input sample.sql.
inline constexpr const char* PARSED =
    "Parsing SQL file: sample.sql\n"
    "Writing 3 creatures (filtered out 1 with no resists or all 1.0)\n";

}  // namespace tollmark::test
