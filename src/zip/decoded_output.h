// Where an entry's decoded bytes go, whatever its method: checked against
// the declared size and CRC-32, written to the dump and handed to its reader,
// for a large entry on a second thread while the next bytes are decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "util/error.h"
#include "zip/decode.h"

namespace tollmark {

// The size of a decoder's own output memory.
inline constexpr size_t OUTPUT_BUFFER = 256 * 1024;

// CRC-32 (the zip and gzip one) of `size` more bytes after `crc`: ISA-L's
// folding implementation where the build has it, else zlib's. Only called
// once its library is loaded.
uint32_t crc32_of(uint32_t crc, const unsigned char* data, size_t size);

struct WritingBeside;

// The checked destination of the decompressed bytes: counts them, keeps
// their CRC-32 and refuses any byte beyond the declared size, so that a
// forged size cannot make the output grow without end. Bytes are decoded
// into the reader's memory where it lends some, and written from there.
struct CheckedOutput {
  // Tells `reader` (when given) the size to expect, and starts the second
  // thread where the entry is large enough and a second processor runs it.
  CheckedOutput(int out_fd, DecodedReader* out_reader, uint64_t size);
  ~CheckedOutput();

  int fd = -1;
  DecodedReader* reader = nullptr;  // null when there is none, or no longer
  std::span<unsigned char> lent;    // the reader's last room
  size_t lent_used = 0;             // of it, filled and taken
  uint64_t expected_size = 0;
  uint64_t written = 0;
  uint32_t crc = 0;                // whole only after output_drain
  std::vector<unsigned char> own;  // memory when the reader lends none
  std::unique_ptr<WritingBeside> beside;
};

// Memory for the next decoded bytes: at most a piece.
std::span<unsigned char> output_room(CheckedOutput& out);

// The next `size` decoded bytes, at `data` in the last room: checked,
// written and handed on.
Status output_take(CheckedOutput& out, const unsigned char* data, size_t size);

// Bytes a decoder made in memory of its own.
Status output_write(CheckedOutput& out, const void* data, size_t size);

// Waits until every byte taken is written and handed on, which makes the
// CRC-32 whole: the failure of a write, if one failed.
Status output_drain(CheckedOutput& out);

// The entry's outcome once the decoder is done with `decoded`: a failed
// write first (it came before whatever the decoder found after it), then
// the decoder's error, then the size and CRC-32 checks.
Status output_finish(CheckedOutput& out, Status decoded, uint32_t expected_crc);

}  // namespace tollmark
