#include "console/text.h"

#include <cstdint>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <cstring>

#include "platform/names.h"

namespace tollmark {

namespace {

constexpr uint64_t HIGH_BITS = 0x8080808080808080ull;

bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Length of the sequence led by `lead`, or 0 when no sequence starts so.
size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The allowed range of the second byte, which excludes overlongs, surrogates
// and code points above U+10FFFF.
bool second_byte_ok(unsigned char lead, unsigned char second) {
  switch (lead) {
    case 0xE0:
      return second >= 0xA0 && second <= 0xBF;
    case 0xED:
      return second >= 0x80 && second <= 0x9F;
    case 0xF0:
      return second >= 0x90 && second <= 0xBF;
    case 0xF4:
      return second >= 0x80 && second <= 0x8F;
    default:
      return is_continuation(second);
  }
}

// The code point of one valid UTF-8 sequence.
uint32_t code_point(std::string_view sequence) {
  const auto byte = [&sequence](size_t k) { return static_cast<unsigned char>(sequence[k]); };
  switch (sequence.size()) {
    case 1:
      return byte(0);
    case 2:
      return (byte(0) & 0x1Fu) << 6 | (byte(1) & 0x3Fu);
    case 3:
      return (byte(0) & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
    default:
      return (byte(0) & 0x07u) << 18 | (byte(1) & 0x3Fu) << 12 | (byte(2) & 0x3Fu) << 6 |
             (byte(3) & 0x3Fu);
  }
}

// What a terminal acts on rather than shows: the C1 controls, and the
// format characters that reorder the text around them (bidirectional marks,
// embeddings, overrides and isolates) or break its line.
bool is_hidden_format(uint32_t code) {
  return (code >= 0x80 && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
         (code >= 0x202A && code <= 0x202E) || code == 0x2028 || code == 0x2029 ||
         (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

Utf8Check check_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  bool ascii = true;
  while (i < n) {
    // Skip ASCII 64 bytes, then 8 bytes at a time: dumps are almost
    // entirely ASCII.
#ifdef __SSE2__
    while (i + 64 <= n) {
      const auto* v = reinterpret_cast<const __m128i*>(p + i);
      const __m128i any =
          _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                       _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
      if (_mm_movemask_epi8(any) != 0) break;
      i += 64;
    }
#endif
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (word & HIGH_BITS) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char lead = p[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    ascii = false;
    const size_t len = sequence_length(lead);
    if (len == 0) return {i, 1, false, false};
    if (i + 1 >= n) return {i, 0, false, false};
    if (!second_byte_ok(lead, p[i + 1])) return {i, 1, false, false};
    for (size_t k = 2; k < len; ++k) {
      if (i + k >= n) return {i, 0, false, false};
      if (!is_continuation(p[i + k])) return {i, k, false, false};
    }
    i += len;
  }
  return {n, 0, true, ascii};
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Check check = check_utf8(text);
    out.append(text.substr(0, check.valid_up_to));
    if (check.ok) break;
    out.append("\xEF\xBF\xBD");
    // An incomplete sequence at the end is one maximal subpart: all of it.
    const size_t skip = check.error_len == 0 ? text.size() - check.valid_up_to : check.error_len;
    text.remove_prefix(check.valid_up_to + skip);
  }
  return out;
}

std::string escape_control(std::string_view text) {
  constexpr std::string_view HEX = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  const auto escaped_byte = [&](unsigned char byte) {
    out += "\\x";
    out += HEX[byte >> 4];
    out += HEX[byte & 15];
  };
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      escaped_byte(byte);
      ++i;
      continue;
    }
    const size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    if (length > 1 && (i + length > text.size() || !is_valid_utf8(text.substr(i, length)))) {
      escaped_byte(byte);
      ++i;
      continue;
    }
    if (const uint32_t code = code_point(text.substr(i, length)); is_hidden_format(code)) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(code >> shift) & 15];
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

std::string display_path(const std::filesystem::path& path) {
  return utf8_lossy(path_text(path));
}

}  // namespace tollmark
