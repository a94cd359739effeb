// Hostile inputs and failing surroundings, through the built binary: each
// ends in a clean error or a correct result, and leaves on disk only what
// the run had created so far, inside the current directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/process.h"
#include "support/zips.h"

namespace tollmark::test {
namespace {

const std::filesystem::path DATA = TOLLMARK_TEST_DATA;

TEST(Faults, ZipBombStopsAtTheDeclaredSize) {
  TempDir dir;
  const std::filesystem::path cwd = dir.path() / "work";
  std::filesystem::create_directory(cwd);
  // 64 MiB of zeros deflate to some 64 KiB; the entry claims 1 KiB.
  write_file(cwd / "bomb.zip", deflate_zip("dump.sql", std::string(64 << 20, '\0'), 1024));
  const ProcessResult r = run_tollmark({"-i", "bomb.zip"}, {.cwd = cwd});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Extracting bomb.zip...\n"
            "Error: invalid Zip archive: Entry is larger than its declared size\n");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"work"});
  EXPECT_EQ(list_dir(cwd), std::vector<std::string>{"bomb.zip"});
}

TEST(Faults, TruncatedArchivesFailCleanly) {
  const std::string archive = read_file(DATA / "zip" / "7z-deflate64-far.zip");
  for (size_t size = 0; size < archive.size(); size += 1024) {
    TempDir dir;
    write_file(dir.path() / "world.zip", archive.substr(0, size));
    const ProcessResult r = run_tollmark({"-i", "world.zip"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1) << size;
    EXPECT_EQ(r.err,
              "Extracting world.zip...\n"
              "Error: invalid Zip archive: Could not find central directory end\n")
        << size;
    EXPECT_EQ(dir.list(), std::vector<std::string>{"world.zip"}) << size;
  }
}

TEST(Faults, ArchiveNamesOutsideTheDirectoryAreNeverWritten) {
  TempDir dir;
  const std::filesystem::path cwd = dir.path() / "a" / "b";
  std::filesystem::create_directories(cwd);
  std::filesystem::copy_file(DATA / "zip" / "unsafe-only.zip", cwd / "world.zip");
  const ProcessResult r = run_tollmark({"-i", "world.zip"}, {.cwd = cwd});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Extracting world.zip...\nError: No SQL file found in zip\n");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"a"});
  EXPECT_FALSE(std::filesystem::exists("/x.sql"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "a" / "x.sql"));
}

TEST(Faults, LongLineUsesMemoryNearItsSize) {
  // 50 MB of property rows on one line, for a creature defined before it.
  constexpr size_t LINE = 50'000'000;
  std::string dump =
      "INSERT INTO `weenie` VALUES (7,'big',10,'x');\n"
      "INSERT INTO `weenie_properties_int` VALUES ";
  for (unsigned i = 0; dump.size() < LINE; ++i) dump += "(" + std::to_string(i) + ",7,2,9),";
  dump += "(0,7,2,12);\nINSERT INTO `weenie_properties_float` VALUES (1,7,64,0.5);\n";
  TempDir dir;
  write_file(dir.path() / "long.sql", dump);
  const ProcessResult r = run_tollmark({"-i", "long.sql", "-o", "-"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"({"7":{"name":"big","creature_type":12,"resists":{"slash":0.5}}})");
#if !defined(__SANITIZE_ADDRESS__)
  // The line buffer doubles until the line fits (64 MiB here); nothing else
  // grows with the line.
  EXPECT_LT(r.max_rss_kb, 80 * 1024);
#endif
}

// Memory that runs out is an error like any other: status 1, the system's
// words, and what a failed run leaves (the extracted dump under its name,
// no hidden name), never an abort.
TEST(Faults, OutOfMemoryIsAnError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers reserve far more address space than the limit";
#else
  if (!on_path("prlimit")) GTEST_SKIP() << "prlimit is not installed (util-linux)";
  // 1.5 M creatures on one line, about 30 MB: their table needs some 370 MiB
  // of address space; 192 MiB leave room both ways, even for the extraction.
  std::string dump = "INSERT INTO `weenie` VALUES ";
  for (unsigned i = 1; i <= 1'500'000; ++i) dump += "(" + std::to_string(i) + ",'c',10,'x'),";
  dump.back() = ';';
  dump += '\n';
  TempDir dir;
  write_file(dir.path() / "big.sql", dump);
  write_file(dir.path() / "big.zip", deflate_zip("big_dump.sql", dump));
  const std::string limit = "--as=" + std::to_string(192 << 20);
  ProcessResult r = run_tollmark_via({"prlimit", limit}, {"-i", "big.sql"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Parsing SQL file: big.sql\nError: Cannot allocate memory (os error 12)\n");
  r = run_tollmark_via({"prlimit", limit}, {"-i", "big.zip"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Extracting big.zip...\nParsing SQL file: " +
                       (std::filesystem::canonical(dir.path()) / "big_dump.sql").string() +
                       "\nError: Cannot allocate memory (os error 12)\n");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"big.sql", "big.zip", "big_dump.sql"}));
  EXPECT_TRUE(read_file(dir.path() / "big_dump.sql") == dump);
#endif
}

TEST(Faults, BadInputFiles) {
  struct Case {
    const char* label;
    std::string dump;  // written as dump.sql; empty: the case makes its own input
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {"invalid UTF-8 in the last line",
       "INSERT INTO `weenie` VALUES (5,'a',10,'x');\n-- \xC3",
       {"-i", "dump.sql"},
       "Parsing SQL file: dump.sql\nError: stream did not contain valid UTF-8\n"},
      {"input is a directory",
       "",
       {"-i", "."},
       "Parsing SQL file: .\nError: Is a directory (os error 21)\n"},
      {"input vanished",
       "",
       {"-i", "gone.sql"},
       "Parsing SQL file: gone.sql\nError: No such file or directory (os error 2)\n"},
      {"archive is a directory",
       "",
       {"-i", "sub.zip"},
       "Extracting sub.zip...\nError: Is a directory (os error 21)\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (!c.dump.empty()) write_file(dir.path() / "dump.sql", c.dump);
    std::filesystem::create_directory(dir.path() / "sub.zip");
    const std::vector<std::string> before = dir.list();
    const ProcessResult r = run_tollmark(c.args, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_EQ(r.out, "") << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
    EXPECT_EQ(dir.list(), before) << c.label;
  }
}

TEST(Faults, UnreadableInput) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  write_file(dir.path() / "dump.sql", "");
  std::filesystem::permissions(dir.path() / "dump.sql", std::filesystem::perms::none);
  const ProcessResult r = run_tollmark({"-i", "dump.sql"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Parsing SQL file: dump.sql\nError: Permission denied (os error 13)\n");
}

}  // namespace
}  // namespace tollmark::test
