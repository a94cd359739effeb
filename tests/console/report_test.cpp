#include "console/report.h"

#include <gtest/gtest.h>

#include "console/redact.h"
#include "platform/backtrace.h"
#include "platform/process.h"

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

TEST(ErrorReport, BacktraceWhenEnabled) {
  if (WINDOWS) GTEST_SKIP() << "the Windows build carries no symbolizer";
  set_backtrace_capture(capture_backtrace);
  const Error error("boom");
  set_backtrace_capture(nullptr);
  const std::string report = format_error_report(error);
  EXPECT_EQ(report.rfind("Error: boom\n\nStack backtrace:\n", 0), 0u) << report;
  EXPECT_EQ(report.back(), '\n');
  EXPECT_TRUE(Error("quiet").backtrace.empty());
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
