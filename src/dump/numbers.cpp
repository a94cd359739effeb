#include "dump/numbers.h"

#include <charconv>
#include <cstdlib>
#include <string>

namespace tollmark {

Error u32_error(U32Status status) {
  switch (status) {
    case U32Status::empty:
      return Error("cannot parse integer from empty string");
    case U32Status::invalid_digit:
      return Error("invalid digit found in string");
    default:
      return Error("number too large to fit in target type");
  }
}

double parse_f64(std::string_view text) {
  // from_chars takes no leading "+".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
#if defined(__cpp_lib_to_chars)
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone when it over- or underflows; strtod
    // rounds the same text to infinity or to zero (or the nearest subnormal).
    return std::strtod(std::string(text).c_str(), nullptr);
  }
  return value;
#else
  // Standard libraries without from_chars for double: strtod, which in the
  // "C" locale the program never leaves rounds the same way.
  return std::strtod(std::string(text).c_str(), nullptr);
#endif
}

}  // namespace tollmark
