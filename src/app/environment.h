// The names of the environment variables the program reads. Only the
// program's settings (app/settings) reads them; stages are given values,
// and the name of a variable where one of their messages names it.
#pragma once

#include <string_view>

namespace tollmark {

// Log filter, spdlog level syntax.
inline constexpr std::string_view LOG_ENV = "TOLLMARK_LOG";
// Set to anything but "0": error reports end with a stack backtrace.
inline constexpr std::string_view BACKTRACE_ENV = "TOLLMARK_BACKTRACE";
// Set to anything but "0": every insert line goes through the regular
// expressions instead of the hand-written matchers.
inline constexpr std::string_view FORCE_REGEX_ENV = "TOLLMARK_FORCE_REGEX";
// The longest line of a dump, in bytes.
inline constexpr std::string_view MAX_LINE_ENV = "TOLLMARK_MAX_LINE";
// Base address of the GitHub REST API, for mirrors and tests.
inline constexpr std::string_view API_BASE_ENV = "TOLLMARK_API_BASE";
// The tag of the release to look up instead of the latest one.
inline constexpr std::string_view RELEASE_ENV = "TOLLMARK_RELEASE";
// Where a run that succeeds writes its manifest (output/manifest.h).
inline constexpr std::string_view MANIFEST_ENV = "TOLLMARK_MANIFEST";
// The HTTP client's stall bound, in whole seconds.
inline constexpr std::string_view HTTP_TIMEOUT_ENV = "TOLLMARK_HTTP_TIMEOUT";
// A GitHub token for the release lookup, as the gh tool names it; the
// second is read when the first is unset or empty.
inline constexpr std::string_view TOKEN_ENV = "GH_TOKEN";
inline constexpr std::string_view FALLBACK_TOKEN_ENV = "GITHUB_TOKEN";
// The trusted CA file and directory, as OpenSSL names them.
inline constexpr std::string_view CA_FILE_ENV = "SSL_CERT_FILE";
inline constexpr std::string_view CA_DIR_ENV = "SSL_CERT_DIR";
// The terminal's conventions: set and not empty, no colour (no-color.org);
// "dumb", a terminal that takes no escape sequence at all.
inline constexpr std::string_view NO_COLOR_ENV = "NO_COLOR";
inline constexpr std::string_view TERM_ENV = "TERM";

// The proxies libcurl reads by itself; read here only for the passwords
// they may hold, which are never shown.
inline constexpr std::string_view PROXY_ENV[] = {
    "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
};

// Every variable above, in the order the README's table lists them. (The
// proxy variables are read by libcurl itself.)
inline constexpr std::string_view ENVIRONMENT[] = {
    LOG_ENV,      BACKTRACE_ENV, FORCE_REGEX_ENV,  API_BASE_ENV, RELEASE_ENV,
    MANIFEST_ENV, MAX_LINE_ENV,  HTTP_TIMEOUT_ENV, TOKEN_ENV,    FALLBACK_TOKEN_ENV,
    CA_FILE_ENV,  CA_DIR_ENV,    NO_COLOR_ENV,     TERM_ENV,
};

}  // namespace tollmark
