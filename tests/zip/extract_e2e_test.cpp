// The built binary on archives that fail extraction: exact streams, status
// and files left behind.
#include <gtest/gtest.h>

#include <string>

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

// Writes `dump` deflated into the zip `archive` as its only entry, its
// recorded CRC-32 spoiled when `bad_crc` is set.
void write_zip(const std::filesystem::path& archive, const std::string& dump, bool bad_crc) {
  static const char* SCRIPT = R"(
import os, sys, zipfile
path, text, bad = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("dump.sql", os.fsencode(text))
data = bytearray(open(path, "rb").read())
if bad:
    for at in (14, data.rindex(b"PK\x01\x02") + 16):
        data[at] ^= 0xFF
open(path, "wb").write(data)
)";
  const ProcessResult r =
      run_process("/usr/bin/python3", {"-c", SCRIPT, archive.string(), dump, bad_crc ? "1" : "0"});
  ASSERT_EQ(r.status, 0) << r.err;
}

// The dump is scanned while it is extracted, but what the scan finds is told
// only once the extraction has succeeded, where a scan after it would tell
// it; a failed extraction hides it.
TEST(ZipEndToEnd, AScanErrorFollowsTheExtraction) {
  struct Case {
    const char* label;
    std::string dump;
    bool bad_crc;
    std::string report;
  };
  const std::string rows = "INSERT INTO `weenie` VALUES (1,'a',10,'x');\n";
  const Case cases[] = {
      {"a byte that is no UTF-8, first", "\xff\n" + rows, false,
       "Parsing SQL file: {dump}\nError: stream did not contain valid UTF-8\n"},
      {"the same, and a spoiled checksum", "\xff\n" + rows, true, "Error: Invalid checksum\n"},
      {"an integer too large, first",
       "INSERT INTO `weenie` VALUES (99999999999,'a',10,'x');\n" + rows, false,
       "Parsing SQL file: {dump}\nError: number too large to fit in target type\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    write_zip(dir.path() / "world.zip", c.dump, c.bad_crc);
    ProcessResult r = run_tollmark({"--input", "world.zip"}, {.cwd = dir.path()});
    std::string report = c.report;
    if (const size_t at = report.find("{dump}"); at != std::string::npos) {
      report.replace(at, 6, (dir.path() / "dump.sql").string());
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Extracting world.zip...\n" + report);
  }
}

}  // namespace
}  // namespace tollmark::test
