/*
 * Finds a release through the API and picks the file to download from it. look_up_release builds
 * the client, sends one GET to the address from release_url and collects the body under the size
 * limit, then parses it and takes the first asset. Failures from the request onwards pass through
 * one helper that adds the server's status, message and rate limit as causes. On success the
 * client travels on inside the Release, next to the asset and the release's own details.
 * select_release_asset makes the same choice from a document already in memory.
 */
#include "net/release_lookup.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>

#include "console/print.h"
#include "console/redact.h"
#include "console/text.h"
#include "files/outside_names.h"
#include "net/digest.h"

namespace tollmark {

namespace {

constexpr const char* NO_URL = "No download URL found";
constexpr const char* NO_NAME = "No file name found";
// 9999-12-31 23:59:59 UTC: the last second the report's date format shows.
constexpr int64_t LAST_RESET = 253'402'300'799;

// Looks at the address before the name, so a document without assets, such as an API error, gives
// NO_URL. A name that is_plain_file_name refuses counts as missing. The digest is optional and
// goes on both parsed and as the document gave it.
Result<ReleaseAsset> first_asset(const ReleaseDocument& document) {
  if (!document.browser_download_url) return Error(NO_URL);
  if (!document.name || !is_plain_file_name(*document.name)) return Error(NO_NAME);
  std::optional<std::string> sha256;
  if (document.digest) sha256 = parse_sha256_digest(*document.digest);
  return ReleaseAsset{*document.browser_download_url, *document.name, std::move(sha256),
                      document.size, document.digest};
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
  // For an unlisted code such as 418 the caller shows the bare number.
  return "";
}

// "2026-12-15 11:00:00" for Unix seconds `when`, in UTC.
std::string utc_time(int64_t when) {
  using namespace std::chrono;
  const sys_seconds time{seconds{when}};
  // Splits the time into a whole day and the rest: 90,061 seconds are day 1 and 01:01:01, which
  // prints as "1970-01-02 01:01:01".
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

std::vector<std::string> lookup_failure_causes(const ResponseHead& head,
                                               const std::optional<std::string>& message,
                                               int64_t now) {
  // Grows into "403 Forbidden: MESSAGE"; the phrase and the message are each left out when there
  // is none. The message is the server's text, so it is escaped.
  std::string status = std::to_string(head.status);
  if (const std::string_view phrase = reason_phrase(head.status); !phrase.empty()) {
    status += " " + std::string(phrase);
  }
  if (message) status += ": " + escape_control(*message);
  std::vector<std::string> causes{status};

  int64_t reset = 0;
  const std::string& reset_text = head.rate_limit_reset;
  // from_chars stops at the first character that is no digit, so the condition below also asks
  // that it reached the end: "12x" adds no cause, and neither does a number too large for 64 bits.
  const auto [end, ec] =
      std::from_chars(reset_text.data(), reset_text.data() + reset_text.size(), reset);
  // The reset time is the server's word: a time the date cannot show, or
  // one that would overflow the arithmetic, is left out.
  if (head.rate_limit_remaining == "0" && !reset_text.empty() && ec == std::errc() &&
      end == reset_text.data() + reset_text.size() && reset >= 0 && reset <= LAST_RESET &&
      now >= 0 && now <= LAST_RESET) {
    // Rounded up, so that the wait is not understated: 61 seconds left give 120 / 60 = 2 minutes,
    // and 1 second gives 1. A reset that has passed gives 0.
    const int64_t minutes = reset > now ? (reset - now + 59) / 60 : 0;
    causes.push_back("the API rate limit resets at " + utc_time(reset) + " UTC, in " +
                     std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes"));
  }
  return causes;
}

std::string release_summary(const ReleaseInfo& info, const ReleaseAsset& asset) {
  // Redacted whole, so that a cut never leaves part of a secret.
  const auto text = [](const std::optional<std::string>& value) -> std::string {
    if (!value) return "none";
    // Shortened before escaping, so that the cut cannot fall inside an escape sequence. The quotes
    // tell a value that reads "none" from a missing one.
    return "\"" + escape_control(shortened(redact(*value))) + "\"";
  };
  const auto number = [](const std::optional<uint64_t>& value) {
    return value ? std::to_string(*value) : std::string("none");
  };
  return "release tag " + text(info.tag_name) + ", name " + text(info.name) + ", id " +
         number(info.id) + ", published_at " + text(info.published_at) + "; asset " +
         text(asset.name) + ", size " + number(asset.size) + ", digest " + text(asset.digest);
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
    // Unsigned, so that bytes from 0x80 up give valid indexes into HEX: "/" (0x2F) becomes "%2F",
    // and 0xC3 becomes "%C3".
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
  Result<ReleaseDocument> parsed = parse_release_document(document);
  if (!parsed) return parsed.error();
  return first_asset(*parsed);
}

Result<Release> look_up_release(const HttpSettings& http, std::string_view api_base,
                                const std::string& token, std::string_view tag) {
  const std::string which = tag.empty() ? "latest release" : "release " + escape_control(tag);
  print_stderr("Looking up " + which + " from " + std::string(RELEASE_REPOSITORY) + "...\n");
  Result<HttpClient> client = build_http_client(http);
  if (!client) return client.error();

  // The handlers below fill these two through references while http_get runs, so both must be
  // declared before it and outlive it.
  DocumentBody body;
  ResponseHead head;
  const auto too_large = [] {
    return Error("the release document is larger than the limit of " +
                 std::to_string(MAX_RELEASE_DOCUMENT) + " bytes (16 MiB)");
  };
  const ResponseHandlers handlers{
      // The status is not looked at: an error's JSON body says "no assets".
      .on_headers = [&head, &too_large](const ResponseHead& final_head) -> Status {
        head = final_head;
        // Refuses a body declared too long before any of it is stored; one that declares no length
        // is stopped in on_body.
        if (head.content_length && *head.content_length > MAX_RELEASE_DOCUMENT) return too_large();
        return {};
      },
      // Never more than the limit in memory, whatever the length declared.
      .on_body = [&body, &too_large](std::string_view bytes) -> Status {
        if (!body.append(bytes)) return too_large();
        return {};
      },
  };
  // An answer with an error status says what happened in its status and
  // "message", whatever else went wrong with it.
  const auto with_status = [&head](Error error, const std::optional<std::string>& message) {
    // Status 0 means that no final headers arrived, so there is nothing to add. Codes such as 304
    // count as failures too. For a 404 with the message "Not Found", the list gains "404 Not
    // Found: Not Found" behind the causes already there.
    if (head.status != 0 && (head.status < 200 || head.status > 299)) {
      const auto now = std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch());
      for (std::string& cause : lookup_failure_causes(head, message, now.count())) {
        error.causes.push_back(std::move(cause));
      }
    }
    return error;
  };
  Status got = http_get(*client, release_url(api_base, tag), handlers, token);
  // Parsed even when the request failed, because the body received so far may still hold the API's
  // message. If nothing arrived the parse fails as well, but its error is dropped: the request's
  // own is returned first.
  Result<ReleaseDocument> document = parse_release_document(std::move(body));
  const std::optional<std::string> message =
      document ? document->message : std::optional<std::string>();
  if (!got) return with_status(std::move(got.error()), message);
  if (!document) return with_status(std::move(document.error()), message);
  // Reached only with a complete, well-formed document, so an error here means that it names no
  // usable file.
  Result<ReleaseAsset> asset = first_asset(*document);
  if (!asset) return with_status(std::move(asset.error()), message);
  const ReleaseInfo info{document->tag_name, document->release_name, document->id,
                         document->published_at};
  // The client is moved out rather than destroyed, which keeps its open connections for the
  // download.
  return Release{std::move(*client), std::move(*asset), info};
}

}  // namespace tollmark
