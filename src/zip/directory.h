// The zip container itself: end-of-central-directory records (Zip64
// included), the central directory and local headers. Read by hand because
// the packaged libarchive visits entries in local-header order, while the
// entry choice must follow the central directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "zip/file_region.h"

namespace tollmark {

constexpr uint16_t ZIP_FLAG_ENCRYPTED = 0x0001;
constexpr uint16_t ZIP_FLAG_STRONG_ENCRYPTION = 0x0040;
constexpr uint16_t ZIP_FLAG_UTF8 = 0x0800;

// Compression methods the extraction decodes.
constexpr uint16_t METHOD_STORED = 0;
constexpr uint16_t METHOD_DEFLATE = 8;
constexpr uint16_t METHOD_DEFLATE64 = 9;
constexpr uint16_t METHOD_BZIP2 = 12;
constexpr uint16_t METHOD_LZMA = 14;
constexpr uint16_t METHOD_ZSTD = 93;
constexpr uint16_t METHOD_XZ = 95;
constexpr uint16_t METHOD_PPMD = 98;

// One central-directory record, sizes and offset already widened by Zip64.
struct ZipEntry {
  std::string name;      // UTF-8: as stored when flagged UTF-8, else from CP437
  std::string raw_name;  // the stored bytes
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t local_header_offset = 0;  // from the start of the file
};

// Where an entry's compressed bytes lie in the file.
using ZipDataRange = ByteRange;

// The entries of the archive open on `fd`, in central-directory order.
Result<std::vector<ZipEntry>> read_zip_directory(int fd);

// Checks the entry's local header and returns where its data lies.
Result<ZipDataRange> locate_entry_data(int fd, const ZipEntry& entry);

// `bytes` read as code page 437 (the zip default for unflagged names), in UTF-8.
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace tollmark
