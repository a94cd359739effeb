// The dump scanner: reads the SQL dump once, line by line, and hands the
// insert lines of the three weenie tables to their row operations.
#pragma once

#include <filesystem>
#include <string_view>

#include "dump/lines.h"
#include "resists/resists.h"
#include "util/error.h"

namespace tollmark {

// Environment variable that, set to anything but "0", sends every insert
// line through the regular expressions instead of the hand-written matchers.
inline constexpr const char* FORCE_REGEX_ENV = "TOLLMARK_FORCE_REGEX";

// Which table a line inserts into, judged by its statement prefix.
enum class LineKind { Weenie, PropertiesFloat, PropertiesInt, Other };

// The statement prefixes, matched without regard to ASCII letter case.
inline constexpr std::string_view WEENIE_PREFIX = "insert into `weenie` ";
inline constexpr std::string_view PROPERTIES_FLOAT_PREFIX =
    "insert into `weenie_properties_float` ";
inline constexpr std::string_view PROPERTIES_INT_PREFIX = "insert into `weenie_properties_int` ";

// The kind of `line`: the first of the three prefixes, in the order above,
// that occurs anywhere in it.
LineKind classify_line(std::string_view line);

struct ScanOptions {
  // The dump already open (a file this run wrote), read from its start
  // instead of opening `path` again; -1 opens `path`.
  int fd = -1;
  uint64_t max_line = DEFAULT_MAX_LINE;
};

// Scans the dump at `path` into the creature table, printing "Parsing SQL
// file: {}" and a progress bar on standard error. A regular file must yield
// exactly the bytes of its size at open.
Result<Creatures> parse_sql(const std::filesystem::path& path, const ScanOptions& options = {});

}  // namespace tollmark
