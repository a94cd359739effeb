// Decompressing one zip entry into a file: stored and deflate data directly,
// Deflate64 with the hand-written decoder, the other methods via libarchive.
#pragma once

#include <cstdint>

#include "util/error.h"
#include "zip/directory.h"

namespace tollmark {

// Whether entries compressed with `method` can be decoded.
bool is_supported_method(uint16_t method);

// Writes the decompressed bytes of `entry`, whose data lies at `range` in the
// archive open on `archive_fd`, to `out_fd`; the size and CRC-32 must match
// the central directory, and output beyond the declared size stops at once.
Status decode_entry(int archive_fd, const ZipEntry& entry, const ZipDataRange& range, int out_fd);

}  // namespace tollmark
