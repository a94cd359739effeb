#include "console/text.h"

#include <gtest/gtest.h>

namespace tollmark {
namespace {

struct Utf8Case {
  const char* label;
  std::string bytes;
  bool valid;
  std::string lossy;
};

TEST(Text, ValidationAndLossyDisplay) {
  const Utf8Case cases[] = {
      {"ascii", "plain text, long enough for words", true, "plain text, long enough for words"},
      {"two-byte", "caf\xC3\xA9", true, "caf\xC3\xA9"},
      {"four-byte", "\xF0\x9F\x92\x85", true, "\xF0\x9F\x92\x85"},
      {"lone continuation", "a\x80z", false, "a\xEF\xBF\xBDz"},
      {"overlong", "\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"truncated at end", "ab\xE2\x82", false, "ab\xEF\xBF\xBD"},
      {"truncated mid-text", "\xE2\x82z", false, "\xEF\xBF\xBDz"},
      {"invalid after 8 ascii bytes", "12345678\xFF", false, "12345678\xEF\xBF\xBD"},
  };
  for (const Utf8Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.label;
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.label;
  }
}

TEST(Text, ControlCharactersAreEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"world.zip", "world.zip"},
      {"\x1b[2J\x1b]0;pwned\x07x.sql", "\\x1b[2J\\x1b]0;pwned\\x07x.sql"},
      {std::string("a\0b\tc\nd\x7f", 8), "a\\x00b\\x09c\\x0ad\\x7f"},
      // C1 controls (U+0080 to U+009F) by their code point; the letters
      // right after them are letters.
      {"\xC2\x9B"
       "2J \xC2\x85 \xC2\xA0",
       "\\u009b2J \\u0085 \xC2\xA0"},
      {"caf\xC3\xA9 \xF0\x9F\x92\x85", "caf\xC3\xA9 \xF0\x9F\x92\x85"},
      // Bytes that are not UTF-8 (a lone C1 byte among them).
      {"a\x9b"
       "b\xFF\xE2\x82",
       "a\\x9bb\\xff\\xe2\\x82"},
      {"back\\slash", "back\\slash"},
      // Format characters that reorder the text around them or break its
      // line; other format and spacing characters are text.
      {"evil\xE2\x80\xAEpiz.exe", "evil\\u202epiz.exe"},
      {"\xD8\x9C \xE2\x80\x8E \xE2\x80\x8F \xE2\x80\xAA \xE2\x80\xA8 \xE2\x80\xA9 "
       "\xE2\x81\xA6 \xE2\x81\xA9",
       "\\u061c \\u200e \\u200f \\u202a \\u2028 \\u2029 \\u2066 \\u2069"},
      {"\xE2\x80\x8D \xE2\x80\xAF \xE2\x81\xA0 \xE2\x81\xAA",
       "\xE2\x80\x8D \xE2\x80\xAF \xE2\x81\xA0 \xE2\x81\xAA"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(escape_control(text), shown) << shown;
}

}  // namespace
}  // namespace tollmark
