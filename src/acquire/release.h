// Finding the latest release of the world database and its first asset.
#pragma once

#include <string>
#include <string_view>

#include "acquire/http.h"
#include "util/error.h"

namespace tollmark {

inline constexpr std::string_view RELEASE_REPOSITORY = "ACEmulator/ACE-World-16PY-Patches";
// Base address of the GitHub REST API (scheme and host, no trailing slash).
inline constexpr std::string_view RELEASE_API_BASE = "https://api.github.com";

// The asset to download: its address and its plain file name.
struct ReleaseAsset {
  std::string browser_download_url;
  std::string name;
};

// The client built for the lookup, handed on to the download.
struct LatestRelease {
  HttpClient client;
  ReleaseAsset asset;
};

// The address of the latest-release document on the API at `api_base`.
std::string latest_release_url(std::string_view api_base = RELEASE_API_BASE);

// Picks the first asset of a release document (a JSON text); fails with
// "error decoding response body", "No download URL found" or
// "No file name found".
Result<ReleaseAsset> select_release_asset(std::string_view document);

// Looks up the latest release on the API at `api_base` with a client built
// from `http`, and picks its first asset.
Result<LatestRelease> fetch_latest_release(const HttpSettings& http = {},
                                           std::string_view api_base = RELEASE_API_BASE);

}  // namespace tollmark
