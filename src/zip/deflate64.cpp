/*
 * Turns a Deflate64 stream into plain bytes, in pieces as large as the caller's buffer allows.
 * inflate64_read loops over the state in Inflate64: it first hands out the bytes pending in
 * copy_left, and only then lets the current stage read a block header, a stored byte or a
 * Huffman-coded item, which may set up new pending bytes. Input passes through a 64-bit buffer,
 * lowest bit first, and output also goes into the 64 KiB window that later matches copy from. All
 * progress lives in that state, so one Inflate64 has to stay with one input until the stream ends.
 */
#include "zip/deflate64.h"

#include <algorithm>
#include <array>

namespace tollmark {

namespace {

constexpr uint32_t WINDOW_MASK = 0xFFFF;
constexpr unsigned MAX_CODE_BITS = 15;
constexpr unsigned END_OF_BLOCK = 256;

constexpr const char* TRUNCATED = "invalid Zip archive: Deflate64 data ends early";

Error corrupt(const char* what) {
  return Error(std::string("invalid Zip archive: Invalid Deflate64 data: ") + what);
}

// Lengths of symbols 257..285; 285 is Deflate64's own with 16 extra bits.
constexpr std::array<uint16_t, 29> LENGTH_BASE = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                  15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 3};
// Extra bits are added to the base. Symbol 265 has index 8, base 11 and 1 extra bit, so it covers
// lengths 11 and 12; symbol 285 has index 28, base 3 and 16 extra bits, so it covers 3 to 65538.
constexpr std::array<uint8_t, 29> LENGTH_EXTRA = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Distances of codes 0..31; 30 and 31 reach into the 64 KiB window.
constexpr std::array<uint32_t, 32> DISTANCE_BASE = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
// With 14 extra bits, code 30 covers distances 32769 to 49152 and code 31 covers 49153 to 65536,
// the whole window.
constexpr std::array<uint8_t, 32> DISTANCE_EXTRA = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                                    4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                                    10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block sends its 3-bit code lengths. A block that sends only four
// sets symbols 16, 17, 18 and 0; the others stay at 0, which means unused.
constexpr std::array<uint8_t, 19> CODE_LENGTH_ORDER = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                       11, 4,  12, 3, 13, 2, 14, 1, 15};

// Makes at least `count` (at most 57) bits available, padding with zeros past
// the end of the input; consuming padding is the error, not peeking at it.
Status need_bits(Inflate64& s, FileRegion& input, unsigned count) {
  while (s.bit_count < count) {
    Result<std::span<const unsigned char>> chunk = region_peek(input);
    if (!chunk) return chunk.error();
    if (chunk->empty()) {
      // Only the counts change, since the bits above bit_count are already zero: drop_bits shifts
      // zeros in from the top.
      s.padding_bits += 8;
      s.bit_count += 8;
      continue;
    }
    size_t used = 0;
    // Takes more than `count` asks for while a whole byte still fits, so the region can end up a
    // few bytes past the last one decoded. The limit of 56 keeps the shift below 64 and stops a
    // byte from losing its top bits.
    while (s.bit_count <= 56 && used < chunk->size()) {
      s.bit_buffer |= static_cast<uint64_t>((*chunk)[used++]) << s.bit_count;
      s.bit_count += 8;
    }
    region_consume(input, used);
  }
  return {};
}

// Padding lies above the real bits, so some of it was consumed once fewer bits remain than were
// padded. With 3 real and 8 padding bits, dropping 3 leaves 8 and passes, while dropping 4 leaves
// 7 and fails.
Status drop_bits(Inflate64& s, unsigned count) {
  s.bit_buffer >>= count;
  s.bit_count -= count;
  if (s.bit_count < s.padding_bits) return Error(TRUNCATED);
  return {};
}

Result<uint32_t> read_bits(Inflate64& s, FileRegion& input, unsigned count) {
  if (count == 0) return 0u;
  if (Status st = need_bits(s, input, count); !st) return st.error();
  const auto value = static_cast<uint32_t>(s.bit_buffer & ((uint64_t{1} << count) - 1));
  if (Status st = drop_bits(s, count); !st) return st.error();
  return value;
}

// Builds the lookup table of the canonical code given by `lengths`; an
// over-subscribed code is an error, an incomplete one fails only when an
// unused code turns up.
Status build_table(HuffmanTable& table, std::span<const uint8_t> lengths) {
  // Lengths index this array, so none may exceed 15. The callers keep to that with fixed lengths
  // of at most 9, 3-bit values and symbols below 16.
  std::array<uint16_t, MAX_CODE_BITS + 1> count{};
  unsigned max_length = 0;
  for (const uint8_t length : lengths) {
    ++count[length];
    max_length = std::max<unsigned>(max_length, length);
  }
  count[0] = 0;
  int left = 1;
  for (unsigned bits = 1; bits <= MAX_CODE_BITS; ++bits) {
    // `left` is the number of codes of this length still free. Lengths 1, 2, 2 give 1 and then 0,
    // a complete code; three codes of length 1 give 2 - 3 = -1 and are refused.
    left = left * 2 - count[bits];
    if (left < 0) return corrupt("over-subscribed code");
  }
  // A code without symbols still gets two slots, both 0. A block of literals only can therefore
  // carry an empty distance code, which fails only if a match asks for it.
  table.bits = std::max(max_length, 1u);
  table.slots.assign(size_t{1} << table.bits, 0);
  std::array<uint32_t, MAX_CODE_BITS + 2> next_code{};
  for (unsigned bits = 1; bits <= MAX_CODE_BITS; ++bits) {
    // The first code of each length follows the last one of the length before, with a zero bit
    // appended. Lengths {2, 1, 3, 3} give first codes 0, 10 and 110 in binary, so symbols 0 to 3
    // get 10, 0, 110 and 111.
    next_code[bits + 1] = (next_code[bits] + count[bits]) << 1;
  }
  for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    const unsigned length = lengths[symbol];
    if (length == 0) continue;
    // Codes are sent most significant bit first; the table is indexed by
    // input bits in arrival order, so the code is reversed.
    uint32_t code = next_code[length]++;
    uint32_t reversed = 0;
    for (unsigned i = 0; i < length; ++i) {
      reversed = reversed << 1 | (code & 1);
      code >>= 1;
    }
    // The length is at least 1 here, so even symbol 0 gives a nonzero slot and 0 stays free to
    // mark unused codes.
    const auto slot = static_cast<uint16_t>(symbol << 4 | length);
    // A code shorter than the table's width fills each slot whose low `length` bits match it. In a
    // 3-bit table the code 10 is reversed to 01 and fills slots 1 and 5, whatever the third bit
    // is.
    for (size_t index = reversed; index < table.slots.size(); index += size_t{1} << length) {
      table.slots[index] = slot;
    }
  }
  return {};
}

// Looks at table.bits bits but drops only the length of the code found. Near the end of the input
// the look may reach into padding, which is fine as long as the code itself ends within real bits.
Result<unsigned> decode_symbol(Inflate64& s, FileRegion& input, const HuffmanTable& table) {
  if (Status st = need_bits(s, input, table.bits); !st) return st.error();
  const uint16_t slot = table.slots[s.bit_buffer & ((uint64_t{1} << table.bits) - 1)];
  if (slot == 0) return corrupt("invalid code");
  if (Status st = drop_bits(s, slot & 0xF); !st) return st.error();
  return static_cast<unsigned>(slot >> 4);
}

Status read_fixed_tables(Inflate64& s) {
  std::array<uint8_t, 288> literal_lengths{};
  std::fill(literal_lengths.begin(), literal_lengths.begin() + 144, 8);
  std::fill(literal_lengths.begin() + 144, literal_lengths.begin() + 256, 9);
  std::fill(literal_lengths.begin() + 256, literal_lengths.begin() + 280, 7);
  std::fill(literal_lengths.begin() + 280, literal_lengths.end(), 8);
  std::array<uint8_t, 32> distance_lengths{};
  distance_lengths.fill(5);
  if (Status st = build_table(s.literals, literal_lengths); !st) return st;
  return build_table(s.distances, distance_lengths);
}

Status read_dynamic_tables(Inflate64& s, FileRegion& input) {
  Result<uint32_t> hlit = read_bits(s, input, 5);
  if (!hlit) return hlit.error();
  Result<uint32_t> hdist = read_bits(s, input, 5);
  if (!hdist) return hdist.error();
  Result<uint32_t> hclen = read_bits(s, input, 4);
  if (!hclen) return hclen.error();
  const size_t literal_count = *hlit + 257;
  const size_t distance_count = *hdist + 1;  // all 32 are usable in Deflate64
  // The 5-bit field can ask for up to 288 symbols, but `lengths` below has room for 286 and the 32
  // distances.
  if (literal_count > 286) return corrupt("too many length or distance symbols");

  std::array<uint8_t, 19> code_lengths{};
  for (uint32_t i = 0; i < *hclen + 4; ++i) {
    Result<uint32_t> length = read_bits(s, input, 3);
    if (!length) return length.error();
    code_lengths[CODE_LENGTH_ORDER[i]] = static_cast<uint8_t>(*length);
  }
  HuffmanTable code_table;
  if (Status st = build_table(code_table, code_lengths); !st) return st;

  // Literal and distance lengths form one run, so a repeat may start in the first part and end in
  // the second. They are split only once all are read.
  std::array<uint8_t, 286 + 32> lengths{};
  const size_t total = literal_count + distance_count;
  size_t filled = 0;
  while (filled < total) {
    Result<unsigned> symbol = decode_symbol(s, input, code_table);
    if (!symbol) return symbol.error();
    if (*symbol < 16) {
      lengths[filled++] = static_cast<uint8_t>(*symbol);
      continue;
    }
    uint8_t value = 0;
    uint32_t repeat = 0;
    if (*symbol == 16) {
      if (filled == 0) return corrupt("invalid bit length repeat");
      value = lengths[filled - 1];
      Result<uint32_t> extra = read_bits(s, input, 2);
      if (!extra) return extra.error();
      repeat = 3 + *extra;
    } else if (*symbol == 17) {
      Result<uint32_t> extra = read_bits(s, input, 3);
      if (!extra) return extra.error();
      repeat = 3 + *extra;
    } else {
      Result<uint32_t> extra = read_bits(s, input, 7);
      if (!extra) return extra.error();
      repeat = 11 + *extra;
    }
    // `filled` is below `total` here, so the subtraction cannot wrap, and the check keeps the fill
    // inside the array.
    if (repeat > total - filled) return corrupt("invalid bit length repeat");
    std::fill_n(lengths.begin() + static_cast<ptrdiff_t>(filled), repeat, value);
    filled += repeat;
  }
  // literal_count is at least 257, so this index always falls in the literal part.
  if (lengths[END_OF_BLOCK] == 0) return corrupt("missing end-of-block code");
  if (Status st = build_table(s.literals, std::span(lengths).first(literal_count)); !st) {
    return st;
  }
  return build_table(s.distances, std::span(lengths).subspan(literal_count, distance_count));
}

Status read_block_header(Inflate64& s, FileRegion& input) {
  if (s.last_block) {
    s.stage = Inflate64::Stage::done;
    return {};
  }
  // The lowest bit marks the last block and the two above it give the type: 5, binary 101, is a
  // last block with dynamic tables.
  Result<uint32_t> header = read_bits(s, input, 3);
  if (!header) return header.error();
  s.last_block = (*header & 1) != 0;
  switch (*header >> 1) {
    case 0: {
      // Stored: skip to a byte boundary, then LEN and its complement.
      if (Status st = drop_bits(s, s.bit_count % 8); !st) return st;
      Result<uint32_t> length = read_bits(s, input, 16);
      if (!length) return length.error();
      Result<uint32_t> complement = read_bits(s, input, 16);
      if (!complement) return complement.error();
      if ((*length ^ 0xFFFF) != *complement) return corrupt("invalid stored block lengths");
      s.stored_left = *length;
      s.stage = Inflate64::Stage::stored;
      return {};
    }
    case 1:
      s.stage = Inflate64::Stage::compressed;
      return read_fixed_tables(s);
    case 2:
      s.stage = Inflate64::Stage::compressed;
      return read_dynamic_tables(s, input);
    default:
      return corrupt("invalid block type");
  }
}

// Decodes one literal, match or end of block of a compressed block.
Status decode_item(Inflate64& s, FileRegion& input) {
  Result<unsigned> symbol = decode_symbol(s, input, s.literals);
  if (!symbol) return symbol.error();
  if (*symbol < 256) {
    s.copy_left = 1;
    s.copy_distance = 0;  // a literal: the byte is written below
    s.window[s.total_out & WINDOW_MASK] = static_cast<unsigned char>(*symbol);
    return {};
  }
  if (*symbol == END_OF_BLOCK) {
    s.stage = Inflate64::Stage::block_header;
    return {};
  }
  const unsigned length_code = *symbol - 257;
  if (length_code >= LENGTH_BASE.size()) return corrupt("invalid literal/length code");
  Result<uint32_t> length_extra = read_bits(s, input, LENGTH_EXTRA[length_code]);
  if (!length_extra) return length_extra.error();
  // The order of these reads is that of the stream: length code, its extra bits, distance code,
  // its extra bits.
  Result<unsigned> distance_code = decode_symbol(s, input, s.distances);
  if (!distance_code) return distance_code.error();
  Result<uint32_t> distance_extra = read_bits(s, input, DISTANCE_EXTRA[*distance_code]);
  if (!distance_extra) return distance_extra.error();
  const uint32_t distance = DISTANCE_BASE[*distance_code] + *distance_extra;
  // Keeps a match from reaching before the first byte produced, where the window holds nothing but
  // its initial zeros.
  if (distance > s.total_out) return corrupt("invalid distance too far back");
  s.copy_left = LENGTH_BASE[length_code] + *length_extra;
  s.copy_distance = distance;
  return {};
}

}  // namespace

Result<size_t> inflate64_read(Inflate64& s, FileRegion& input, std::span<unsigned char> out) {
  size_t produced = 0;
  while (produced < out.size()) {
    if (s.copy_left > 0) {
      // A pending match (or one literal, distance 0, already in the window).
      const auto n = static_cast<uint32_t>(std::min<size_t>(s.copy_left, out.size() - produced));
      // Goes byte by byte because a match may overlap its own output: distance 1 with length 5
      // repeats the last byte five times. The mask wraps the source, so position 2 with distance 5
      // reads slot 65533; distance 65536 reads the slot itself, which still holds the byte from
      // one window ago.
      for (uint32_t i = 0; i < n; ++i) {
        const auto position = static_cast<uint32_t>(s.total_out & WINDOW_MASK);
        if (s.copy_distance != 0) {
          s.window[position] = s.window[(position - s.copy_distance) & WINDOW_MASK];
        }
        out[produced++] = s.window[position];
        ++s.total_out;
      }
      s.copy_left -= n;
      continue;
    }
    switch (s.stage) {
      case Inflate64::Stage::done:
        return produced;
      case Inflate64::Stage::block_header:
        if (Status st = read_block_header(s, input); !st) return st.error();
        break;
      case Inflate64::Stage::stored: {
        if (s.stored_left == 0) {
          // A stored block of length 0 comes straight here without producing anything.
          s.stage = Inflate64::Stage::block_header;
          break;
        }
        Result<uint32_t> byte = read_bits(s, input, 8);
        if (!byte) return byte.error();
        s.window[s.total_out & WINDOW_MASK] = static_cast<unsigned char>(*byte);
        s.copy_left = 1;
        s.copy_distance = 0;
        --s.stored_left;
        break;
      }
      case Inflate64::Stage::compressed:
        if (Status st = decode_item(s, input); !st) return st.error();
        break;
    }
  }
  return produced;
}

}  // namespace tollmark
