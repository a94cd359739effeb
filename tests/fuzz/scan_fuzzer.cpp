// libFuzzer target: any bytes, read as a dump file, give a creature table or
// a clean error.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "dump/scan.h"
#include "fuzz/memfd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = tollmark::test::memory_file(data, size);
  if (fd < 0) return 0;
  (void)tollmark::parse_sql(tollmark::test::memory_file_path(fd));
  close(fd);
  return 0;
}
