// What the manifest says of a file's bytes, taken as a stage reads or
// writes them (see util/byte_tap.h): their count, SHA-256 and, when asked,
// CRC-32.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/sha256.h"
#include "util/byte_tap.h"
#include "util/error.h"

namespace tollmark {

struct Tally {
  Sha256 sha256;
  uint64_t size = 0;
  std::optional<uint32_t> crc32;  // kept only when asked for
  std::optional<Error> error;     // the first failure to hash, told by finish_tally
};

// A tally of no bytes yet, with a CRC-32 when `crc32`; fails when the
// hashing's libraries cannot be loaded.
Result<Tally> start_tally(bool crc32);

// The tap that adds the bytes it is handed to `tally`, which must outlive it.
ByteTap tally_tap(Tally& tally);

// The SHA-256 of every byte handed over, in lower-case hex.
Result<std::string> finish_tally(Tally& tally);

}  // namespace tollmark
