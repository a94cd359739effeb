/*
 * Counts and hashes a stage's bytes as they pass: start_tally prepares the state, the tap from
 * tally_tap updates it piece by piece, and finish_tally yields the digest or the first stored
 * error.
 */
#include "app/tally.h"

#include "zip/decode.h"

namespace tollmark {

Result<Tally> start_tally(bool crc32) {
  Result<Sha256> sha256 = sha256_begin();
  if (!sha256) return sha256.error();
  Tally tally;
  tally.sha256 = std::move(*sha256);
  if (crc32) {
    // Makes a CRC failure show before any bytes arrive; the value set here also tells the tap to
    // keep a CRC.
    Result<uint32_t> crc = crc32_update(0, {});
    if (!crc) return crc.error();
    tally.crc32 = *crc;
  }
  return tally;
}

ByteTap tally_tap(Tally& tally) {
  return [&tally](std::string_view bytes) {
    // The stage goes on; the first failure is told once it is done.
    if (tally.error) return;
    tally.size += bytes.size();
    if (Status s = sha256_update(tally.sha256, bytes); !s) {
      tally.error = std::move(s.error());
      return;
    }
    if (tally.crc32) {
      Result<uint32_t> crc = crc32_update(*tally.crc32, bytes);
      if (!crc) {
        tally.error = std::move(crc.error());
        return;
      }
      tally.crc32 = *crc;
    }
  };
}

Result<std::string> finish_tally(Tally& tally) {
  if (tally.error) return *tally.error;
  return sha256_finish(tally.sha256);
}

}  // namespace tollmark
