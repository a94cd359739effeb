// Fuzz inputs as files: an anonymous in-memory file holding the bytes.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tollmark::test {

// A descriptor of a memory file holding `data` (the caller closes it), or -1.
inline int memory_file(const uint8_t* data, size_t size) {
  const int fd = memfd_create("fuzz-input", MFD_CLOEXEC);
  if (fd < 0) return -1;
  for (size_t written = 0; written < size;) {
    const ssize_t n = write(fd, data + written, size - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  return fd;
}

// A path that opens the memory file `fd`.
inline std::string memory_file_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace tollmark::test
