// libFuzzer target: the hand-written row matchers must find exactly the
// matches of the regular expressions on any ASCII line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/row_diff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  // The matchers serve ASCII lines without line feeds only.
  for (char& c : line) {
    c = static_cast<char>(c & 0x7F);
    if (c == '\n') c = ' ';
  }
  const std::string difference = tollmark::test::row_matcher_difference(line);
  if (!difference.empty()) {
    std::fprintf(stderr, "%s\n", difference.c_str());
    std::abort();
  }
  return 0;
}
