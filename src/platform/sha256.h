// SHA-256 from the system's own hashing (libcrypto, loaded when first
// needed, on POSIX; bcrypt on Windows), over bytes or a whole file.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"

namespace tollmark {

// Frees the system's digest state.
struct Sha256StateFree {
  void operator()(void* state) const;
};

// A SHA-256 being computed over bytes fed in order.
struct Sha256 {
  std::unique_ptr<void, Sha256StateFree> state;
};

// Starts a SHA-256; fails when the system's hashing cannot be loaded.
Result<Sha256> sha256_begin();
// Feeds the next bytes.
Status sha256_update(Sha256& hash, std::string_view bytes);
// The digest of everything fed, as 64 lower-case hex digits.
Result<std::string> sha256_finish(Sha256& hash);

// The SHA-256 of the whole file open on `fd`, read by position from its start.
Result<std::string> sha256_of_file(int fd);

}  // namespace tollmark
