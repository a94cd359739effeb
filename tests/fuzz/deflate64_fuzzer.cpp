// libFuzzer target: the Deflate64 decoder on any stream ends with data or a
// clean error, within bounded output.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "acquire/deflate64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("stream", MFD_CLOEXEC);
  if (fd < 0) return 0;
  size_t written = 0;
  while (written < size) {
    const ssize_t n = write(fd, data + written, size - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  tollmark::FileRegion input = tollmark::make_file_region(fd, 0, written);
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
