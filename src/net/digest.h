// The release's digest of its asset: read from the form the release gives
// it in, and held against the digest of the bytes that arrived.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace tollmark {

// The hex digits of a "sha256:<64 hex digits>" digest, in lower case; none
// for any other form (another algorithm, the wrong length, not hex).
std::optional<std::string> parse_sha256_digest(std::string_view digest);

// Fails with "the download does not match the release's sha256 digest",
// both digests as causes, unless `received` is `expected`.
Status check_sha256(const std::string& expected, const std::string& received);

}  // namespace tollmark
