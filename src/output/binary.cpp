#include "output/binary.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "util/io.h"

namespace tollmark {

namespace {

// The record's nibbles from bit 24 up.
constexpr ResistKind PACKED_ORDER[] = {
    ResistKind::Pierce, ResistKind::Bludgeon, ResistKind::Slash, ResistKind::Acid,
    ResistKind::Cold,   ResistKind::Fire,     ResistKind::Electric, ResistKind::Nether,
};

void append_little_endian(std::string& out, PackedResists value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

unsigned resist_level(const CreatureResists& creature, ResistKind kind) {
  const std::optional<double>& stored = creature.resists[static_cast<size_t>(kind)];
  const double scaled = std::round(stored.value_or(1.0) * RESIST_LEVEL_MAX);
  if (std::isnan(scaled)) return 0;
  return static_cast<unsigned>(std::clamp(scaled, 0.0, double{RESIST_LEVEL_MAX}));
}

PackedResists pack_resists(uint32_t weenie_id, const CreatureResists& creature) {
  PackedResists packed = weenie_id & 0xFFFFFFu;
  for (size_t i = 0; i < std::size(PACKED_ORDER); ++i) {
    packed |= PackedResists{resist_level(creature, PACKED_ORDER[i])} << (24 + 4 * i);
  }
  packed |= PackedResists{creature.creature_type & 0xFFu} << 56;
  return packed;
}

std::string binary_table(const Creatures& creatures) {
  std::string out;
  for (const auto& [id, creature] : sorted_by_id(creatures)) {
    append_little_endian(out, pack_resists(id, *creature));
  }
  return out;
}

Status write_binary_table(const Creatures& creatures, std::string_view binary) {
  const auto records = sorted_by_id(creatures);
  UniqueFd file;
  int fd = STDOUT_FILENO;
  if (binary != "-") {
    print_stderr("Writing compact binary to " + std::string(binary) + "...\n");
    Result<UniqueFd> created = create_file(std::filesystem::path(binary));
    if (!created) return created.error();
    file = std::move(*created);
    fd = file.get();
  }
  BufferedWriter writer(fd);
  std::string record;
  for (const auto& [id, creature] : records) {
    record.clear();
    append_little_endian(record, pack_resists(id, *creature));
    if (Status s = writer.write(record); !s) return s;
  }
  return writer.flush();
}

}  // namespace tollmark
