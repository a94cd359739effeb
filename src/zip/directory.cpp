/*
 * Finds the central directory of a zip file, turns its records into ZipEntry values and later
 * resolves one entry to the place of its compressed bytes. The search starts at the end of the
 * file: the end record, or the Zip64 record that replaces it, gives the directory's bounds, and
 * the records are then read in order within them. If data was prepended to the archive, the shift
 * found along the way is added to each entry's offset, so locate_entry_data can use an entry from
 * read_zip_directory as it is. Sizes and offsets from the file are compared with what is really
 * there before they are used.
 */
#include "zip/directory.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "console/text.h"
#include "platform/fd.h"
#include "zip/file_region.h"

namespace tollmark {

namespace {

// Signatures as le32 reads them, lowest byte first: 0x06054b50 is stored as the bytes 50 4B 05 06.
constexpr uint32_t EOCD_SIGNATURE = 0x06054b50;
constexpr uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr uint32_t ZIP64_EOCD_SIGNATURE = 0x06064b50;
constexpr uint32_t CENTRAL_SIGNATURE = 0x02014b50;
constexpr uint32_t LOCAL_SIGNATURE = 0x04034b50;

// Sizes of the fixed parts only; names, extra fields and comments follow them with lengths of
// their own.
constexpr size_t EOCD_SIZE = 22;
constexpr size_t ZIP64_LOCATOR_SIZE = 20;
constexpr size_t ZIP64_EOCD_SIZE = 56;
constexpr size_t CENTRAL_HEADER_SIZE = 46;
constexpr size_t LOCAL_HEADER_SIZE = 30;
constexpr size_t MAX_COMMENT = 0xFFFF;
constexpr uint16_t ZIP64_EXTRA_ID = 0x0001;

constexpr const char* NO_EOCD = "invalid Zip archive: Could not find central directory end";
constexpr const char* BAD_ZIP64_EOCD =
    "invalid Zip archive: Invalid Zip64 end of central directory record";
constexpr const char* BAD_DIRECTORY =
    "invalid Zip archive: Invalid central directory size or offset";
constexpr const char* BAD_CENTRAL_HEADER = "invalid Zip archive: Invalid central directory header";
constexpr const char* BAD_ZIP64_EXTRA = "invalid Zip archive: Invalid Zip64 extra field";
constexpr const char* BAD_LOCAL_HEADER = "invalid Zip archive: Invalid local file header";
constexpr const char* MULTI_DISK =
    "unsupported Zip archive: Support for multi-disk files is not implemented";

// Little-endian fields of a record held in memory.
uint16_t le16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t le32(const unsigned char* p) {
  // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
  // fit a signed int.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t le64(const unsigned char* p) {
  return static_cast<uint64_t>(le32(p)) | static_cast<uint64_t>(le32(p + 4)) << 32;
}

// Code points for bytes 0x80 to 0xFF, indexed by the byte minus 0x80: 0x81 is index 1, U+00FC.
constexpr std::array<uint16_t, 128> CP437_HIGH = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Three bytes are enough for any 16-bit code. U+00C7 becomes C3 87 and U+2591 becomes E2 96 91.
void append_utf8(std::string& out, uint16_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Where the central directory lies and how many records it declares.
struct DirectoryBounds {
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t entries = 0;
  uint64_t shift = 0;  // bytes prepended to the archive, added to every offset
};

// Finds the end-of-central-directory record: the last one whose comment ends
// exactly at the end of the file, else the last whose comment fits (some
// tools leave bytes after the archive). A comment may itself hold the
// signature, hence the preference.
Result<uint64_t> find_eocd(int fd, uint64_t size) {
  if (size < EOCD_SIZE) return Error(NO_EOCD);
  // The comment length is a 16-bit field, so the record starts within the last 22 + 65535 = 65557
  // bytes.
  const uint64_t tail_size = std::min<uint64_t>(size, EOCD_SIZE + MAX_COMMENT);
  std::vector<unsigned char> tail(static_cast<size_t>(tail_size));
  const uint64_t tail_start = size - tail_size;
  if (Status s = read_at(fd, tail_start, tail.data(), tail.size()); !s) return s.error();
  std::optional<uint64_t> fitting;
  // Runs from the last offset where a whole record fits down to 0, so the fields read below stay
  // inside the buffer. The first match found is the last one in the file.
  for (size_t i = tail.size() - EOCD_SIZE + 1; i-- > 0;) {
    if (le32(&tail[i]) != EOCD_SIGNATURE) continue;
    // Counted from the start of `tail`, like `i`, so it can be compared with the buffer's size.
    const uint64_t end = i + EOCD_SIZE + le16(&tail[i + 20]);
    if (end == tail.size()) return tail_start + i;
    if (end < tail.size() && !fitting) fitting = tail_start + i;
  }
  if (fitting) return *fitting;
  return Error(NO_EOCD);
}

Result<DirectoryBounds> read_bounds(int fd, uint64_t size) {
  Result<uint64_t> eocd_at = find_eocd(fd, size);
  if (!eocd_at) return eocd_at.error();
  unsigned char eocd[EOCD_SIZE];
  if (Status s = read_at(fd, *eocd_at, eocd, sizeof eocd); !s) return s.error();
  // Filled in the order of the struct's fields, offset, size and entries, which is the reverse of
  // their order in the record.
  DirectoryBounds bounds{le32(&eocd[16]), le32(&eocd[12]), le16(&eocd[10])};
  uint64_t records_end = *eocd_at;  // where the directory is expected to end
  // 0xFFFF is the saturated value that leaves the answer to the Zip64 record, so it does not count
  // as a second disk.
  bool multi_disk = le16(&eocd[4]) != 0 && le16(&eocd[4]) != 0xFFFF;

  // A Zip64 locator right before the record points at the wide record.
  if (*eocd_at >= ZIP64_LOCATOR_SIZE) {
    unsigned char locator[ZIP64_LOCATOR_SIZE];
    const uint64_t locator_at = *eocd_at - ZIP64_LOCATOR_SIZE;
    if (Status s = read_at(fd, locator_at, locator, sizeof locator); !s) return s.error();
    if (le32(locator) == ZIP64_LOCATOR_SIGNATURE) {
      const uint64_t record_at = le64(&locator[8]);
      // The first test keeps the subtraction in the second from wrapping. The record may be longer
      // than its fixed part, so a larger gap before the locator is accepted.
      if (record_at > locator_at || locator_at - record_at < ZIP64_EOCD_SIZE) {
        return Error(BAD_ZIP64_EOCD);
      }
      unsigned char record[ZIP64_EOCD_SIZE];
      if (Status s = read_at(fd, record_at, record, sizeof record); !s) return s.error();
      if (le32(record) != ZIP64_EOCD_SIGNATURE) return Error(BAD_ZIP64_EOCD);
      multi_disk = le32(&record[16]) != 0 || le32(&record[20]) != 0;
      // The wide record replaces all the values taken from the short one, saturated or not.
      bounds = {le64(&record[48]), le64(&record[40]), le64(&record[32])};
      // The directory now has to end before the Zip64 record, not before the short one; otherwise
      // the shift below would include the Zip64 records.
      records_end = record_at;
    }
  }
  if (multi_disk) return Error(MULTI_DISK);
  // Checked first so that records_end - bounds.size cannot wrap in the lines that follow.
  if (bounds.size > records_end) return Error(BAD_DIRECTORY);

  // Data prepended to the archive (a self-extractor stub) shifts every
  // offset; the directory's real start then tells by how much.
  if (bounds.offset > records_end - bounds.size) return Error(BAD_DIRECTORY);
  // With a directory of 400 bytes, a declared offset of 5000 and the records starting at 6400, the
  // shift is 6400 - 400 - 5000 = 1000.
  const uint64_t shift = records_end - bounds.size - bounds.offset;
  if (shift != 0 && bounds.size > 0) {
    unsigned char signature[4];
    if (Status s = read_at(fd, bounds.offset, signature, 4); !s) return s.error();
    // A directory record at the declared offset means the offsets already count from the start of
    // the file, and the gap lies elsewhere. Only when none is there are the directory and the
    // entries moved by the shift.
    if (le32(signature) != CENTRAL_SIGNATURE) {
      bounds.offset += shift;
      bounds.shift = shift;
    }
  }
  return bounds;
}

// Widens the fields that the record marks as saturated from the Zip64 extra
// field, in the order the format gives them.
Status apply_zip64_extra(std::string_view extra, ZipEntry& entry, bool wide_usize, bool wide_csize,
                         bool wide_offset) {
  while (extra.size() >= 4) {
    const auto* p = reinterpret_cast<const unsigned char*>(extra.data());
    const uint16_t id = le16(p);
    const uint16_t length = le16(p + 2);
    if (length > extra.size() - 4) break;  // a damaged trailer is ignored, as others do
    if (id == ZIP64_EXTRA_ID) {
      std::string_view field = extra.substr(4, length);
      // Takes the next 8 bytes off the front of the field. Only saturated values are present, so
      // if just the offset is wide, it comes first.
      auto take = [&field](uint64_t& value) {
        if (field.size() < 8) return false;
        value = le64(reinterpret_cast<const unsigned char*>(field.data()));
        field.remove_prefix(8);
        return true;
      };
      if (wide_usize && !take(entry.uncompressed_size)) return Error(BAD_ZIP64_EXTRA);
      if (wide_csize && !take(entry.compressed_size)) return Error(BAD_ZIP64_EXTRA);
      if (wide_offset && !take(entry.local_header_offset)) return Error(BAD_ZIP64_EXTRA);
      // The first Zip64 field settles the matter; later extra fields are not looked at.
      return {};
    }
    extra.remove_prefix(4 + length);
  }
  // Reached when no Zip64 field was found. A saturated value then has nothing to replace it, and
  // taking 0xFFFFFFFF as a real size or offset would be wrong.
  if (wide_usize || wide_csize || wide_offset) return Error(BAD_ZIP64_EXTRA);
  return {};
}

}  // namespace

std::string cp437_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    // A plain char may be signed, and a negative value would pass the test below and miss the
    // table.
    const auto byte = static_cast<unsigned char>(c);
    append_utf8(out, byte < 0x80 ? byte : CP437_HIGH[byte - 0x80]);
  }
  return out;
}

Result<std::vector<ZipEntry>> read_zip_directory(int fd) {
  Result<FileInfo> status = file_info(fd);
  if (!status) return status.error();
  Result<DirectoryBounds> bounds = read_bounds(fd, status->size);
  if (!bounds) return bounds.error();

  std::vector<ZipEntry> entries;
  FileRegion region = make_file_region(fd, {bounds->offset, bounds->size});
  // Holds name, extra field and comment of one record and is reused for the next, so whatever an
  // entry keeps has to be copied out of it.
  std::string variable;
  // The declared count only bounds the loop: each record must fit into the
  // directory's bytes, so a false count cannot make it allocate or spin.
  for (uint64_t i = 0; i < bounds->entries; ++i) {
    unsigned char header[CENTRAL_HEADER_SIZE];
    if (region_left(region) < CENTRAL_HEADER_SIZE) return Error(BAD_CENTRAL_HEADER);
    if (Status s = region_read_exact(region, header, sizeof header); !s) return s.error();
    if (le32(header) != CENTRAL_SIGNATURE) return Error(BAD_CENTRAL_HEADER);
    const size_t name_length = le16(&header[28]);
    const size_t extra_length = le16(&header[30]);
    const size_t comment_length = le16(&header[32]);
    // At most 3 * 65535 = 196605, so the sum cannot overflow. The comment is not used, but it has
    // to be read to reach the next record.
    const size_t variable_length = name_length + extra_length + comment_length;
    if (region_left(region) < variable_length) return Error(BAD_CENTRAL_HEADER);
    variable.resize(variable_length);
    if (Status s = region_read_exact(region, variable.data(), variable.size()); !s) {
      return s.error();
    }

    ZipEntry entry;
    entry.flags = le16(&header[8]);
    entry.method = le16(&header[10]);
    entry.crc32 = le32(&header[16]);
    entry.compressed_size = le32(&header[20]);
    entry.uncompressed_size = le32(&header[24]);
    entry.local_header_offset = le32(&header[42]);
    const uint16_t disk = le16(&header[34]);
    if (disk != 0 && disk != 0xFFFF) return Error(MULTI_DISK);
    entry.raw_name = variable.substr(0, name_length);
    // A 32-bit field of all ones says that the real value is in the extra field, so these tests
    // must see the values as stored, before the shift is added.
    if (Status s = apply_zip64_extra(std::string_view(variable).substr(name_length, extra_length),
                                     entry, entry.uncompressed_size == 0xFFFFFFFF,
                                     entry.compressed_size == 0xFFFFFFFF,
                                     entry.local_header_offset == 0xFFFFFFFF);
        !s) {
      return s.error();
    }
    // A Zip64 offset can be any 64-bit number, so the sum is checked before it is made.
    if (entry.local_header_offset > UINT64_MAX - bounds->shift) return Error(BAD_CENTRAL_HEADER);
    entry.local_header_offset += bounds->shift;
    // raw_name keeps the stored bytes because this conversion may lose some: utf8_lossy works on
    // names that are flagged UTF-8 but need not be valid.
    entry.name =
        (entry.flags & ZIP_FLAG_UTF8) ? utf8_lossy(entry.raw_name) : cp437_to_utf8(entry.raw_name);
    entries.push_back(std::move(entry));
  }
  return entries;
}

Result<ZipDataRange> locate_entry_data(int fd, const ZipEntry& entry) {
  Result<FileInfo> status = file_info(fd);
  if (!status) return status.error();
  const uint64_t size = status->size;
  // Compares by subtraction, since offset + 30 could wrap for an offset close to the 64-bit limit.
  if (entry.local_header_offset > size || size - entry.local_header_offset < LOCAL_HEADER_SIZE) {
    return Error(BAD_LOCAL_HEADER);
  }
  unsigned char header[LOCAL_HEADER_SIZE];
  if (Status s = read_at(fd, entry.local_header_offset, header, sizeof header); !s) {
    return s.error();
  }
  if (le32(header) != LOCAL_SIGNATURE) return Error(BAD_LOCAL_HEADER);
  // The name and extra lengths come from the local header because they may differ from those in
  // the directory. An offset of 100 with a name of 8 and an extra field of 4 bytes puts the data
  // at 100 + 30 + 8 + 4 = 142.
  const uint64_t data_at =
      entry.local_header_offset + LOCAL_HEADER_SIZE + le16(&header[26]) + le16(&header[28]);
  // The size comes from the directory entry, because a local header may leave it at 0 or saturated
  // when the archive was written as a stream.
  if (data_at > size || size - data_at < entry.compressed_size) {
    return Error(BAD_LOCAL_HEADER);
  }
  return ZipDataRange{data_at, entry.compressed_size};
}

}  // namespace tollmark
