// The packed binary resist table: 8-byte little-endian records by weenie id.
#pragma once

#include <string_view>

#include "resists/resists.h"
#include "util/error.h"

namespace tollmark {

// Writes the table to stdout when `binary` is "-", else to the file `binary`.
Status write_binary_table(const Creatures& creatures, std::string_view binary);

}  // namespace tollmark
