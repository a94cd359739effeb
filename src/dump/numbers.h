// The column conversions of the row patterns.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/error.h"

namespace tollmark {

// Outcome of decode_u32.
enum class U32Status : uint8_t { ok, empty, invalid_digit, too_large };

// Decimal text to an unsigned 32-bit integer without building an error:
// the scan calls it for every column of every row.
inline U32Status decode_u32(std::string_view text, uint32_t& value) {
  if (text.empty()) return U32Status::empty;
  uint64_t v = 0;
  for (const char c : text) {
    const auto digit = static_cast<unsigned char>(c - '0');
    if (digit > 9) return U32Status::invalid_digit;
    v = v * 10 + digit;
    if (v > UINT32_MAX) return U32Status::too_large;
  }
  value = static_cast<uint32_t>(v);
  return U32Status::ok;
}

// decode_u32 for text known to be one or more ASCII digits, as the
// hand-written matchers capture them: only a value too large can fail, and
// nine digits never are.
inline U32Status decode_ascii_u32(std::string_view digits, uint32_t& value) {
  if (digits.size() > 9) return decode_u32(digits, value);
  uint32_t v = 0;
  for (const char c : digits) v = v * 10 + static_cast<uint32_t>(c - '0');
  value = v;
  return U32Status::ok;
}

// The error of a failed decode_u32: "cannot parse integer from empty string",
// "invalid digit found in string" or "number too large to fit in target
// type" (for the first bad byte or overflow in the text, whichever comes
// first).
Error u32_error(U32Status status);

// Decimal text (optional sign, ".5" and either exponent letter accepted) to
// the nearest double; too large becomes infinity, too small zero. `text` must
// be what the float column's pattern accepts.
double parse_f64(std::string_view text);

}  // namespace tollmark
