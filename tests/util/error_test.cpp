#include "util/error.h"

#include <gtest/gtest.h>

#include "util/platform.h"
#include "util/redact.h"
#include "util/utf8.h"

namespace tollmark {
namespace {

struct ReportCase {
  const char* label;
  Error error;
  const char* expected;
};

TEST(ErrorReport, Formats) {
  const ReportCase cases[] = {
      {"message only", Error("No SQL file found in zip"), "Error: No SQL file found in zip\n"},
      {"one cause", Error("error decoding response body", {"expected value at line 1 column 1"}),
       "Error: error decoding response body\n\nCaused by:\n"
       "    expected value at line 1 column 1\n"},
      {"numbered causes", Error("top", {"first", "second"}),
       "Error: top\n\nCaused by:\n    0: first\n    1: second\n"},
      {"multi-line single cause", Error("top", {"line one\nline two"}),
       "Error: top\n\nCaused by:\n    line one\n    line two\n"},
      {"multi-line numbered cause", Error("top", {"a\nb", "c"}),
       "Error: top\n\nCaused by:\n    0: a\n       b\n    1: c\n"},
  };
  for (const ReportCase& c : cases) {
    EXPECT_EQ(format_error_report(c.error), c.expected) << c.label;
  }
}

TEST(ErrorReport, ElevenCausesKeepFiveColumnNumbers) {
  std::vector<std::string> causes(11, "x");
  const std::string report = format_error_report(Error("top", causes));
  EXPECT_NE(report.find("\n   10: x\n"), std::string::npos);
}

TEST(ErrorReport, OsErrorText) {
  if (WINDOWS) {
    // The system's own words, which differ between versions and languages.
    const std::string text = os_error(2).message;
    EXPECT_TRUE(text.ends_with(". (os error 2)") && text.size() > 15) << text;
    return;
  }
  EXPECT_EQ(os_error(2).message, "No such file or directory (os error 2)");
  EXPECT_EQ(os_error(32).message, "Broken pipe (os error 32)");
}

TEST(ErrorReport, BacktraceWhenEnabled) {
  if (WINDOWS) GTEST_SKIP() << "the Windows build carries no symbolizer";
  set_backtrace_enabled(true);
  const Error error("boom");
  set_backtrace_enabled(false);
  const std::string report = format_error_report(error);
  EXPECT_EQ(report.rfind("Error: boom\n\nStack backtrace:\n", 0), 0u) << report;
  EXPECT_EQ(report.back(), '\n');
  EXPECT_TRUE(Error("quiet").backtrace.empty());
}

struct Utf8Case {
  const char* label;
  std::string bytes;
  bool valid;
  std::string lossy;
};

TEST(Utf8, ValidationAndLossyDisplay) {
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

TEST(Utf8, ControlCharactersAreEscaped) {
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
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(escape_control(text), shown) << shown;
}

TEST(Redact, CredentialsAreBlottedOut) {
  const std::vector<std::string> secrets = {"tok3n", "S3cret", "dTpTM2NyZXQ="};
  const std::pair<std::string, std::string> cases[] = {
      {"Authorization: Bearer tok3n", "Authorization: [redacted]"},
      {"> proxy-authorization: Basic YWxpY2U6cA==\r\n> Host: h",
       "> proxy-authorization: [redacted]\r\n> Host: h"},
      {"401 Unauthorized: Bad credentials: Host: h Authorization: Basic dTpTM2NyZXQ= Accept: x",
       "401 Unauthorized: Bad credentials: Host: h Authorization: [redacted]"},
      {"error sending request for url (http://u:S3cret@127.0.0.1:9/x)",
       "error sending request for url (http://u:***@127.0.0.1:9/x)"},
      {"Uses proxy env variable http_proxy == 'http://alice:pa%40ss@proxy:3128'",
       "Uses proxy env variable http_proxy == 'http://alice:***@proxy:3128'"},
      // A user without a password, a port, two URLs in one text.
      {"http://u@h/ and https://h:443/p?a=b@c then ftp://x:y@z",
       "http://u@h/ and https://h:443/p?a=b@c then ftp://x:***@z"},
      {"last read: '\"Bearer tok3n'", "last read: '\"Bearer ***'"},
      {"tok3ntok3n S3cretS3cret", "****** ******"},
      {"nothing secret", "nothing secret"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(redact(text, secrets), shown) << text;
}

TEST(Redact, TheFormsOfAUrlsPassword) {
  using Forms = std::vector<std::string>;
  EXPECT_EQ(url_credentials("http://u:S3cret@127.0.0.1:9"), (Forms{"S3cret", "dTpTM2NyZXQ="}));
  // Percent-encoded: as written, decoded, and decoded in the Basic form.
  EXPECT_EQ(url_credentials("http://alice:p%40ss@proxy:3128/"),
            (Forms{"p%40ss", "p@ss", "YWxpY2U6cEBzcw=="}));
  EXPECT_EQ(url_credentials("http://u@h"), Forms{});
  EXPECT_EQ(url_credentials("http://u:@h"), Forms{});
  EXPECT_EQ(url_credentials("https://api.github.com"), Forms{});
  EXPECT_EQ(url_credentials("proxy:3128"), Forms{});
}

TEST(Redact, TheReportIsRedacted) {
  set_secrets({"tok3n"});
  const std::string report =
      format_error_report(Error("http://u:pw@h/ tok3n", {"Authorization: Bearer tok3n"}));
  set_secrets({});
  EXPECT_EQ(report, "Error: http://u:***@h/ ***\n\nCaused by:\n    Authorization: [redacted]\n");
}

}  // namespace
}  // namespace tollmark
