// The JSON result document.
#pragma once

#include <string_view>

#include "resists/resists.h"
#include "util/error.h"

namespace tollmark {

// Writes `creatures` compact to stdout when `output` is "-", else indented to
// the file `output`.
Status write_json(const Creatures& creatures, std::string_view output);

}  // namespace tollmark
