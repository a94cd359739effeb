// Reading an open file by position: exact reads at an offset, and a byte
// range read front to back through a fixed buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "util/byte_tap.h"
#include "util/error.h"

namespace tollmark {

// Reads exactly `size` bytes at `offset`; fails with "failed to fill whole
// buffer" when the file ends first.
Status read_at(int fd, uint64_t offset, void* dst, size_t size);

// A range of bytes in a file.
struct ByteRange {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// A byte range of an open file, consumed front to back.
struct FileRegion {
  int fd = -1;
  uint64_t next_offset = 0;  // file position of the next read
  uint64_t unread = 0;       // bytes of the range not yet read from the file
  std::vector<unsigned char> buffer;
  size_t start = 0;              // first buffered byte not yet consumed
  size_t end = 0;                // one past the last buffered byte
  const ByteTap* tap = nullptr;  // handed the bytes of each read, when given
};

constexpr size_t FILE_REGION_BUFFER = 64 * 1024;

// The bytes of `range` in the file open on `fd`.
FileRegion make_file_region(int fd, ByteRange range, size_t buffer_size = FILE_REGION_BUFFER);

// The buffered bytes not consumed yet, refilled when none are left; empty at
// the end of the range.
Result<std::span<const unsigned char>> region_peek(FileRegion& region);

// Marks the first `count` bytes returned by region_peek as consumed.
void region_consume(FileRegion& region, size_t count);

// Bytes of the range not consumed yet.
uint64_t region_left(const FileRegion& region);

// Reads exactly `size` bytes; fails with "failed to fill whole buffer" when
// the range ends first.
Status region_read_exact(FileRegion& region, void* dst, size_t size);

}  // namespace tollmark
