/*
 * Reduces a release's digest to bare lower-case hex, the form the exact string comparison in
 * check_sha256 needs on both sides.
 */
#include "net/digest.h"

namespace tollmark {

std::optional<std::string> parse_sha256_digest(std::string_view digest) {
  constexpr std::string_view PREFIX = "sha256:";
  // Exactly 7 + 64 = 71 characters pass; the prefix is case-sensitive.
  if (digest.size() != PREFIX.size() + 64 || !digest.starts_with(PREFIX)) return std::nullopt;
  std::string hex(digest.substr(PREFIX.size()));
  for (char& c : hex) {
    // Folded first, so the check below needs only lower-case ranges.
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return hex;
}

Status check_sha256(const std::string& expected, const std::string& received) {
  if (received == expected) return {};
  return Error("the download does not match the release's sha256 digest",
               {"expected sha256:" + expected, "received sha256:" + received});
}

}  // namespace tollmark
