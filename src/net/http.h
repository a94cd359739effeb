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

// What the final response's head says that the stages use.
struct ResponseHead {
  int status = 0;
  // The declared body length; none when it declares none or is chunked.
  std::optional<uint64_t> content_length;
  // GitHub's X-RateLimit-Remaining and X-RateLimit-Reset (Unix seconds);
  // empty when absent.
  std::string rate_limit_remaining;
  std::string rate_limit_reset;
};

// What a GET does with the final response (the one after the redirects).
struct ResponseHandlers {
  // Called once when the final response's headers end; an error stops the
  // transfer and becomes the request's error.
  std::function<Status(const ResponseHead& head)> on_headers;
  // Called with each piece of the body, in order; an error stops the transfer
  // and becomes the request's error.
  std::function<Status(std::string_view bytes)> on_body;
};

// Sends a GET to `url` and streams the final response to `handlers`. Fails
// with "error sending request for url (URL)" before the final response's
// headers have ended, "error reading response body" after, each with the
// client's reason as cause; or with the first error of a handler.
//
// With a `bearer_token`, the request carries "Authorization: Bearer TOKEN" to
// the host and port of `url` only (libcurl drops it on a redirect elsewhere);
// the header is gone again when the call returns, and the token never
// appears in the client's trace.
Status http_get(HttpClient& client, const std::string& url, const ResponseHandlers& handlers,
                const std::string& bearer_token = {});

}  // namespace tollmark
