// Looking up a release of the world database, the latest or one pinned by
// its tag, and picking its first asset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http.h"
#include "net/release_document.h"
#include "util/error.h"

namespace tollmark {

inline constexpr std::string_view RELEASE_REPOSITORY = "ACEmulator/ACE-World-16PY-Patches";
// Base address of the GitHub REST API (scheme and host, no trailing slash).
inline constexpr std::string_view RELEASE_API_BASE = "https://api.github.com";

// The asset to download: its address and its plain file name, and what the
// release says of its bytes when it says it.
struct ReleaseAsset {
  std::string browser_download_url;
  std::string name;
  // The "digest" member when it is "sha256:" and 64 hex digits: those
  // digits, in lower case.
  std::optional<std::string> sha256;
  // The "size" member when it is a whole number.
  std::optional<uint64_t> size;
  // The "digest" member as the release gives it, when it is a string.
  std::optional<std::string> digest;
};

// What the release says of itself, as far as it says it: the record of
// where the data came from.
struct ReleaseInfo {
  std::optional<std::string> tag_name;
  std::optional<std::string> name;
  std::optional<uint64_t> id;
  std::optional<std::string> published_at;
};

// A release found: its first asset, what it says of itself, and the client
// built for the lookup, handed on to the download.
struct Release {
  HttpClient client;
  ReleaseAsset asset;
  ReleaseInfo info;
};

// The address of the release document on the API at `api_base`: the latest
// release's, or with `tag`, that release's (the tag percent-encoded as one
// path segment).
std::string release_url(std::string_view api_base = RELEASE_API_BASE, std::string_view tag = {});

// Picks the first asset of a release document (a JSON text); fails with
// "error decoding response body", the nesting limit's message (see
// parse_release_document), "No download URL found" or "No file name found".
Result<ReleaseAsset> select_release_asset(std::string_view document);

// Looks up the latest release (with `tag`, the release of that tag) on the
// API at `api_base` with a client built from `http`, sending `token` (if any)
// to the API alone, and picks its first asset. A document longer than
// MAX_RELEASE_DOCUMENT fails the lookup. When the answer was not a 2xx one
// and the lookup fails, the error gets the status, its reason and the API's
// "message" as a cause, and when the rate limit is spent, when it resets.
Result<Release> look_up_release(const HttpSettings& http = {},
                                std::string_view api_base = RELEASE_API_BASE,
                                const std::string& token = {}, std::string_view tag = {});

// The text that names a release in the log: `release tag "v1", name "World",
// id 42, published_at "2025-01-02T03:04:05Z"; asset "world.zip", size 667,
// digest "sha256:..."`, each value as the release gives it, "none" for one
// it does not; texts redacted, cut to MAX_SHOWN_TEXT and made inert.
std::string release_summary(const ReleaseInfo& info, const ReleaseAsset& asset);

// "403 Forbidden: API rate limit exceeded ..." and, for a spent rate limit,
// "the API rate limit resets at 2026-12-15 11:00:00 UTC, in 23 minutes":
// the causes added to a lookup that failed on a non-2xx answer whose
// document's "message" was `message`, as of `now` (Unix seconds). A reset
// time outside the years 1970 to 9999 is ignored.
std::vector<std::string> lookup_failure_causes(const ResponseHead& head,
                                               const std::optional<std::string>& message,
                                               int64_t now);

}  // namespace tollmark
