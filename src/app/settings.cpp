#include "app/settings.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "app/environment.h"
#include "console/redact.h"
#include "net/release_lookup.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace tollmark {

namespace {

Error invalid(std::string_view name, std::string_view value, std::string_view expected) {
  return Error("invalid " + std::string(name) + " \"" + std::string(value) + "\": expected " +
               std::string(expected));
}

// A whole decimal number and what follows it.
std::pair<std::optional<uint64_t>, std::string_view> leading_number(std::string_view text) {
  uint64_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || end == text.data()) return {std::nullopt, text};
  return {number, text.substr(static_cast<size_t>(end - text.data()))};
}

// Bytes, with an optional K, M or G suffix (powers of 1024).
Result<uint64_t> byte_count(std::string_view name, std::string_view text) {
  const auto [number, suffix] = leading_number(text);
  int shift = -1;
  if (suffix.empty()) shift = 0;
  if (suffix == "K") shift = 10;
  if (suffix == "M") shift = 20;
  if (suffix == "G") shift = 30;
  if (!number || shift < 0 || *number == 0 || *number > (UINT64_MAX >> 1 >> shift)) {
    return invalid(name, text, "a positive number of bytes, optionally followed by K, M or G");
  }
  return *number << shift;
}

Result<std::chrono::seconds> seconds(std::string_view name, std::string_view text) {
  const auto [number, rest] = leading_number(text);
  if (!number || !rest.empty() || *number == 0 || *number > 24 * 3600) {
    return invalid(name, text, "whole seconds from 1 to 86400");
  }
  return std::chrono::seconds(*number);
}

// A release tag: the value without surrounding blanks, 1 to 255 bytes, no
// control characters (it goes into a message line and an address).
Result<std::string> release_tag(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  const size_t last = text.find_last_not_of(" \t");
  const std::string_view tag =
      first == std::string_view::npos ? std::string_view() : text.substr(first, last - first + 1);
  const bool control = std::any_of(tag.begin(), tag.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
  if (tag.empty() || tag.size() > 255 || control) {
    return invalid(RELEASE_ENV, text, "a release tag of 1 to 255 bytes without control characters");
  }
  return std::string(tag);
}

// A switch is on when set to anything but "0".
bool is_on(std::string_view text) {
  return !text.empty() && text != "0";
}

}  // namespace

Result<Settings> read_settings(bool download, const EnvironmentLookup& lookup) {
  const auto value = [&lookup](std::string_view name) -> std::string {
    if (!lookup) return environment_variable(name).value_or("");
    const char* text = lookup(name);
    return text != nullptr ? text : "";
  };
  Settings settings;
  settings.scan.max_line_name = std::string(MAX_LINE_ENV);
  settings.log_filter = value(LOG_ENV);
  settings.backtrace = is_on(value(BACKTRACE_ENV));
  settings.bars = bar_style(is_terminal(STDERR_FD), value(TERM_ENV), value(NO_COLOR_ENV));
  settings.scan.bars = settings.bars;
  settings.scan.force_regex = is_on(value(FORCE_REGEX_ENV));
  if (const std::string text = value(MAX_LINE_ENV); !text.empty()) {
    Result<uint64_t> max_line = byte_count(MAX_LINE_ENV, text);
    if (!max_line) return max_line.error();
    settings.scan.max_line = *max_line;
  }
  if (!download) return settings;

  settings.api_base = value(API_BASE_ENV);
  if (settings.api_base.empty()) settings.api_base = RELEASE_API_BASE;
  if (const std::string text = value(RELEASE_ENV); !text.empty()) {
    Result<std::string> tag = release_tag(text);
    if (!tag) return tag.error();
    settings.release_tag = *tag;
  }
  if (const std::string text = value(HTTP_TIMEOUT_ENV); !text.empty()) {
    Result<std::chrono::seconds> timeout = seconds(HTTP_TIMEOUT_ENV, text);
    if (!timeout) return timeout.error();
    settings.http.stall_timeout = *timeout;
  }
  std::string_view token_name = TOKEN_ENV;
  settings.api_token = value(TOKEN_ENV);
  if (settings.api_token.empty()) {
    token_name = FALLBACK_TOKEN_ENV;
    settings.api_token = value(FALLBACK_TOKEN_ENV);
  }
  // The token goes into a header line: a line break in it would add headers
  // of its own. The value is never repeated, not even in this message.
  for (const char c : settings.api_token) {
    if (c < 0x21 || c > 0x7E) {
      return Error("invalid " + std::string(token_name) +
                   ": expected printable ASCII without blanks (the value is not shown)");
    }
  }
  if (!settings.api_token.empty()) settings.secrets.push_back(settings.api_token);
  for (const std::string& form : url_credentials(settings.api_base)) {
    settings.secrets.push_back(form);
  }
  for (const std::string_view name : PROXY_ENV) {
    for (const std::string& form : url_credentials(value(name))) settings.secrets.push_back(form);
  }
  settings.http.ca_file = value(CA_FILE_ENV);
  // Windows' TLS (Schannel) takes a bundle file but has no certificate
  // folders: there the system's store serves instead.
  if (!WINDOWS) settings.http.ca_dir = value(CA_DIR_ENV);
  return settings;
}

}  // namespace tollmark
