/*
 * Checks how property rows become a creature's resists and which creatures survive filtering. Rows
 * enter through the apply functions, which map a type number to a slot; the filter then keeps
 * creatures with at least one value distinct from the neutral 1.0.
 */
#include "resists/resists.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tollmark {
namespace {

TEST(Resists, PropertyTypesMapToKinds) {
  // 64 to 70 are contiguous and 166 stands alone, so the neighbours 63, 71, 165 and 167 guard both
  // ends of each range.
  const std::pair<uint32_t, std::optional<ResistKind>> cases[] = {
      {64, ResistKind::Slash},    {65, ResistKind::Pierce},    {66, ResistKind::Bludgeon},
      {67, ResistKind::Fire},     {68, ResistKind::Cold},      {69, ResistKind::Acid},
      {70, ResistKind::Electric}, {166, ResistKind::Nether},   {63, std::nullopt},
      {71, std::nullopt},         {165, std::nullopt},         {167, std::nullopt},
      {0, std::nullopt},          {4294967295u, std::nullopt},
  };
  for (const auto& [type, kind] : cases) EXPECT_EQ(resist_name_for(type), kind) << type;
  EXPECT_EQ(RESIST_KIND_NAMES[static_cast<size_t>(ResistKind::Nether)], "nether");
}

TEST(Resists, LaterRowsWinAndOtherTypesAreIgnored) {
  CreatureResists c;
  apply_float_property(c, 64, 0.5);
  apply_float_property(c, 64, 1.0);
  apply_float_property(c, 71, 0.2);
  apply_int_property(c, 2, 14);
  apply_int_property(c, 2, 31);
  apply_int_property(c, 3, 99);
  // The neutral 1.0 still replaces the earlier 0.5: a later row wins whatever its value. Type 64
  // fills slot 0, and 71 must leave the others unset.
  EXPECT_EQ(c.resists[0], 1.0);
  for (size_t k = 1; k < RESIST_KIND_COUNT; ++k) EXPECT_FALSE(c.resists[k]);
  EXPECT_EQ(c.creature_type, 31u);
}

TEST(Resists, ToleranceEdges) {
  const double inf = std::numeric_limits<double>::infinity();
  // The results fit a strict |value - 1| > 0.001 in doubles: 1 - 0.999 lands just above 0.001 and
  // 1.001 - 1 just below. NaN fails any such comparison, so it is not distinct.
  const std::pair<double, bool> cases[] = {
      {1.0, false},    {0.999, true},  {1.001, false},        {1.0005, false},
      {0.9995, false}, {0.0, true},    {0.5, true},           {inf, true},
      {-inf, true},    {1.0011, true}, {std::nan(""), false},
  };
  for (const auto& [value, distinct] : cases)
    EXPECT_EQ(is_distinct_resist(value), distinct) << value;
}

TEST(Resists, FilterKeepsOnlyInformativeCreatures) {
  Creatures creatures;
  auto with = [](std::initializer_list<std::pair<uint32_t, double>> rows) {
    CreatureResists c;
    for (auto [type, value] : rows) apply_float_property(c, type, value);
    return c;
  };
  creatures[1] = with({});                                 // no resists
  creatures[2] = with({{64, 1.0}, {65, 1.0}});             // all neutral
  creatures[3] = with({{64, 0.5}, {65, 1.0}, {66, 1.0}});  // one distinct
  creatures[4] = with({{166, 0.0}});
  creatures[5] = with({{71, 0.1}});  // not a resist
  creatures[6] = with({{64, 1.0005}});
  creatures[3].creature_type = 7;
  // The map is filtered in place. Creatures 3 (0.5) and 4 (0.0) stay; 1, 2, 5 and 6 go, which
  // gives the counts 2 and 4.
  const FilterCounts counts = filter_creatures(creatures);
  EXPECT_EQ(counts.kept, 2u);
  EXPECT_EQ(counts.removed, 4u);
  ASSERT_EQ(creatures.size(), 2u);
  EXPECT_EQ(creatures.at(3).resists[1], 1.0);  // kept records keep every entry
  EXPECT_TRUE(creatures.count(4));

  Creatures empty;
  EXPECT_EQ(filter_creatures(empty).removed, 0u);
}

}  // namespace
}  // namespace tollmark
