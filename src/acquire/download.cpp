#include "acquire/download.h"

#include "util/io.h"

namespace tollmark {

Result<std::filesystem::path> download_asset(HttpClient /*client*/,
                                             const ReleaseAsset& asset) {
  print_stderr("Downloading " + asset.name + "...\n");
  return Error("downloading is not available in this build");
}

}  // namespace tollmark
