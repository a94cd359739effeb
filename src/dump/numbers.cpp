#include "dump/numbers.h"

#include <charconv>
#include <cstdlib>
#include <string>

namespace tollmark {

Result<uint32_t> parse_u32(std::string_view text) {
  if (text.empty()) return Error("cannot parse integer from empty string");
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return Error("invalid digit found in string");
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) return Error("number too large to fit in target type");
  }
  return static_cast<uint32_t>(value);
}

double parse_f64(std::string_view text) {
  // from_chars takes no leading "+".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone when it over- or underflows; strtod
    // rounds the same text to infinity or to zero (or the nearest subnormal).
    return std::strtod(std::string(text).c_str(), nullptr);
  }
  return value;
}

}  // namespace tollmark
