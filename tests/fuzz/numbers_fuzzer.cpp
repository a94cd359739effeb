// libFuzzer target: the column conversions agree with the C library on any
// text the row patterns can capture.
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dump/fast_rows.h"
#include "dump/numbers.h"

namespace {

void check_u32(const std::string& text) {
  uint32_t value = 0;
  const bool ok = tollmark::decode_u32(text, value) == tollmark::U32Status::ok;
  bool all_digits = !text.empty();
  for (char c : text) all_digits = all_digits && c >= '0' && c <= '9';
  if (!all_digits) {
    // Only the position of the first bad byte against an overflow before it
    // decides the message; either way it is an error.
    if (ok) std::abort();
    return;
  }
  errno = 0;
  const unsigned long long expected = std::strtoull(text.c_str(), nullptr, 10);
  const bool fits = errno == 0 && expected <= UINT32_MAX;
  if (ok != fits) std::abort();
  if (fits && value != expected) std::abort();
}

void check_f64(const std::string& text) {
  // Only texts the float column can capture reach the conversion.
  const std::string row = "(1,2,3," + text + ")";
  tollmark::RowMatch match;
  if (!tollmark::next_float_match(row, 0, match) || match.groups[0].size() != row.size() ||
      match.groups[4].size() != text.size()) {
    return;
  }
  const double got = tollmark::parse_f64(text);
  const double expected = std::strtod(text.c_str(), nullptr);
  if (std::memcmp(&got, &expected, sizeof got) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') != std::string::npos) return 0;
  check_u32(text);
  check_f64(text);
  return 0;
}
