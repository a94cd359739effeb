// Downloading the release asset into the current directory.
#pragma once

#include <filesystem>

#include "acquire/http.h"
#include "acquire/release.h"
#include "util/error.h"

namespace tollmark {

// Streams the asset into the current directory under its name, with a
// progress bar; returns the absolute path written. Consumes the client.
Result<std::filesystem::path> download_asset(HttpClient client,
                                             const ReleaseAsset& asset);

}  // namespace tollmark
