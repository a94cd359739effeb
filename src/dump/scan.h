// The dump scanner: reads the SQL dump once, line by line, and hands the
// insert lines of the three weenie tables to their row operations.
#pragma once

#include <filesystem>

#include "resists/resists.h"
#include "util/error.h"

namespace tollmark {

// Scans the dump at `path` into the creature table.
Result<Creatures> parse_sql(const std::filesystem::path& path);

}  // namespace tollmark
