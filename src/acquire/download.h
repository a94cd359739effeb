// Downloading the release asset into the current directory.
#pragma once

#include <span>

#include "acquire/http.h"
#include "acquire/release.h"
#include "util/error.h"
#include "util/io.h"
#include "util/progress.h"
#include "util/staged_file.h"

namespace tollmark {

inline constexpr std::string_view ARCHIVE_ROLE = "the downloaded archive";

// Streams the asset into the current directory under its name, with a
// progress bar; the file takes the name only once the whole declared body
// has arrived (a link at the name is replaced, not written through). Fails
// before writing when the name is the same file as one of `outputs`.
// Returns the absolute path, still open; without `name_now` the archive has
// not taken its name yet (name_written_file gives it). Consumes the client.
// The bar is shown as `bars` says.
Result<WrittenFile> download_asset(HttpClient client, const ReleaseAsset& asset, BarStyle bars,
                                   std::span<const NamedPath> outputs = {}, bool name_now = true);

}  // namespace tollmark
