/*
 * Digests a file by feeding its bytes in offset order, up to 256 KiB at a time, to the platform's
 * begin, update and finish calls.
 */
#include "platform/sha256.h"

#include <vector>

#include "platform/fd.h"

namespace tollmark {

Result<std::string> sha256_of_file(int fd) {
  Result<FileInfo> file = file_info(fd);
  if (!file) return file.error();
  Result<Sha256> hash = sha256_begin();
  if (!hash) return hash.error();
  std::vector<char> buffer(256 * 1024);
  // The size is taken once, beforehand: bytes appended later are left out, and an empty file skips
  // the loop and gives the digest of no bytes.
  for (uint64_t offset = 0; offset < file->size;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(file->size - offset, buffer.size()));
    Result<size_t> n = read_some_at(fd, offset, buffer.data(), want);
    if (!n) return n.error();
    // The file ended before its size: it was truncated or changed.
    if (*n == 0) return Error("failed to fill whole buffer");
    if (Status s = sha256_update(*hash, std::string_view(buffer.data(), *n)); !s) return s.error();
    offset += *n;
  }
  return sha256_finish(*hash);
}

}  // namespace tollmark
