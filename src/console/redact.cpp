#include "console/redact.h"

#include <algorithm>
#include <cctype>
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

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Where the credentials of an address starting at `start` (just after its
// "://", or where it starts without a scheme) end: at the last "@" before
// the first blank. Not at the end of the authority: a password may hold an
// unencoded "/", "?" or "#", which libcurl and servers read differently.
size_t credentials_end(std::string_view text, size_t start) {
  size_t end = start;
  while (end < text.size() && !is_blank(text[end])) ++end;
  const size_t at = text.substr(start, end - start).rfind('@');
  return at == std::string_view::npos ? std::string_view::npos : start + at;
}

// In every "scheme://user:password@host" the password, and in every
// "scheme://user@host" the user (a token, for all it tells), as "***",
// whatever their length.
std::string hide_url_credentials(std::string_view text) {
  std::string out;
  size_t at = 0;
  for (size_t scheme_end = text.find("://"); scheme_end != std::string_view::npos;
       scheme_end = text.find("://", std::max(scheme_end + 3, at))) {
    const size_t start = scheme_end + 3;
    const size_t end = credentials_end(text, start);
    if (end == std::string_view::npos) continue;
    const size_t colon = text.substr(start, end - start).find(':');
    const size_t hidden = colon == std::string_view::npos ? start : start + colon + 1;
    out.append(text.substr(at, hidden - at));
    out.append(HIDDEN);
    at = end;
  }
  out.append(text.substr(at));
  return out;
}

// Whether `text` is a URL scheme: a letter, then letters, digits, "+", "-"
// or ".".
bool is_scheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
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
  std::string out = hide_url_credentials(hide_header_values(text));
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

std::vector<std::string> url_credentials(std::string_view address) {
  const size_t scheme_end = address.find("://");
  const size_t start =
      scheme_end != std::string_view::npos && is_scheme(address.substr(0, scheme_end))
          ? scheme_end + 3
          : 0;
  const size_t end = credentials_end(address, start);
  if (end == std::string_view::npos) return {};
  const std::string_view user_info = address.substr(start, end - start);
  const size_t colon = user_info.find(':');
  const std::string_view user = user_info.substr(0, colon);
  const std::string_view password =
      colon == std::string_view::npos ? std::string_view() : user_info.substr(colon + 1);
  // A user alone is a secret only when it is one: a token given as the
  // user. Short names would blot out common words wherever they appear.
  if (password.empty() && user.size() < MIN_USER_SECRET) return {};
  const std::string user_decoded = percent_decoded(user);
  const std::string password_decoded = percent_decoded(password);
  std::vector<std::string> forms;
  const auto add = [&forms](std::string form) {
    if (!form.empty() && std::find(forms.begin(), forms.end(), form) == forms.end()) {
      forms.push_back(std::move(form));
    }
  };
  if (password.empty()) {
    add(std::string(user));
    add(user_decoded);
  } else {
    add(std::string(password));
    add(password_decoded);
    add(std::string(user_info));
    add(user_decoded + ":" + password_decoded);
  }
  // The Basic authorization libcurl makes of them.
  add(base64(user_decoded + ":" + password_decoded));
  add(base64(std::string(user) + ":" + std::string(password)));
  return forms;
}

}  // namespace tollmark
