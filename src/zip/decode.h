// Decompressing one zip entry into a file: stored and deflate data directly,
// Deflate64 with the hand-written decoder, the other methods via libarchive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "util/byte_tap.h"
#include "util/error.h"
#include "zip/directory.h"

namespace tollmark {

// Whether entries compressed with `method` can be decoded.
bool is_supported_method(uint16_t method);

// What takes an entry's bytes as they are decoded, besides its file (a scan
// of the dump): it lends the memory they are decoded into, so that they are
// made once, written from there and read there.
class DecodedReader {
 public:
  virtual ~DecodedReader() = default;
  // Before any byte: the size the archive declares, which may be forged.
  virtual void expect(uint64_t size) = 0;
  // Memory for the next bytes; empty once it takes no more. Asked for again
  // only when every byte of the last room was handed over and every take()
  // has returned.
  virtual std::span<char> room() = 0;
  // The next `size` bytes of the last room, after those taken already, hold
  // the next bytes, written. For a large entry, called on a second thread.
  virtual void take(size_t size) = 0;
};

// Writes the decompressed bytes of `entry`, whose data lies at `range` in the
// archive open on `archive_fd`, to `out_fd`, and hands them to `reader` when
// given; the size and CRC-32 must match the central directory, and output
// beyond the declared size stops at once. `archive_tap`, when given, is
// handed the archive's bytes as they are read, from the range's start on.
Status decode_entry(int archive_fd, const ZipEntry& entry, const ZipDataRange& range, int out_fd,
                    DecodedReader* reader = nullptr, const ByteTap& archive_tap = {});

// The CRC-32 (the zip and gzip one) of `bytes` after `crc`, computed as an
// entry's is; fails when its library cannot be loaded.
Result<uint32_t> crc32_update(uint32_t crc, std::string_view bytes);

}  // namespace tollmark
