#include "app/settings.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "app/environment.h"
#include "console/redact.h"
#include "console/text.h"
#include "net/release_lookup.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace tollmark {

namespace {

// The value is quoted inert: it may hold anything, escape sequences too.
Error invalid(std::string_view name, std::string_view value, std::string_view expected) {
  return Error("invalid " + std::string(name) + " \"" + escape_control(value) + "\": expected " +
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
  // U+0080 to U+009F, the C1 controls, are 0xC2 0x80 to 0xC2 0x9F.
  bool c1 = false;
  for (size_t i = 0; i + 1 < tag.size(); ++i) {
    c1 = c1 || (tag[i] == '\xC2' && static_cast<unsigned char>(tag[i + 1]) < 0xA0);
  }
  if (tag.empty() || tag.size() > 255 || control || (c1 && is_valid_utf8(tag))) {
    return invalid(RELEASE_ENV, text, "a release tag of 1 to 255 bytes without control characters");
  }
  if (!is_valid_utf8(tag)) return invalid(RELEASE_ENV, text, "a release tag in UTF-8");
  // The tag is one segment of the address; servers and proxies may read
  // these as steps up the path, even escaped.
  if (tag == "." || tag == "..") {
    return invalid(RELEASE_ENV, text, "a release tag other than \".\" and \"..\"");
  }
  return std::string(tag);
}

// A log filter as spdlog reads it: a level, or comma-separated name=level
// pairs. spdlog passes over what it cannot read, so a typing error would
// silently leave the default in place.
bool is_log_filter(std::string_view text) {
  static constexpr std::string_view LEVELS[] = {"trace", "debug", "info",     "warning", "warn",
                                                "error", "err",   "critical", "off"};
  constexpr std::string_view BLANKS = " \n\r\t";
  // spdlog ignores a longer filter whole.
  if (text.size() > 512) return false;
  bool any = false;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (item.empty()) continue;
    std::string_view level =
        item.substr(item.find('=') == std::string_view::npos ? 0 : item.find('=') + 1);
    const size_t first = level.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) return false;
    level = level.substr(first, level.find_last_not_of(BLANKS) - first + 1);
    std::string lower(level);
    for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
    if (std::find(std::begin(LEVELS), std::end(LEVELS), lower) == std::end(LEVELS)) return false;
    any = true;
  }
  return any;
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
  if (!settings.log_filter.empty() && !is_log_filter(settings.log_filter)) {
    return invalid(LOG_ENV, settings.log_filter,
                   "a level (trace, debug, info, warn, err, critical, off) or comma-separated "
                   "name=level pairs");
  }
  settings.backtrace = is_on(value(BACKTRACE_ENV));
  settings.bars = bar_style(is_terminal(STDERR_FD), value(TERM_ENV), value(NO_COLOR_ENV));
  settings.scan.bars = settings.bars;
  settings.scan.force_regex = is_on(value(FORCE_REGEX_ENV));
  if (const std::string text = value(MAX_LINE_ENV); !text.empty()) {
    Result<uint64_t> max_line = byte_count(MAX_LINE_ENV, text);
    if (!max_line) return max_line.error();
    settings.scan.max_line = *max_line;
  }
  settings.manifest = value(MANIFEST_ENV);
  // Standard output carries the results alone.
  if (settings.manifest == "-") {
    return invalid(MANIFEST_ENV, settings.manifest, "a file name other than \"-\"");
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
