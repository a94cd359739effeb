/*
 * Packs each creature into one 64-bit integer and lays the integers end to end, with no header,
 * count or separator. Levels come from resist_level, pack_resists shifts them into place, and
 * binary_table appends the records in the order sorted_by_id gives. The tap and the descriptor
 * then get that same finished text, each in one piece.
 */
#include "output/binary.h"

#include <algorithm>
#include <cmath>

#include "files/destination.h"
#include "files/run_files.h"
#include "platform/fd.h"
#include "platform/terminal.h"

namespace tollmark {

namespace {

// The record's nibbles from bit 24 up.
constexpr ResistKind PACKED_ORDER[] = {
    ResistKind::Pierce, ResistKind::Bludgeon, ResistKind::Slash,    ResistKind::Acid,
    ResistKind::Cold,   ResistKind::Fire,     ResistKind::Electric, ResistKind::Nether,
};

void append_little_endian(std::string& out, PackedResists value) {
  // Shifts rather than a memory copy, so the byte order does not depend on the host.
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

unsigned resist_level(const CreatureResists& creature, ResistKind kind) {
  const std::optional<double>& stored = creature.resists[static_cast<size_t>(kind)];
  // The default is applied before scaling, so a missing kind gives 15; a stored 0.5 gives 7.5,
  // which rounds to 8.
  const double scaled = std::round(stored.value_or(1.0) * RESIST_LEVEL_MAX);
  // Tested before the clamp, which would let NaN through to an undefined conversion to unsigned.
  if (std::isnan(scaled)) return 0;
  return static_cast<unsigned>(std::clamp(scaled, 0.0, double{RESIST_LEVEL_MAX}));
}

PackedResists pack_resists(uint32_t weenie_id, const CreatureResists& creature) {
  PackedResists packed = weenie_id & 0xFFFFFFu;
  for (size_t i = 0; i < std::size(PACKED_ORDER); ++i) {
    // Widened to 64 bits before the shift: the last kind lands at bit 24 + 4 * 7 = 52, just under
    // the type byte at 56.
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

Status write_binary_table(const Creatures& creatures, std::string_view binary,
                          std::vector<TouchedFile>* touched, const ByteTap& tap) {
  // The table is 8 bytes a creature, small enough to pack whole before the
  // destination is opened.
  const std::string table = binary_table(creatures);
  Result<Destination> destination =
      open_destination(binary, "Writing compact binary to", BINARY_ROLE, touched);
  if (!destination) return destination.error();
  // Checked again on the file opened: a name can come to lead elsewhere.
  if (is_terminal(destination->fd)) return Error(BINARY_TO_TERMINAL);
  if (tap) tap(table);
  if (Status s = write_all(destination->fd, table); !s) return s;
  return finish_destination(*destination, touched);
}

}  // namespace tollmark
