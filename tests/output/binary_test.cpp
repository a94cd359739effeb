/*
 * Checks the packed table of creature resists, in which each creature takes one 64-bit word stored
 * low byte first. The word holds the low 24 bits of the id, eight 4-bit resist levels, and the
 * creature type modulo 256 in the top byte. The tests go from one fully worked word through the
 * rounding of levels and the order of entries to the written file.
 */
#include "output/binary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/process.h"

namespace tollmark {
namespace {

// Passes the rows through apply_float_property in the given order; a resist without a row stays
// unset.
CreatureResists with_resists(uint32_t creature_type,
                             std::initializer_list<std::pair<uint32_t, double>> rows) {
  CreatureResists c{"x", creature_type, {}};
  for (auto [type, value] : rows) apply_float_property(c, type, value);
  return c;
}

TEST(Binary, WorkedExample) {
  Creatures creatures;
  creatures[70000] = with_resists(
      14, {{64, 0.5}, {65, 0.75}, {69, 0.3}, {68, 0.0}, {67, 1.3}, {70, 0.7}, {166, 0.1}});
  // Type 14 is the leading 0E and id 70000 the trailing 011170. The rows give levels 8, 11, 5, 0,
  // 15, 11 and 2, and the resist left unset gives 15.
  EXPECT_EQ(pack_resists(70000, creatures[70000]), 0x0E2BF058FB011170u);
  EXPECT_EQ(binary_table(creatures), std::string("\x70\x11\x01\xFB\x58\xF0\x2B\x0E", 8));
}

TEST(Binary, ResistLevels) {
  const double inf = std::numeric_limits<double>::infinity();
  // The levels equal the value limited to 0..1, times 15, with halves rounded up: 0.3 gives 4.5
  // and so 5, while 0.033 gives 0.495 and so 0. NaN counts as 0.
  const std::pair<double, unsigned> cases[] = {
      {1.0, 15}, {1.3, 15}, {0.97, 15}, {0.96, 14}, {0.3, 5},  {1.0 / 30, 1}, {0.033, 0},
      {-0.2, 0}, {0.0, 0},  {0.5, 8},   {0.7, 11},  {inf, 15}, {-inf, 0},     {std::nan(""), 0},
  };
  for (const auto& [value, level] : cases) {
    EXPECT_EQ(resist_level(with_resists(0, {{64, value}}), ResistKind::Slash), level) << value;
  }
  EXPECT_EQ(resist_level(with_resists(0, {}), ResistKind::Nether), 15u);  // missing
}

TEST(Binary, SortedByFullIdWithLowBitsStored) {
  Creatures creatures;
  // 16777216 is 2^24, so its stored id is 0 and the next one's is 1. Their place at the end shows
  // that sorting uses the full id.
  for (uint32_t id : {70000u, 16777217u, 5u, 3u, 16777216u}) creatures[id] = with_resists(300, {});
  const std::string table = binary_table(creatures);
  ASSERT_EQ(table.size(), 40u);
  std::vector<uint32_t> low_ids;
  for (size_t i = 0; i < table.size(); i += 8) {
    uint64_t word = 0;
    // The cast prevents a byte of 0x80 or more from being sign-extended over the higher bits.
    for (int b = 7; b >= 0; --b) word = word << 8 | static_cast<unsigned char>(table[i + b]);
    low_ids.push_back(static_cast<uint32_t>(word & 0xFFFFFF));
    EXPECT_EQ(word >> 56, 44u);  // creature type 300 modulo 256
  }
  EXPECT_EQ(low_ids, (std::vector<uint32_t>{3, 5, 70000, 0, 1}));
}

TEST(Binary, WritesFileAndReportsErrors) {
  test::TempDir dir;
  Creatures creatures;
  creatures[9] = with_resists(1, {{64, 0.5}});
  ASSERT_TRUE(write_binary_table(creatures, (dir.path() / "t.bin").string()).ok());
  EXPECT_EQ(test::read_file(dir.path() / "t.bin"), binary_table(creatures));
  ASSERT_TRUE(write_binary_table({}, (dir.path() / "empty.bin").string()).ok());
  EXPECT_EQ(test::read_file(dir.path() / "empty.bin"), "");
  // On Linux, each write to /dev/full fails with ENOSPC, so the error path runs without filling a
  // disk.
  Status full = write_binary_table(creatures, "/dev/full");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, "No space left on device (os error 28)");
}

}  // namespace
}  // namespace tollmark
