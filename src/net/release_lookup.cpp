#include "net/release_lookup.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "console/print.h"
#include "console/text.h"
#include "files/outside_names.h"
#include "net/digest.h"

namespace tollmark {

namespace {

using nlohmann::json;

constexpr const char* NO_URL = "No download URL found";
constexpr const char* NO_NAME = "No file name found";
// 9999-12-31 23:59:59 UTC: the last second the report's date format shows.
constexpr int64_t LAST_RESET = 253'402'300'799;

// The string member `key` of `object`, or null when `object` is not an
// object, lacks the member or holds something else there.
const std::string* string_member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// The release's digest of the asset when it gives one in a form checked here.
std::optional<std::string> sha256_digest(const json& asset) {
  const std::string* digest = string_member(asset, "digest");
  if (digest == nullptr) return std::nullopt;
  return parse_sha256_digest(*digest);
}

std::optional<uint64_t> size_member(const json& asset) {
  if (!asset.is_object()) return std::nullopt;
  const auto it = asset.find("size");
  if (it == asset.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

// The standard reason phrase of a status code (HTTP/2 sends none), or "".
std::string_view reason_phrase(int status) {
  static constexpr std::pair<int, std::string_view> PHRASES[] = {
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
  };
  for (const auto& [code, phrase] : PHRASES) {
    if (code == status) return phrase;
  }
  return "";
}

// "2026-12-15 11:00:00" for Unix seconds `when`, in UTC.
std::string utc_time(int64_t when) {
  using namespace std::chrono;
  const sys_seconds time{seconds{when}};
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

}  // namespace

std::vector<std::string> lookup_failure_causes(const ResponseHead& head, std::string_view document,
                                               int64_t now) {
  std::string status = std::to_string(head.status);
  if (const std::string_view phrase = reason_phrase(head.status); !phrase.empty()) {
    status += " " + std::string(phrase);
  }
  const json parsed = json::parse(document, nullptr, false);
  if (const std::string* message = string_member(parsed, "message")) {
    status += ": " + escape_control(*message);
  }
  std::vector<std::string> causes{status};

  int64_t reset = 0;
  const std::string& reset_text = head.rate_limit_reset;
  const auto [end, ec] =
      std::from_chars(reset_text.data(), reset_text.data() + reset_text.size(), reset);
  // The reset time is the server's word: a time the date cannot show, or
  // one that would overflow the arithmetic, is left out.
  if (head.rate_limit_remaining == "0" && !reset_text.empty() && ec == std::errc() &&
      end == reset_text.data() + reset_text.size() && reset >= 0 && reset <= LAST_RESET &&
      now >= 0 && now <= LAST_RESET) {
    const int64_t minutes = reset > now ? (reset - now + 59) / 60 : 0;
    causes.push_back("the API rate limit resets at " + utc_time(reset) + " UTC, in " +
                     std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes"));
  }
  return causes;
}

std::string release_url(std::string_view api_base, std::string_view tag) {
  std::string url = std::string(api_base) + "/repos/" + std::string(RELEASE_REPOSITORY);
  if (tag.empty()) return url + "/releases/latest";
  url += "/releases/tags/";
  // Everything but the unreserved characters escaped, "/" included: the tag
  // is one segment. By hand: libcurl's escaping needs the library loaded,
  // and the address is made before the client is.
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (const char c : tag) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                            (c >= 'a' && c <= 'z') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      url += c;
    } else {
      url += '%';
      url += HEX[byte >> 4];
      url += HEX[byte & 0xF];
    }
  }
  return url;
}

Result<ReleaseAsset> select_release_asset(std::string_view document) {
  json release;
  try {
    release = json::parse(document);
  } catch (const json::exception& e) {
    // The parser quotes the body.
    return Error("error decoding response body", {escape_control(e.what())});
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
  if (url == nullptr) return Error(NO_URL);
  const std::string* name = string_member(*asset, "name");
  if (name == nullptr || !is_plain_file_name(*name)) return Error(NO_NAME);
  return ReleaseAsset{*url, *name, sha256_digest(*asset), size_member(*asset)};
}

Result<Release> look_up_release(const HttpSettings& http, std::string_view api_base,
                                const std::string& token, std::string_view tag) {
  const std::string which = tag.empty() ? "latest release" : "release " + std::string(tag);
  print_stderr("Looking up " + which + " from " + std::string(RELEASE_REPOSITORY) + "...\n");
  Result<HttpClient> client = build_http_client(http);
  if (!client) return client.error();

  std::string body;
  ResponseHead head;
  const auto too_large = [] {
    return Error("the release document is larger than the limit of " +
                 std::to_string(MAX_RELEASE_DOCUMENT) + " bytes (16 MiB)");
  };
  const ResponseHandlers handlers{
      // The status is not looked at: an error's JSON body says "no assets".
      .on_headers = [&head, &too_large](const ResponseHead& final_head) -> Status {
        head = final_head;
        if (head.content_length && *head.content_length > MAX_RELEASE_DOCUMENT) return too_large();
        return {};
      },
      // Never more than the limit in memory, whatever the length declared.
      .on_body = [&body, &too_large](std::string_view bytes) -> Status {
        if (bytes.size() > MAX_RELEASE_DOCUMENT - body.size()) return too_large();
        // Grown by doubling from 64 KiB (a real document fits at once) up to
        // the limit exactly: append's own growth, and reserve's for other
        // sizes, would overshoot it up to twice.
        if (bytes.size() > body.capacity() - body.size()) {
          size_t capacity = size_t{64} << 10;
          while (capacity < body.size() + bytes.size()) capacity *= 2;
          body.reserve(std::min<size_t>(capacity, MAX_RELEASE_DOCUMENT));
        }
        body.append(bytes);
        return {};
      },
  };
  // An answer with an error status says what happened in its status and
  // "message", whatever else went wrong with it.
  const auto with_status = [&head, &body](Error error) {
    if (head.status != 0 && (head.status < 200 || head.status > 299)) {
      const auto now = std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch());
      for (std::string& cause : lookup_failure_causes(head, body, now.count())) {
        error.causes.push_back(std::move(cause));
      }
    }
    return error;
  };
  if (Status s = http_get(*client, release_url(api_base, tag), handlers, token); !s) {
    return with_status(std::move(s.error()));
  }

  Result<ReleaseAsset> asset = select_release_asset(body);
  if (!asset) return with_status(std::move(asset.error()));
  return Release{std::move(*client), std::move(*asset)};
}

}  // namespace tollmark
