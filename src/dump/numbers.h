// The column conversions of the row patterns.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/error.h"

namespace tollmark {

// Decimal text to an unsigned 32-bit integer. Every byte must be an ASCII
// digit ("invalid digit found in string" otherwise) and the value must fit
// ("number too large to fit in target type"); whichever comes first in the
// text is reported. Empty text is an error too.
Result<uint32_t> parse_u32(std::string_view text);

// Decimal text (optional sign, ".5" and either exponent letter accepted) to
// the nearest double; too large becomes infinity, too small zero. `text` must
// be what the float column's pattern accepts.
double parse_f64(std::string_view text);

}  // namespace tollmark
