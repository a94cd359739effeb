// The built binary, driven as users drive it: exact stdout, stderr and status.
#include <gtest/gtest.h>

#include "support/process.h"

namespace tollmark::test {
namespace {

TEST(EndToEnd, VersionAndHelp) {
  ProcessResult r = run_tollmark({"-V"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "quellmoor-tools 0.1.0\n");
  EXPECT_EQ(r.err, "");

  r = run_tollmark({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Usage: tollmark [OPTIONS]\n\nOptions:\n", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST(EndToEnd, BadCommandLineRunsNothing) {
  TempDir dir;
  ProcessResult r = run_tollmark({"extra"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: unexpected argument 'extra' found\n\nUsage: tollmark [OPTIONS]\n\n"
            "For more information, try '--help'.\n");
  EXPECT_TRUE(dir.list().empty());
}

TEST(EndToEnd, BacktraceOnRequest) {
  TempDir dir;
  ProcessResult r = run_tollmark({"--input", "missing.sql"},
                                 {.cwd = dir.path(), .env = {{"TOLLMARK_BACKTRACE", "1"}}});
  EXPECT_EQ(r.status, 1);
  const std::string head =
      "Parsing SQL file: missing.sql\n"
      "Error: No such file or directory (os error 2)\n\nStack backtrace:\n";
  EXPECT_EQ(r.err.substr(0, head.size()), head);
  EXPECT_NE(r.err.find("parse_sql"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tollmark::test
