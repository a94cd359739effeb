// SHA-256 of a download or of a file, to hold them to a release's digest.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"

namespace tollmark {

// Frees an OpenSSL digest context (declared here so OpenSSL's headers stay
// out of this one).
struct DigestContextFree {
  void operator()(void* context) const;
};

// A SHA-256 being computed over bytes fed in order.
struct Sha256 {
  std::unique_ptr<void, DigestContextFree> context;
};

// Starts a SHA-256; fails when libcrypto cannot be loaded.
Result<Sha256> sha256_begin();

// Feeds the next bytes.
Status sha256_update(Sha256& hash, std::string_view bytes);

// The digest of everything fed, as 64 lower-case hex digits.
Result<std::string> sha256_finish(Sha256& hash);

// The SHA-256 of the whole file open on `fd`, read by position from its start.
Result<std::string> sha256_of_file(int fd);

}  // namespace tollmark
