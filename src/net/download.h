// Downloading the release asset into the current directory.
#pragma once

#include <string>
#include <string_view>

#include "console/progress.h"
#include "files/run_files.h"
#include "files/staged_file.h"
#include "net/http.h"
#include "net/release_lookup.h"
#include "util/error.h"

namespace tollmark {

inline constexpr std::string_view ARCHIVE_ROLE = "the downloaded archive";

// The download's progress bar.
inline constexpr std::string_view DOWNLOAD_BAR_TEMPLATE =
    "{spinner:.green} [{elapsed_precise}] [{wide_bar:.cyan/blue}] "
    "{bytes}/{total_bytes} ({eta})";

// Streams the asset into the current directory under its name, with a
// progress bar; the file takes the name only once the whole declared body
// has arrived (a link at the name is replaced, not written through). Fails
// before writing when the name is the same file as one of the outputs in
// `files`.
// Returns the absolute path, still open; without `name_now` the archive has
// not taken its name yet (name_written_file gives it). Consumes the client.
// The bar is shown as `bars` says. With `sha256`, the archive's SHA-256 is
// set there: of the bytes that arrived, or of a kept archive as it was read
// to be checked, even when the release gives no digest.
Result<WrittenFile> download_asset(HttpClient client, const ReleaseAsset& asset, BarStyle bars,
                                   const RunFiles& files = {}, bool name_now = true,
                                   std::string* sha256 = nullptr);

}  // namespace tollmark
