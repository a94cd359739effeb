// Text as it is checked and shown: UTF-8 validation (written by hand: the
// scan checks every byte of the dump and needs an ASCII fast path that no
// packaged library offers here), lossy display of names, and the escaping
// that makes outside text inert on a terminal.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tollmark {

// Where a UTF-8 check stopped: `valid_up_to` bytes are valid; when the text is
// not valid, `error_len` is the length of the invalid sequence at that point
// (0 when the text ends inside an incomplete sequence).
struct Utf8Check {
  size_t valid_up_to;
  size_t error_len;
  bool ok;
  bool ascii;  // no byte above 0x7F in the checked part
};

// Checks that `text` is well-formed UTF-8 (no overlongs, no surrogates,
// nothing above U+10FFFF).
Utf8Check check_utf8(std::string_view text);

inline bool is_valid_utf8(std::string_view text) {
  return check_utf8(text).ok;
}

// `text` with each maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// `text` made inert on a terminal, for text from outside (the server, the
// release, an archive, the environment): control characters (C0 and DEL as
// "\x1b"; C1 as "\u0085"), the format characters that reorder or break
// the text around them (U+061C, U+200E, U+200F, U+202A to U+202E, U+2028,
// U+2029, U+2066 to U+2069, as "\u202e"), and bytes that are not UTF-8 (as
// "\xff"); the rest unchanged.
std::string escape_control(std::string_view text);

// A path as users see it: bytes that are not UTF-8 shown as U+FFFD.
std::string display_path(const std::filesystem::path& path);

// Whether `text` equals `lower` (lower-case ASCII) when its ASCII capitals
// are lowered; other bytes must match exactly.
inline bool ascii_iequals(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace tollmark
