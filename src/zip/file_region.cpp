/*
 * Reads a file by position in two ways: straight into the caller's memory from one offset, or
 * front to back over a byte range through a buffer. For a range, region_peek refills the buffer
 * only when it is used up, region_consume moves past bytes the caller is done with, and
 * region_read_exact alternates the two. The file position, the unread count and the tap change
 * only in region_peek, so they stay in step.
 */
#include "zip/file_region.h"

#include <algorithm>
#include <cstring>

#include "platform/fd.h"

namespace tollmark {

namespace {

constexpr const char* SHORT_READ = "failed to fill whole buffer";

}  // namespace

Status read_at(int fd, uint64_t offset, void* dst, size_t size) {
  auto* out = static_cast<unsigned char*>(dst);
  while (size > 0) {
    // A read may give fewer bytes than asked for, so the loop goes on from where it stopped.
    Result<size_t> n = read_some_at(fd, offset, out, size);
    if (!n) return n.error();
    // Zero bytes means the end of the file; without this exit the loop would never finish.
    if (*n == 0) return Error(SHORT_READ);
    out += *n;
    offset += *n;
    size -= *n;
  }
  return {};
}

FileRegion make_file_region(int fd, ByteRange range, size_t buffer_size) {
  FileRegion region;
  region.fd = fd;
  region.next_offset = range.offset;
  region.unread = range.length;
  region.buffer.resize(buffer_size);
  return region;
}

Result<std::span<const unsigned char>> region_peek(FileRegion& region) {
  if (region.start == region.end && region.unread > 0) {
    // With 10 bytes unread and a 64 KiB buffer this asks for 10, so nothing past the range is
    // read.
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(region.unread, region.buffer.size()));
    Result<size_t> n = read_some_at(region.fd, region.next_offset, region.buffer.data(), want);
    if (!n) return n.error();
    // The archive ended before the range did: it was truncated or changed.
    if (*n == 0) return Error(SHORT_READ);
    // The tap sees bytes as they are read, not as they are consumed, so peeking twice does not
    // hand them over twice.
    if (region.tap != nullptr && *region.tap) {
      (*region.tap)(std::string_view(reinterpret_cast<const char*>(region.buffer.data()), *n));
    }
    region.next_offset += *n;
    region.unread -= *n;
    region.start = 0;
    region.end = *n;
  }
  return std::span<const unsigned char>(region.buffer.data() + region.start,
                                        region.end - region.start);
}

void region_consume(FileRegion& region, size_t count) {
  // The clamp keeps `start` from passing `end`, which would make the sizes computed from them wrap
  // around.
  region.start += std::min(count, region.end - region.start);
}

uint64_t region_left(const FileRegion& region) {
  return region.unread + (region.end - region.start);
}

Status region_read_exact(FileRegion& region, void* dst, size_t size) {
  auto* out = static_cast<unsigned char*>(dst);
  while (size > 0) {
    Result<std::span<const unsigned char>> chunk = region_peek(region);
    if (!chunk) return chunk.error();
    if (chunk->empty()) return Error(SHORT_READ);
    const size_t n = std::min(size, chunk->size());
    std::memcpy(out, chunk->data(), n);
    region_consume(region, n);
    out += n;
    size -= n;
  }
  return {};
}

}  // namespace tollmark
