// Finding the latest release of the world database and its first asset.
#pragma once

#include <string>
#include <string_view>

#include "acquire/http.h"
#include "util/error.h"

namespace tollmark {

inline constexpr std::string_view RELEASE_REPOSITORY =
    "ACEmulator/ACE-World-16PY-Patches";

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

// Looks up the latest release and picks its first asset.
Result<LatestRelease> fetch_latest_release();

}  // namespace tollmark
