#include "acquire/release.h"

#include <nlohmann/json.hpp>

#include "util/io.h"

namespace tollmark {

namespace {

using nlohmann::json;

// The string member `key` of `object`, or null when `object` is not an
// object, lacks the member or holds something else there.
const std::string* string_member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// A name that, joined to the current directory, names a file right there.
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

std::string latest_release_url(std::string_view api_base) {
  return std::string(api_base) + "/repos/" + std::string(RELEASE_REPOSITORY) + "/releases/latest";
}

Result<ReleaseAsset> select_release_asset(std::string_view document) {
  json release;
  try {
    release = json::parse(document);
  } catch (const json::exception& e) {
    return Error("error decoding response body", {e.what()});
  }

  static const json NO_ASSET;
  const json* asset = &NO_ASSET;
  if (release.is_object()) {
    const auto assets = release.find("assets");
    if (assets != release.end() && assets->is_array() && !assets->empty()) {
      asset = &assets->front();
    }
  }
  const std::string* url = string_member(*asset, "browser_download_url");
  if (url == nullptr) return Error("No download URL found");
  const std::string* name = string_member(*asset, "name");
  if (name == nullptr || !is_plain_file_name(*name)) return Error("No file name found");
  return ReleaseAsset{*url, *name};
}

Result<LatestRelease> fetch_latest_release(const HttpSettings& http, std::string_view api_base) {
  print_stderr("Looking up latest release from " + std::string(RELEASE_REPOSITORY) + "...\n");
  Result<HttpClient> client = build_http_client(http);
  if (!client) return client.error();

  std::string body;
  const ResponseHandlers handlers{
      // The status is not looked at: an error's JSON body says "no assets".
      .on_headers = [](std::optional<uint64_t>) -> Status { return {}; },
      .on_body = [&body](std::string_view bytes) -> Status {
        body.append(bytes);
        return {};
      },
  };
  if (Status s = http_get(*client, latest_release_url(api_base), handlers); !s) return s.error();

  Result<ReleaseAsset> asset = select_release_asset(body);
  if (!asset) return asset.error();
  return LatestRelease{std::move(*client), std::move(*asset)};
}

}  // namespace tollmark
