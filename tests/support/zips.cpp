/*
 * Builds zip archives byte by byte in a string: a local header, the data, a central directory
 * entry and the end record. The public functions differ in how they prepare the data and which
 * size they declare, and share one writer for the layout. A separate function patches the checksum
 * of a finished archive in place.
 */
#include "support/zips.h"

#include <zlib.h>

#include <utility>

namespace tollmark::test {

namespace {

// Zip fields are little-endian: 0x1234 is written as 34 12.
void put16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8 & 0xFF);
}
// Low half first, so 0x04034b50 comes out as 50 4B 03 04, the "PK\3\4" that with_crc looks for.
void put32(std::string& out, unsigned long v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16 & 0xFFFF);
}

// One entry holding `data` (the content as `method` stores it) under
// `name`, with the CRC-32 and sizes given.
std::string one_entry_zip(const std::string& name, const std::string& data, unsigned method,
                          unsigned long crc, unsigned long declared_size) {
  // Both headers share their middle fields; the central one has two more bytes near its start,
  // which is why its later fields lie two bytes further on.
  auto header = [&](bool central) {
    std::string h;
    put32(h, central ? 0x02014b50 : 0x04034b50);
    if (central) put16(h, 20);
    put16(h, 20);  // version needed
    put16(h, 0);   // flags
    put16(h, method);
    put32(h, 0);  // time and date
    put32(h, crc);
    put32(h, data.size());
    put32(h, declared_size);
    put16(h, static_cast<unsigned>(name.size()));
    put16(h, 0);  // extra
    if (central) {
      put16(h, 0);  // comment
      put16(h, 0);  // disk
      put16(h, 0);  // internal attributes
      put32(h, 0);  // external attributes
      // Zero because the only local header opens the archive.
      put32(h, 0);  // local header offset
    }
    return h + name;
  };
  std::string zip = header(false) + data;
  const size_t directory_offset = zip.size();
  zip += header(true);
  const size_t directory_size = zip.size() - directory_offset;
  // End of central directory: disk numbers, the entry count for this disk and in total, the
  // directory's size and offset, and an empty comment.
  put32(zip, 0x06054b50);
  put32(zip, 0);
  put16(zip, 1);
  put16(zip, 1);
  put32(zip, directory_size);
  put32(zip, directory_offset);
  put16(zip, 0);
  return zip;
}

// Taken over the uncompressed content, also for deflated entries, as the format requires.
unsigned long crc_of(const std::string& content) {
  return crc32(0, reinterpret_cast<const Bytef*>(content.data()),
               static_cast<uInt>(content.size()));
}

}  // namespace

std::string deflate_zip(const std::string& name, const std::string& content,
                        unsigned long declared_size) {
  std::string deflated(compressBound(content.size()), '\0');
  z_stream z{};
  // Negative window bits make a raw Deflate stream without zlib's header and trailer, which is
  // what zip method 8 holds.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  z.avail_in = static_cast<uInt>(content.size());
  z.next_out = reinterpret_cast<Bytef*>(deflated.data());
  z.avail_out = static_cast<uInt>(deflated.size());
  deflate(&z, Z_FINISH);
  deflated.resize(z.total_out);
  deflateEnd(&z);
  return one_entry_zip(name, deflated, 8, crc_of(content), declared_size);
}

std::string stored_zip(const std::string& name, const std::string& content) {
  return one_entry_zip(name, content, 0, crc_of(content), content.size());
}

std::string with_crc(std::string zip, unsigned long crc) {
  std::string bytes;
  put32(bytes, crc);
  // The CRC-32 lies 14 bytes into the local header, 16 into the central one.
  for (const auto& [signature, offset] :
       {std::pair{std::string("PK\3\4"), 14}, std::pair{std::string("PK\1\2"), 16}}) {
    const size_t header = zip.find(signature);
    // Four bytes replace four, so the sizes and offsets recorded elsewhere in the archive stay
    // true.
    if (header != std::string::npos) zip.replace(header + offset, 4, bytes);
  }
  return zip;
}

std::string deflate_zip(const std::string& name, const std::string& content) {
  return deflate_zip(name, content, content.size());
}

}  // namespace tollmark::test
