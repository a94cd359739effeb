#include "resists/resists.h"

#include <algorithm>
#include <cmath>

#include "console/print.h"
#include "platform/memory.h"

namespace tollmark {

std::pmr::memory_resource* creature_memory(uint64_t dump_size) {
  if (dump_size < HUGE_PAGE_TABLE_DUMP) return std::pmr::new_delete_resource();
  // The real dump's table takes under 1 MB; a larger one goes on in
  // ordinary memory. Freed records are reused, never given back.
  static constexpr size_t PAGES = 2 * 1024 * 1024;
  static void* const pages = allocate_large_buffer(PAGES);
  if (pages == nullptr) return std::pmr::new_delete_resource();
  static std::pmr::monotonic_buffer_resource arena(pages, PAGES, std::pmr::new_delete_resource());
  static std::pmr::unsynchronized_pool_resource pool(&arena);
  return &pool;
}

std::vector<std::pair<uint32_t, const CreatureResists*>> sorted_by_id(const Creatures& creatures) {
  std::vector<std::pair<uint32_t, const CreatureResists*>> records;
  records.reserve(creatures.size());
  for (const auto& [id, creature] : creatures) records.emplace_back(id, &creature);
  std::sort(records.begin(), records.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return records;
}

void apply_float_property(CreatureResists& creature, uint32_t property_type, double value) {
  if (const auto kind = resist_name_for(property_type)) {
    creature.resists[static_cast<size_t>(*kind)] = value;
  }
}

void apply_int_property(CreatureResists& creature, uint32_t property_type, uint32_t value) {
  if (property_type == CREATURE_TYPE_PROPERTY) creature.creature_type = value;
}

bool is_distinct_resist(double value) {
  // Written as v + (-1.0) so the rounding is that of the stated computation;
  // NaN compares false and so counts as neutral, infinity as distinct.
  return std::fabs(value + -1.0) > RESIST_TOLERANCE;
}

FilterCounts filter_creatures(Creatures& creatures) {
  const size_t before = creatures.size();
  std::erase_if(creatures, [](const auto& entry) {
    for (const std::optional<double>& value : entry.second.resists) {
      if (value && is_distinct_resist(*value)) return false;
    }
    return true;
  });
  const FilterCounts counts{creatures.size(), before - creatures.size()};
  print_stderr("Writing " + std::to_string(counts.kept) + " creatures (filtered out " +
               std::to_string(counts.removed) + " with no resists or all 1.0)\n");
  return counts;
}

}  // namespace tollmark
