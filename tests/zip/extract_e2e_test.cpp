// The built binary on archives that fail extraction: exact streams, status
// and files left behind.
#include <gtest/gtest.h>

#include "support/process.h"

namespace tollmark::test {
namespace {

const std::filesystem::path FIXTURES = std::filesystem::path(TOLLMARK_TEST_DATA) / "zip";

struct E2eCase {
  const char* fixture;  // copied in as world.zip; nullptr: no archive at all
  const char* report;
};

TEST(ZipEndToEnd, ExtractionFailures) {
  const E2eCase cases[] = {
      {nullptr, "Error: No such file or directory (os error 2)\n"},
      {"page.zip", "Error: invalid Zip archive: Could not find central directory end\n"},
      {"empty.zip", "Error: No SQL file found in zip\n"},
      {"upper.zip", "Error: No SQL file found in zip\n"},
      {"encrypted-before.zip",
       "Error: unsupported Zip archive: Password required to decrypt file\n"},
      {"unsupported-before.zip",
       "Error: unsupported Zip archive: Compression method not supported\n"},
  };
  for (const E2eCase& c : cases) {
    SCOPED_TRACE(c.fixture ? c.fixture : "no archive");
    TempDir dir;
    if (c.fixture) std::filesystem::copy_file(FIXTURES / c.fixture, dir.path() / "world.zip");
    ProcessResult r = run_tollmark({"--input", "world.zip"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("Extracting world.zip...\n") + c.report);
    EXPECT_EQ(dir.list(),
              c.fixture ? std::vector<std::string>{"world.zip"} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace tollmark::test
