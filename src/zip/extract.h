// Extracting the SQL dump from a zip archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "files/run_files.h"
#include "files/staged_file.h"
#include "util/byte_tap.h"
#include "util/error.h"
#include "zip/decode.h"

namespace tollmark {

inline constexpr std::string_view DUMP_ROLE = "the extracted dump";

// What a caller learns of an extraction besides the dump.
struct ExtractionWatch {
  // When given: handed every byte of the archive, in order and once, in the
  // pass that reads the entry (the bytes around the entry's data are read
  // for it alone).
  ByteTap archive_tap;
  // The dump's entry as its central-directory record gives it, once the
  // extraction has succeeded: its name (UTF-8), size and CRC-32.
  std::string entry_name;
  uint64_t entry_size = 0;
  uint32_t entry_crc32 = 0;
};

// Writes the archive's first ".sql" entry (central-directory order) into the
// current directory under its name, which it takes only once its size and
// CRC-32 are verified (a link at the name is replaced, not written through).
// Reads the archive from `archive_fd` when given (the file a download just
// wrote), else opens `archive`. Fails before writing when the dump's name is
// the same file as one of the outputs in `files`, or of its touched files,
// the run's files so far.
// The directories on the way are entered without following a link. Returns
// the absolute path, still open; without `name_now` the dump has not taken
// its name yet (name_written_file gives it). `reader`, when given, takes the
// dump's bytes as they are written.
// With `watch`, it also tells what it read and made (see ExtractionWatch).
Result<WrittenFile> extract_zip(const std::filesystem::path& archive, int archive_fd = -1,
                                const RunFiles& files = {}, bool name_now = true,
                                DecodedReader* reader = nullptr, ExtractionWatch* watch = nullptr);

}  // namespace tollmark
