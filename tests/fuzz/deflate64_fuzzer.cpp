// libFuzzer target: the Deflate64 decoder on any stream ends with data or a
// clean error, within bounded output.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/memfd.h"
#include "zip/deflate64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = tollmark::test::memory_file(data, size);
  if (fd < 0) return 0;
  tollmark::FileRegion input = tollmark::make_file_region(fd, {0, size});
  tollmark::Inflate64 state;
  std::vector<unsigned char> out(65536);
  // A tiny stream can expand a thousandfold; stop well before that matters.
  for (size_t total = 0; total < (64u << 20);) {
    const auto n = tollmark::inflate64_read(state, input, out);
    if (!n.ok() || n.value() == 0) break;
    total += n.value();
  }
  close(fd);
  return 0;
}
