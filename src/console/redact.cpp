#include "console/redact.h"

#include <algorithm>
#include <cstdint>

namespace tollmark {

namespace {

constexpr std::string_view HIDDEN = "***";
constexpr std::string_view HIDDEN_HEADER = " [redacted]";

std::vector<std::string>& run_secrets() {
  static std::vector<std::string> secrets;
  return secrets;
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Where `needle` (lower case) first occurs in `text` from `from`, ignoring
// ASCII case.
size_t ifind(std::string_view text, std::string_view needle, size_t from) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && lower(text[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// The value after "authorization:" (which ends "proxy-authorization:"
// too), up to the end of its line, wherever the header is quoted: in a
// trace record or in a server's echo of the request.
std::string hide_header_values(std::string_view text) {
  constexpr std::string_view NAME = "authorization:";
  std::string out;
  size_t at = 0;
  for (size_t hit = ifind(text, NAME, 0); hit != std::string_view::npos;
       hit = ifind(text, NAME, at)) {
    const size_t value = hit + NAME.size();
    out.append(text.substr(at, value - at));
    out.append(HIDDEN_HEADER);
    at = std::min(text.find_first_of("\r\n", value), text.size());
  }
  out.append(text.substr(at));
  return out;
}

bool ends_authority(char c) {
  return c == '/' || c == '?' || c == '#' || c == '@' || c == ' ' || c == '\t' || c == '\r' ||
         c == '\n' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

// "scheme://user:password@host" as "scheme://user:***@host", for every URL.
std::string hide_url_passwords(std::string_view text) {
  std::string out;
  size_t at = 0;
  for (size_t scheme_end = text.find("://"); scheme_end != std::string_view::npos;
       scheme_end = text.find("://", std::max(scheme_end + 3, at))) {
    const size_t start = scheme_end + 3;
    size_t end = start;
    while (end < text.size() && !ends_authority(text[end])) ++end;
    if (end == text.size() || text[end] != '@') continue;
    const size_t colon = text.find(':', start);
    if (colon >= end) continue;
    out.append(text.substr(at, colon + 1 - at));
    out.append(HIDDEN);
    at = end;
  }
  out.append(text.substr(at));
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string base64(std::string_view bytes) {
  constexpr std::string_view DIGITS =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k) {
      group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (size_t k = 0; k < 4; ++k) {
      out += k <= n ? DIGITS[(group >> (18 - 6 * k)) & 63] : '=';
    }
  }
  return out;
}

}  // namespace

std::string redact(std::string_view text, std::span<const std::string> secrets) {
  std::string out = hide_url_passwords(hide_header_values(text));
  // Longest first, so that a secret holding another is hidden whole.
  std::vector<std::string_view> ordered(secrets.begin(), secrets.end());
  std::sort(ordered.begin(), ordered.end(),
            [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  for (const std::string_view secret : ordered) {
    if (secret.empty()) continue;
    for (size_t at = out.find(secret); at != std::string::npos;
         at = out.find(secret, at + HIDDEN.size())) {
      out.replace(at, secret.size(), HIDDEN);
    }
  }
  return out;
}

std::string redact(std::string_view text) {
  return redact(text, run_secrets());
}

void set_secrets(std::vector<std::string> secrets) {
  run_secrets() = std::move(secrets);
}

std::vector<std::string> url_credentials(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const size_t start = scheme_end + 3;
  // A password may hold what ends an authority elsewhere when it is not
  // percent-encoded; the last "@" before the path still ends it.
  const size_t at = url.substr(0, url.find_first_of("/?#", start)).rfind('@');
  if (at == std::string_view::npos || at < start) return {};
  const std::string_view user_info = url.substr(start, at - start);
  const size_t colon = user_info.find(':');
  if (colon == std::string_view::npos || colon + 1 == user_info.size()) return {};
  const std::string_view password = user_info.substr(colon + 1);
  std::vector<std::string> forms{std::string(password)};
  const std::string decoded = percent_decoded(password);
  if (decoded != password) forms.push_back(decoded);
  forms.push_back(base64(percent_decoded(user_info.substr(0, colon)) + ":" + decoded));
  return forms;
}

}  // namespace tollmark
