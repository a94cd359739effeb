// The built binary, driven as users drive it: exact stdout, stderr and status.
#include <gtest/gtest.h>

#include "app/version.h"
#include "support/process.h"

namespace tollmark::test {
namespace {

TEST(EndToEnd, VersionAndHelp) {
  ProcessResult r = run_tollmark({"-V"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("quellmoor-tools ") + COMMAND_VERSION + "\n");
  EXPECT_EQ(r.err, "");

  r = run_tollmark({"--help"});
  EXPECT_EQ(r.status, 0);
  // With position 0, rfind can match only at the start, so this is a prefix check; the rest of the
  // help is not compared here.
  EXPECT_EQ(r.out.rfind("Usage: tollmark [OPTIONS]\n\nOptions:\n", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST(EndToEnd, SettingsAreReadOnlyForARunAndOnlyThoseItUses) {
  const std::map<std::string, std::string> malformed = {{"TOLLMARK_MAX_LINE", "0"},
                                                        {"TOLLMARK_HTTP_TIMEOUT", "0"}};
  // Both settings are malformed, yet these requests succeed, because they end before a setting is
  // read.
  for (const char* request : {"--help", "-V"}) {
    EXPECT_EQ(run_tollmark({request}, {.env = malformed}).status, 0) << request;
  }
  TempDir dir;
  // An empty dump is valid input and ends with status 0, so the failure further down can come only
  // from the setting.
  write_file(dir.path() / "empty.sql", "");
  // A run with --input never looks at the download's settings...
  ProcessResult r = run_tollmark({"-i", "empty.sql", "-o", "-"},
                                 {.cwd = dir.path(), .env = {{"TOLLMARK_HTTP_TIMEOUT", "0"}}});
  EXPECT_EQ(r.status, 0) << r.err;
  // ...but a malformed one it uses ends it before any stage.
  r = run_tollmark({"-i", "empty.sql", "-o", "-"}, {.cwd = dir.path(), .env = malformed});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Only the line limit is named although the timeout is malformed too, as this run does not use
  // it. No "Parsing SQL file" line comes first, which shows that no stage had begun.
  EXPECT_EQ(r.err,
            "Error: invalid TOLLMARK_MAX_LINE \"0\": expected a positive number of bytes, "
            "optionally followed by K, M or G\n");
}

TEST(EndToEnd, BadCommandLineRunsNothing) {
  TempDir dir;
  ProcessResult r = run_tollmark({"extra"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: unexpected argument 'extra' found\n\nUsage: tollmark [OPTIONS]\n\n"
            "For more information, try '--help'.\n");
  // Neither an output nor an archive was created, so the run stopped at its arguments.
  EXPECT_TRUE(dir.list().empty());
}

TEST(EndToEnd, BacktraceOnRequest) {
  TempDir dir;
  ProcessResult r = run_tollmark({"--input", "missing.sql"},
                                 {.cwd = dir.path(), .env = {{"TOLLMARK_BACKTRACE", "1"}}});
  EXPECT_EQ(r.status, 1);
  // The messages before the frames are compared exactly. The frames depend on the build, so below
  // only one function name is looked for among them.
  const std::string head =
      "Parsing SQL file: missing.sql\n"
      "Error: No such file or directory (os error 2)\n\nStack backtrace:\n";
  EXPECT_EQ(r.err.substr(0, head.size()), head);
  EXPECT_NE(r.err.find("parse_sql"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tollmark::test
