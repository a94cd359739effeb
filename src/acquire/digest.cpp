/*
 * Hashes an open file piece by piece, feeding each chunk of a buffered region to one running
 * SHA-256.
 */
#include "acquire/digest.h"

#include "acquire/file_region.h"
#include "util/io.h"

namespace tollmark {

// The size is taken once, up front, and bounds the region. An empty chunk ends the loop, and
// consuming each chunk whole keeps the next peek from hashing it again.
Result<std::string> sha256_of_file(int fd) {
  Result<FileStatus> file = file_status(fd);
  if (!file) return file.error();
  Result<Sha256> hash = sha256_begin();
  if (!hash) return hash.error();
  FileRegion region = make_file_region(fd, {0, file->size}, 256 * 1024);
  for (;;) {
    Result<std::span<const unsigned char>> chunk = region_peek(region);
    if (!chunk) return chunk.error();
    if (chunk->empty()) return sha256_finish(*hash);
    const std::string_view bytes(reinterpret_cast<const char*>(chunk->data()), chunk->size());
    if (Status s = sha256_update(*hash, bytes); !s) return s.error();
    region_consume(region, chunk->size());
  }
}

}  // namespace tollmark
