// The run's one HTTP client: a configured libcurl handle and blocking GET
// requests that stream the final response to the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace tollmark {

// User agent sent with every request.
inline constexpr const char* USER_AGENT = "quellmoor-tools";
// Redirect hops followed before a request fails (libcurl's default is none).
inline constexpr long MAX_REDIRECTS = 10;
// Bytes handed to the body handler at most at a time.
inline constexpr long TRANSFER_BUFFER_SIZE = 8192;
// Longest wait for the connection, the response or the next body bytes.
inline constexpr std::chrono::seconds DEFAULT_STALL_TIMEOUT{30};

// What the environment sets for the client.
struct HttpSettings {
  std::chrono::seconds stall_timeout = DEFAULT_STALL_TIMEOUT;
  // Trusted CA file (PEM) and directory of hashed certificates; empty: the
  // system's trust store.
  std::string ca_file;
  std::string ca_dir;
};

// Frees a libcurl easy handle (declared here so curl.h stays out of headers).
struct CurlHandleCleanup {
  void operator()(void* handle) const;
};

// A blocking HTTPS client with the tool's user agent; move-only, it owns its
// libcurl handle so that connections are reused from lookup to download.
struct HttpClient {
  std::unique_ptr<void, CurlHandleCleanup> handle;
  std::chrono::seconds stall_timeout = DEFAULT_STALL_TIMEOUT;
};

// Builds the client; fails with "error building HTTP client" and the reason.
Result<HttpClient> build_http_client(const HttpSettings& settings = {});

// What a GET does with the final response (the one after the redirects).
struct ResponseHandlers {
  // Called once when the final response's headers end, with its declared body
  // length (none when it declares none or is chunked); an error stops the
  // transfer and becomes the request's error.
  std::function<Status(std::optional<uint64_t> content_length)> on_headers;
  // Called with each piece of the body, in order; an error stops the transfer
  // and becomes the request's error.
  std::function<Status(std::string_view bytes)> on_body;
};

// Sends a GET to `url` and streams the final response to `handlers`. Fails
// with "error sending request for url (URL)" before the final response's
// headers have ended, "error reading response body" after, each with the
// client's reason as cause; or with the first error of a handler.
Status http_get(HttpClient& client, const std::string& url, const ResponseHandlers& handlers);

}  // namespace tollmark
