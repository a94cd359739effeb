#include "net/http.h"

#include <curl/curl.h>
#include <spdlog/spdlog.h>

#include <charconv>

#include "console/redact.h"
#include "console/text.h"
#include "platform/library.h"
#include "platform/os_error.h"

namespace tollmark {

namespace {

using Clock = std::chrono::steady_clock;

// The state of one request, shared with libcurl's callbacks.
struct Transfer {
  const ResponseHandlers* handlers = nullptr;
  std::chrono::seconds stall_timeout{};
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_dlnow = 0;
  bool stalled = false;
  // The response whose headers are arriving.
  ResponseHead head;
  bool saw_location = false;
  std::string location;
  // Set for a request that starts over HTTPS: its redirects stay on HTTPS.
  bool https_only = false;
  // The Location of a redirect that would have left HTTPS.
  std::optional<std::string> refused_redirect;
  bool chunked = false;
  // Set once the final response's headers have ended.
  bool final_response = false;
  std::optional<Error> handler_error;
  bool out_of_memory = false;  // an allocation failed in a callback
  char error_buffer[CURL_ERROR_SIZE] = {};
};

std::string_view trim(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  const size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// The value of header line `line` when its name is `name`, ignoring case.
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':' ||
      !ascii_iequals(line.substr(0, name.size()), name)) {
    return std::nullopt;
  }
  return trim(line.substr(name.size() + 1));
}

std::optional<uint64_t> parse_number(std::string_view text) {
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Whether `url` starts with "https:" in any case.
bool is_https(std::string_view url) {
  return url.size() >= 6 && ascii_iequals(url.substr(0, 6), "https:");
}

// The scheme that `location` names, lower case; empty for a relative
// reference, which keeps the scheme it is resolved against.
std::string location_scheme(std::string_view location) {
  std::string scheme;
  for (const char c : location) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (c == ':') return scheme;
    if (!letter &&
        (scheme.empty() || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) {
      return {};
    }
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  }
  return {};
}

// The code of a status line such as "HTTP/1.1 302 Found" or "HTTP/2 200".
int parse_status(std::string_view line) {
  const size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  return static_cast<int>(parse_number(line.substr(space + 1, 3)).value_or(0));
}

// Tracks each response's headers and, when they end, decides whether it is
// the final response: a 3xx with a Location is a hop libcurl follows (so is an
// interim 1xx), anything else is final and goes to the handlers.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  const std::string_view line(data, length);
  transfer.last_activity = Clock::now();
  // Trailers of a chunked body arrive here too; they change nothing.
  if (transfer.final_response) return length;

  if (line.rfind("HTTP/", 0) == 0) {
    transfer.head = ResponseHead{};
    transfer.head.status = parse_status(line);
    transfer.saw_location = false;
    transfer.location.clear();
    transfer.chunked = false;
  } else if (auto location = header_value(line, "location")) {
    transfer.saw_location = !location->empty();
    transfer.location = *location;
  } else if (auto declared = header_value(line, "content-length")) {
    transfer.head.content_length = parse_number(*declared);
  } else if (auto remaining = header_value(line, "x-ratelimit-remaining")) {
    transfer.head.rate_limit_remaining = *remaining;
  } else if (auto reset = header_value(line, "x-ratelimit-reset")) {
    transfer.head.rate_limit_reset = *reset;
  } else if (auto encoding = header_value(line, "transfer-encoding")) {
    // A chunked body has no declared length, whatever Content-Length says;
    // libcurl reads it that way too.
    transfer.chunked = encoding->find("chunked") != std::string_view::npos;
  } else if (trim(line).empty()) {
    const int status = transfer.head.status;
    const bool hop =
        (status >= 300 && status < 400 && transfer.saw_location) || (status >= 100 && status < 200);
    if (hop && status >= 300 && transfer.https_only) {
      const std::string scheme = location_scheme(transfer.location);
      if (!scheme.empty() && scheme != "https") {
        transfer.refused_redirect = transfer.location;
        return 0;  // stops the transfer before the hop
      }
    }
    if (!hop) {
      transfer.final_response = true;
      if (transfer.chunked) transfer.head.content_length.reset();
      if (Status s = transfer.handlers->on_headers(transfer.head); !s) {
        transfer.handler_error = std::move(s.error());
        return 0;  // stops the transfer
      }
    }
  }
  return length;
}

size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  transfer.last_activity = Clock::now();
  // libcurl drops the bodies of the hops it follows; anything else before the
  // final headers is not ours to keep either.
  if (!transfer.final_response) return length;
  if (Status s = transfer.handlers->on_body(std::string_view(data, length)); !s) {
    transfer.handler_error = std::move(s.error());
    return 0;  // stops the transfer
  }
  return length;
}

// No exception may cross libcurl: a failed allocation in a callback stops
// the transfer as a handler's error does.
size_t on_header_line_guarded(char* data, size_t size, size_t count, void* user) {
  try {
    return on_header_line(data, size, count, user);
  } catch (const std::bad_alloc&) {
    static_cast<Transfer*>(user)->out_of_memory = true;
    return 0;
  }
}

size_t on_body_bytes_guarded(char* data, size_t size, size_t count, void* user) {
  try {
    return on_body_bytes(data, size, count, user);
  } catch (const std::bad_alloc&) {
    static_cast<Transfer*>(user)->out_of_memory = true;
    return 0;
  }
}

// libcurl's own time-outs either cover the whole transfer or average the
// speed over a window, so a stall could run past the bound; this aborts as
// soon as nothing has arrived for the bound, whatever the phase.
int on_progress(void* user, curl_off_t /*dltotal*/, curl_off_t dlnow, curl_off_t /*ultotal*/,
                curl_off_t /*ulnow*/) {
  auto& transfer = *static_cast<Transfer*>(user);
  const Clock::time_point now = Clock::now();
  if (dlnow != transfer.last_dlnow) {
    transfer.last_dlnow = dlnow;
    transfer.last_activity = now;
  }
  if (now - transfer.last_activity >= transfer.stall_timeout) {
    transfer.stalled = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

int on_debug(CURL* /*handle*/, curl_infotype type, char* data, size_t size, void* user) {
  const char* prefix = nullptr;
  switch (type) {
    case CURLINFO_TEXT:
      prefix = "* ";
      break;
    case CURLINFO_HEADER_IN:
      prefix = "< ";
      break;
    case CURLINFO_HEADER_OUT:
      prefix = "> ";
      break;
    default:
      return 0;  // body and TLS bytes are not worth a log record
  }
  // A record a line, redacted, and inert on a terminal: headers and the
  // client's words about them hold whatever the server or the environment
  // put there.
  const auto* token = static_cast<const std::string*>(user);
  std::string_view text(data, size);
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    // The request's token is hidden even when the run's secrets are not set.
    std::string shown = redact(line);
    if (token != nullptr && !token->empty()) shown = redact(shown, std::span(token, 1));
    spdlog::debug("{}{}", prefix, escape_control(shown));
  }
  return 0;
}

// A trace record that cannot be made for want of memory is dropped.
int on_debug_guarded(CURL* handle, curl_infotype type, char* data, size_t size, void* user) {
  try {
    return on_debug(handle, type, data, size, user);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

Error build_error(std::string reason) {
  return Error("error building HTTP client", {std::move(reason)});
}

// The libcurl build the headers describe (the OpenSSL flavour on Debian).
constexpr const char* CURL_LIBRARY = "libcurl.so.4";

// The libcurl functions the client calls; the library is loaded when the
// first client is built (see platform/library.h).
struct CurlApi {
  decltype(curl_easy_init)* easy_init = nullptr;
  decltype(curl_easy_setopt)* easy_setopt = nullptr;
  decltype(curl_easy_perform)* easy_perform = nullptr;
  decltype(curl_easy_cleanup)* easy_cleanup = nullptr;
  decltype(curl_easy_strerror)* easy_strerror = nullptr;
  decltype(curl_slist_append)* slist_append = nullptr;
  decltype(curl_slist_free_all)* slist_free_all = nullptr;
};

// The loaded library (it stays loaded), or why it could not be.
Result<const CurlApi*> load_curl() {
  static const Result<CurlApi> api =
      load_api<CurlApi>(CURL_LIBRARY, std::pair{&CurlApi::easy_init, "curl_easy_init"},
                        std::pair{&CurlApi::easy_setopt, "curl_easy_setopt"},
                        std::pair{&CurlApi::easy_perform, "curl_easy_perform"},
                        std::pair{&CurlApi::easy_cleanup, "curl_easy_cleanup"},
                        std::pair{&CurlApi::easy_strerror, "curl_easy_strerror"},
                        std::pair{&CurlApi::slist_append, "curl_slist_append"},
                        std::pair{&CurlApi::slist_free_all, "curl_slist_free_all"});
  if (!api.ok()) return api.error();
  return &api.value();
}

}  // namespace

void CurlHandleCleanup::operator()(void* handle) const {
  // A handle exists only once the library has loaded.
  (*load_curl())->easy_cleanup(handle);
}

Result<HttpClient> build_http_client(const HttpSettings& settings) {
  Result<const CurlApi*> api = load_curl();
  if (!api) return build_error(api.error().message);
  const CurlApi& curl_lib = **api;
  HttpClient client{std::unique_ptr<void, CurlHandleCleanup>(curl_lib.easy_init()),
                    settings.stall_timeout};
  CURL* curl = client.handle.get();
  if (curl == nullptr) return build_error("libcurl could not create a handle");

  const auto set = [&](CURLoption option, auto value) {
    return curl_lib.easy_setopt(curl, option, value);
  };
  CURLcode code = CURLE_OK;
  const auto check = [&](CURLcode result) {
    if (code == CURLE_OK) code = result;
  };
  check(set(CURLOPT_USERAGENT, USER_AGENT));
  check(set(CURLOPT_FOLLOWLOCATION, 1L));
  check(set(CURLOPT_MAXREDIRS, MAX_REDIRECTS));
  // Addresses come from the release document; only the web is fetched.
  check(set(CURLOPT_PROTOCOLS_STR, "http,https"));
  check(set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  check(set(CURLOPT_SSL_VERIFYPEER, 1L));
  check(set(CURLOPT_SSL_VERIFYHOST, 2L));
  // libcurl does not read OpenSSL's variables itself.
  if (!settings.ca_file.empty()) check(set(CURLOPT_CAINFO, settings.ca_file.c_str()));
  if (!settings.ca_dir.empty()) {
    check(set(CURLOPT_CAPATH, settings.ca_dir.c_str()));
    // The directory instead of the system's certificates: libcurl would
    // still trust its own bundle file beside it.
    if (settings.ca_file.empty()) check(set(CURLOPT_CAINFO, static_cast<const char*>(nullptr)));
  }
  check(set(CURLOPT_BUFFERSIZE, TRANSFER_BUFFER_SIZE));
  // A proxy's CONNECT answer would otherwise pass for the final response.
  check(set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  check(set(CURLOPT_NOPROGRESS, 0L));
  // libcurl's own bounds as well as the progress callback's: some releases
  // do not call it while a connection or its TLS handshake is under way, and
  // without a bound of its own libcurl waits 300 s there. A body slower than
  // a byte a second over the bound is as good as stalled.
  const long stall_seconds = static_cast<long>(settings.stall_timeout.count());
  check(set(CURLOPT_CONNECTTIMEOUT, stall_seconds));
  check(set(CURLOPT_LOW_SPEED_LIMIT, 1L));
  check(set(CURLOPT_LOW_SPEED_TIME, stall_seconds));
  check(set(CURLOPT_HEADERFUNCTION, on_header_line_guarded));
  check(set(CURLOPT_WRITEFUNCTION, on_body_bytes_guarded));
  check(set(CURLOPT_XFERINFOFUNCTION, on_progress));
  if (spdlog::should_log(spdlog::level::debug)) {
    check(set(CURLOPT_DEBUGFUNCTION, on_debug_guarded));
    check(set(CURLOPT_VERBOSE, 1L));
  }
  if (code != CURLE_OK) return build_error(curl_lib.easy_strerror(code));
  return client;
}

Status http_get(HttpClient& client, const std::string& url, const ResponseHandlers& handlers,
                const std::string& bearer_token) {
  // A client exists only once the library has loaded.
  const CurlApi& curl_lib = **load_curl();
  CURL* curl = client.handle.get();
  Transfer transfer;
  transfer.handlers = &handlers;
  transfer.stall_timeout = client.stall_timeout;
  transfer.https_only = is_https(url);
  curl_lib.easy_setopt(curl, CURLOPT_URL, url.c_str());
  // A request that starts over HTTPS is never downgraded by a redirect;
  // libcurl holds to this too, should a hop escape the check above.
  curl_lib.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR,
                       transfer.https_only ? "https" : "http,https");
  curl_lib.easy_setopt(curl, CURLOPT_ERRORBUFFER, transfer.error_buffer);
  curl_lib.easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_lib.easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_lib.easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_lib.easy_setopt(curl, CURLOPT_DEBUGDATA, &bearer_token);
  // libcurl sends a header set this way only to the host and port of the
  // first request, not across a redirect elsewhere.
  struct curl_slist* headers = nullptr;
  if (!bearer_token.empty()) {
    const std::string authorization = "Authorization: Bearer " + bearer_token;
    headers = curl_lib.slist_append(nullptr, authorization.c_str());
    if (headers == nullptr) return Error("error building HTTP client", {"out of memory"});
    curl_lib.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  }
  const CURLcode code = curl_lib.easy_perform(curl);
  // The buffer, the headers and the callbacks' state live only for this
  // call: the handle's next request (the download) carries no token.
  curl_lib.easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  if (headers != nullptr) curl_lib.slist_free_all(headers);
  curl_lib.easy_setopt(curl, CURLOPT_DEBUGDATA, nullptr);
  curl_lib.easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_lib.easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
  curl_lib.easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
  curl_lib.easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);

  if (transfer.out_of_memory) return os_error(ENOMEM);
  if (transfer.handler_error) return std::move(*transfer.handler_error);
  if (code == CURLE_OK && transfer.final_response) return {};

  std::string reason;
  if (transfer.refused_redirect) {
    reason = "refused a redirect from HTTPS to " + escape_control(*transfer.refused_redirect) +
             ": an address that starts over HTTPS is followed over HTTPS only";
  } else if (transfer.stalled || code == CURLE_OPERATION_TIMEDOUT) {
    // Whichever bound ran out first, the same words.
    reason = "operation timed out: no data received for " +
             std::to_string(client.stall_timeout.count()) + " s";
  } else if (code == CURLE_OK) {
    // Cannot happen with libcurl following every hop; never a silent success.
    reason = "no final response";
  } else if (transfer.error_buffer[0] != '\0') {
    // libcurl's words may quote the address or what the server sent.
    reason = escape_control(transfer.error_buffer);
  } else {
    reason = curl_lib.easy_strerror(code);
  }
  if (transfer.final_response) {
    return Error("error reading response body", {std::move(reason)});
  }
  // The download address comes from the release document.
  return Error("error sending request for url (" + escape_control(url) + ")", {std::move(reason)});
}

}  // namespace tollmark
