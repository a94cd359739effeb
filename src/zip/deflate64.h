// Deflate64 (zip method 9): Deflate with a 64 KiB window, length code 285
// carrying 16 extra bits and distance codes 30 and 31. Written by hand since
// no Debian package ships a decoder for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "util/error.h"
#include "zip/file_region.h"

namespace tollmark {

// A canonical Huffman code as a direct lookup table indexed by the next
// `bits` input bits; each slot holds symbol << 4 | code length, 0 if unused.
struct HuffmanTable {
  std::vector<uint16_t> slots;
  unsigned bits = 0;
};

// Decoder state between calls of inflate64_read.
struct Inflate64 {
  enum class Stage { block_header, stored, compressed, done };

  std::vector<unsigned char> window = std::vector<unsigned char>(65536);
  uint64_t total_out = 0;  // bytes produced; the window position is its low 16 bits
  uint64_t bit_buffer = 0;
  unsigned bit_count = 0;
  unsigned padding_bits = 0;  // zero bits added after the input ended
  Stage stage = Stage::block_header;
  bool last_block = false;
  uint32_t stored_left = 0;
  uint32_t copy_left = 0;  // bytes of the current match not produced yet
  uint32_t copy_distance = 0;
  HuffmanTable literals;
  HuffmanTable distances;
};

// Produces up to out.size() decompressed bytes from the compressed stream in
// `input`; returns how many, 0 once the final block has ended.
Result<size_t> inflate64_read(Inflate64& state, FileRegion& input, std::span<unsigned char> out);

}  // namespace tollmark
