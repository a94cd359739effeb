// Extracting the SQL dump from a zip archive.
#pragma once

#include <filesystem>

#include "util/error.h"

namespace tollmark {

// Writes the archive's first ".sql" entry (central-directory order) into the
// current directory under its name; returns the absolute path written.
Result<std::filesystem::path> extract_zip(const std::filesystem::path& archive);

}  // namespace tollmark
