// The Deflate64 decoder on streams written bit by bit here, for the parts no
// available encoder emits (length code 285), and on 7-Zip's output via the
// zip fixtures.
#include "zip/deflate64.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/fd.h"
#include "support/process.h"

namespace tollmark {
namespace {

// Packs a Deflate bit stream: fields least significant bit first, Huffman
// codes most significant bit first.
struct BitWriter {
  std::string bytes;
  unsigned used = 8;  // bits used in the last byte

  void bits(uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      if (used == 8) {
        bytes += '\0';
        used = 0;
      }
      if (value >> i & 1) bytes.back() = static_cast<char>(bytes.back() | 1 << used);
      ++used;
    }
  }
  void code(uint32_t value, unsigned length) {
    for (unsigned i = length; i-- > 0;) bits(value >> i & 1, 1);
  }
  // A literal/length symbol of the fixed code.
  void fixed_symbol(unsigned symbol) {
    if (symbol < 144)
      code(0x30 + symbol, 8);
    else if (symbol < 256)
      code(0x190 + symbol - 144, 9);
    else if (symbol < 280)
      code(symbol - 256, 7);
    else
      code(0xC0 + symbol - 280, 8);
  }
  void align() { used = 8; }
};

// A match through the codes only Deflate64 has: length code 285 with 16
// extra bits, distance code 30 or 31 with 14.
void far_match(BitWriter& w, std::string& expected, uint32_t length, uint32_t distance) {
  w.fixed_symbol(285);
  w.bits(length - 3, 16);
  const bool high = distance >= 49153;
  w.code(high ? 31 : 30, 5);
  w.bits(distance - (high ? 49153 : 32769), 14);
  for (uint32_t i = 0; i < length; ++i) expected += expected[expected.size() - distance];
}

// Decodes `stream` from a file, `chunk` bytes per call.
Result<std::string> decode(const std::string& stream, size_t chunk) {
  test::TempDir dir;
  test::write_file(dir.path() / "stream", stream);
  const UniqueFd fd_owner(::open((dir.path() / "stream").c_str(), O_RDONLY | O_CLOEXEC));
  const int fd = fd_owner.get();
  FileRegion input = make_file_region(fd, {0, stream.size()}, 97);  // odd refills on purpose
  Inflate64 state;
  std::string out;
  std::vector<unsigned char> buffer(chunk);
  for (;;) {
    Result<size_t> n = inflate64_read(state, input, buffer);
    if (!n) {
      return n.error();
    }
    if (*n == 0) break;
    out.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  return out;
}

// A stored block, then a fixed block of literals and far matches.
std::string far_stream(std::string& expected) {
  BitWriter w;
  uint32_t seed = 12345;
  auto next = [&seed] { return (seed = seed * 1103515245 + 12345) >> 16 & 0xFF; };
  w.bits(0, 1);
  w.bits(0, 2);
  w.align();
  const uint32_t stored = 3000;
  w.bits(stored, 16);
  w.bits(stored ^ 0xFFFF, 16);
  for (uint32_t i = 0; i < stored; ++i) {
    const auto byte = static_cast<char>(next());
    w.bits(static_cast<unsigned char>(byte), 8);
    expected += byte;
  }
  w.bits(1, 1);
  w.bits(1, 2);
  while (expected.size() < 60000) {
    const unsigned byte = next();
    w.fixed_symbol(byte);
    expected += static_cast<char>(byte);
  }
  far_match(w, expected, 65538, 40000);  // longest length, code 30
  far_match(w, expected, 1000, 65536);   // whole window, code 31
  far_match(w, expected, 3, 32769);      // shortest of each
  w.fixed_symbol(256);
  return w.bytes;
}

TEST(Deflate64, LengthCode285AndFarDistances) {
  std::string expected;
  const std::string stream = far_stream(expected);
  for (const size_t chunk : {size_t{1}, size_t{4093}, size_t{256 * 1024}}) {
    Result<std::string> out = decode(stream, chunk);
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_TRUE(*out == expected) << "chunk " << chunk << ": " << out->size() << " bytes";
  }
}

TEST(Deflate64, DamagedStreams) {
  std::string expected;
  const std::string stream = far_stream(expected);
  BitWriter too_far;
  too_far.bits(1, 1);
  too_far.bits(1, 2);
  too_far.fixed_symbol('a');
  too_far.fixed_symbol(257);  // length 3
  too_far.code(1, 5);         // distance 2, one byte produced so far
  too_far.fixed_symbol(256);
  BitWriter bad_type;
  bad_type.bits(1, 1);
  bad_type.bits(3, 2);
  const std::pair<std::string, const char*> cases[] = {
      {stream.substr(0, stream.size() - 1), "invalid Zip archive: Deflate64 data ends early"},
      {stream.substr(0, 2000), "invalid Zip archive: Deflate64 data ends early"},
      {"", "invalid Zip archive: Deflate64 data ends early"},
      {too_far.bytes, "invalid Zip archive: Invalid Deflate64 data: invalid distance too far back"},
      {bad_type.bytes, "invalid Zip archive: Invalid Deflate64 data: invalid block type"},
  };
  for (const auto& [bytes, message] : cases) {
    Result<std::string> out = decode(bytes, 4096);
    ASSERT_FALSE(out.ok()) << message;
    EXPECT_EQ(out.error().message, message);
  }
}

}  // namespace
}  // namespace tollmark
