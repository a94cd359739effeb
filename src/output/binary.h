// The packed binary resist table: one 8-byte little-endian record per
// creature, in ascending weenie id.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "files/run_files.h"
#include "files/staged_file.h"
#include "resists/resists.h"
#include "util/byte_tap.h"
#include "util/error.h"

namespace tollmark {

// Scale and largest value of a resist level: a value counted in fifteenths.
inline constexpr unsigned RESIST_LEVEL_MAX = 15;

// One record: weenie id low 24 bits, then 4-bit levels of pierce, bludgeon,
// slash, acid, cold, fire, electric and nether, then creature type low 8 bits.
using PackedResists = uint64_t;

// The level 0..15 of `kind`: value × 15 rounded half away from zero, clamped;
// a missing kind counts as 1.0 and NaN as 0.
unsigned resist_level(const CreatureResists& creature, ResistKind kind);

// Packs one creature's record.
PackedResists pack_resists(uint32_t weenie_id, const CreatureResists& creature);

// The whole table as bytes (for tests and tools).
std::string binary_table(const Creatures& creatures);

inline constexpr std::string_view BINARY_ROLE = "the binary table";

// The table's bytes on a screen are unreadable and may pass for control
// sequences: never written to a terminal, by any name.
inline constexpr const char* BINARY_TO_TERMINAL =
    "refusing to write the binary table to a terminal; redirect standard output to a file "
    "or a pipe (tollmark -b - > resists.bin), or give --binary a file name";

// Writes the table to standard output when `binary` is "-", else prints
// "Writing compact binary to {}..." and writes it to the file `binary`.
// `touched` and `tap` as for write_json.
Status write_binary_table(const Creatures& creatures, std::string_view binary,
                          std::vector<TouchedFile>* touched = nullptr, const ByteTap& tap = {});

}  // namespace tollmark
