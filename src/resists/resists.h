// The creature record, what the property rows of the dump mean for it, and
// the filter that drops creatures without information.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tollmark {

// The eight damage kinds, in the order the JSON document lists them.
enum class ResistKind : uint8_t { Slash, Pierce, Bludgeon, Fire, Cold, Acid, Electric, Nether };
inline constexpr size_t RESIST_KIND_COUNT = 8;
inline constexpr std::array<std::string_view, RESIST_KIND_COUNT> RESIST_KIND_NAMES = {
    "slash", "pierce", "bludgeon", "fire", "cold", "acid", "electric", "nether"};

// The int property whose value is the creature type.
inline constexpr uint32_t CREATURE_TYPE_PROPERTY = 2;
// A resist further than this from 1.0 carries information.
inline constexpr double RESIST_TOLERANCE = 0.001;

// One creature: its name, creature type (0 when the dump gives none) and
// the resists the dump gives, indexed by kind (absent kinds stay empty).
struct CreatureResists {
  std::string name;
  uint32_t creature_type = 0;
  std::array<std::optional<double>, RESIST_KIND_COUNT> resists{};
};

// The creature table, keyed by weenie id.
using Creatures = std::pmr::unordered_map<uint32_t, CreatureResists>;

// Memory for the creature table a scan of a dump of `dump_size` bytes
// builds: for a dump as large as the real one, its records come from huge
// pages where the system has them, so that a table of some thousand records
// costs a few page faults instead of hundreds; a smaller dump's table is too
// small to pay for faulting in a huge page. Not for use across threads.
inline constexpr uint64_t HUGE_PAGE_TABLE_DUMP = 16 * 1024 * 1024;
std::pmr::memory_resource* creature_memory(uint64_t dump_size);

// The table's entries in ascending weenie id (the table itself has no order).
std::vector<std::pair<uint32_t, const CreatureResists*>> sorted_by_id(const Creatures& creatures);

// The resist kind stored under float property `property_type`, if any.
// Asked of every float row of a dump, hence inline.
constexpr std::optional<ResistKind> resist_name_for(uint32_t property_type) {
  switch (property_type) {
    case 64:
      return ResistKind::Slash;
    case 65:
      return ResistKind::Pierce;
    case 66:
      return ResistKind::Bludgeon;
    case 67:
      return ResistKind::Fire;
    case 68:
      return ResistKind::Cold;
    case 69:
      return ResistKind::Acid;
    case 70:
      return ResistKind::Electric;
    case 166:
      return ResistKind::Nether;
    default:
      return std::nullopt;
  }
}

// Stores a float property row's value when it is a resist; later rows win.
void apply_float_property(CreatureResists& creature, uint32_t property_type, double value);

// Takes the creature type from an int property row; other types are ignored.
void apply_int_property(CreatureResists& creature, uint32_t property_type, uint32_t value);

// Whether `value` differs from the neutral 1.0 by more than the tolerance.
bool is_distinct_resist(double value);

struct FilterCounts {
  size_t kept;
  size_t removed;
};

// Removes creatures whose resists are all neutral or absent and prints
// "Writing {} creatures (filtered out {} with no resists or all 1.0)".
FilterCounts filter_creatures(Creatures& creatures);

}  // namespace tollmark
