// Whole runs of the built binary on the sample dump: exact streams, exit
// status and what is left on disk.
#include <gtest/gtest.h>

#include "support/process.h"
#include "support/sample.h"

namespace tollmark::test {
namespace {

// One run: its arguments, then everything the run shows to its caller. All three results are
// compared exactly, so a reworded message or an extra line fails the case.
struct RunCase {
  const char* label;
  std::vector<std::string> args;
  // 0 only when every requested output was written; each failing case expects 1.
  int status;
  // Can be filled even when the run fails: with the table sent to a full device, the JSON is
  // already on standard output.
  std::string out;
  // An output sent to "-" gets no "Writing ..." line, while "./-" is an ordinary file name and
  // does.
  std::string err;
  std::vector<std::string> files;  // what the directory holds afterwards
};

TEST(RunEndToEnd, SampleDump) {
  const std::string json = read_file(DATA / "sample.json");
  // JSON has two forms: files hold the text of sample.json, standard output gets the compact one.
  // The table has the same bytes in both places.
  const std::string compact = read_file(DATA / "sample.compact.json");
  const std::string table = read_file(DATA / "sample.bin");
  const RunCase cases[] = {
      {"defaults",
       {"--input", "sample.sql"},
       0,
       "",
       std::string(PARSED) + "Writing JSON to creature_resists.json...\n" + CLOSING,
       {"creature_resists.json", "sample.sql"}},
      {"both to stdout",
       {"-i", "sample.sql", "-o", "-", "-b", "-"},
       0,
       compact + table,
       std::string(PARSED) + CLOSING,
       {"sample.sql"}},
      {"table to stdout",
       {"-i", "sample.sql", "-o", "r.json", "-b", "-"},
       0,
       table,
       std::string(PARSED) + "Writing JSON to r.json...\n" + CLOSING,
       {"r.json", "sample.sql"}},
      {"both to files",
       {"-i", "sample.sql", "-o", "./-", "--binary=t.bin", "--keep"},
       0,
       "",
       std::string(PARSED) + "Writing JSON to ./-...\nWriting compact binary to t.bin...\n" +
           CLOSING,
       {"-", "sample.sql", "t.bin"}},
      {"json to a full device",
       {"-i", "sample.sql", "-o", "/dev/full", "-b", "t.bin"},
       1,
       "",
       std::string(PARSED) + "Writing JSON to /dev/full...\n"
                             "Error: No space left on device (os error 28)\n",
       {"sample.sql"}},
      {"table to a full device",
       {"-i", "sample.sql", "-o", "-", "-b", "/dev/full"},
       1,
       compact,
       std::string(PARSED) + "Writing compact binary to /dev/full...\n"
                             "Error: No space left on device (os error 28)\n",
       {"sample.sql"}},
      {"json directory missing",
       {"-i", "sample.sql", "-o", "no/r.json", "-b", "t.bin"},
       1,
       "",
       std::string(PARSED) + "Writing JSON to no/r.json...\n"
                             "Error: No such file or directory (os error 2)\n",
       {"sample.sql"}},
      {"empty json path",
       {"-i", "sample.sql", "-o", ""},
       1,
       "",
       std::string(PARSED) + "Writing JSON to ...\nError: No such file or directory (os error 2)\n",
       {"sample.sql"}},
      {"empty table path",
       {"-i", "sample.sql", "-b", ""},
       1,
       "",
       std::string(PARSED) + "Writing JSON to creature_resists.json...\n"
                             "Writing compact binary to ...\n"
                             "Error: No such file or directory (os error 2)\n",
       {"creature_resists.json", "sample.sql"}},
      {"json path is a directory",
       {"-i", "sample.sql", "-o", "."},
       1,
       "",
       std::string(PARSED) + "Writing JSON to ....\nError: Is a directory (os error 21)\n",
       {"sample.sql"}},
  };
  for (const RunCase& c : cases) {
    // A new directory for each case, since a file left by an earlier one would show up in the
    // listing.
    TempDir dir;
    std::filesystem::copy_file(DATA / "sample.sql", dir.path() / "sample.sql");
    const ProcessResult r = run_tollmark(c.args, {.cwd = dir.path()});
    EXPECT_EQ(r.status, c.status) << c.label;
    EXPECT_EQ(r.out, c.out) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
    // Vectors compare in order, so the expected names are kept sorted: "-" before "sample.sql"
    // before "t.bin".
    EXPECT_EQ(dir.list(), c.files) << c.label;
    // The status matters here: the empty table path case also leaves creature_resists.json but
    // exits 1, so there only its presence is checked.
    if (c.status == 0 && std::filesystem::exists(dir.path() / "creature_resists.json")) {
      EXPECT_EQ(read_file(dir.path() / "creature_resists.json"), json) << c.label;
    }
    // Cases that name t.bin but fail on the JSON must not get here with a file: the JSON goes
    // first, and its failure ends the run before the table is begun.
    if (std::filesystem::exists(dir.path() / "t.bin")) {
      EXPECT_EQ(read_file(dir.path() / "t.bin"), table) << c.label;
    }
  }
}

TEST(RunEndToEnd, CapitalZipExtensionIsReadAsDump) {
  TempDir dir;
  // The content is plain SQL, so the run succeeds only if the upper-case extension does not send
  // it to the archive reader.
  std::filesystem::copy_file(DATA / "sample.sql", dir.path() / "WORLD.ZIP");
  const ProcessResult r = run_tollmark({"-i", "WORLD.ZIP", "-o", "-"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, read_file(DATA / "sample.compact.json"));
  // 29 characters are the 27 of the first line, its line feed and the W that starts the next
  // message. A shorter stream simply compares unequal.
  EXPECT_EQ(r.err.substr(0, 29), "Parsing SQL file: WORLD.ZIP\nW");
}

TEST(RunEndToEnd, ClosedStdoutIsABrokenPipe) {
  // Both runs expect the same single error, because the JSON is the first thing written to
  // standard output and the table is never reached.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-i", "sample.sql", "-o", "-"},
        std::vector<std::string>{"-i", "sample.sql", "-o", "-", "-b", "-"}}) {
    TempDir dir;
    std::filesystem::copy_file(DATA / "sample.sql", dir.path() / "sample.sql");
    const ProcessResult r = run_tollmark(args, {.cwd = dir.path(), .close_stdout_early = true});
    // Status 1 with a message means the failed write was reported as an error, not that SIGPIPE
    // ended the process.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(PARSED) + "Error: Broken pipe (os error 32)\n");
  }
}

// The real world database, when it is beside the project: once from the
// archive, which leaves the extracted dump, then from that dump.
TEST(RunEndToEnd, RealWorldDatabase) {
  const std::filesystem::path zip = shared_world_zip();
  if (zip.empty()) GTEST_SKIP() << "../shared/data is absent";
  TempDir dir;
  const std::string count_line =
      "Writing 1935 creatures (filtered out 1351 with no resists or all 1.0)\n";
  ProcessResult r =
      run_tollmark({"-i", zip.string(), "-o", "r1.json", "-b", "t1.bin"}, {.cwd = dir.path()});
  // Stops here on failure, as the second run needs the dump this one extracts.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(count_line), std::string::npos) << r.err;
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"ACE-World-Database.sql", "r1.json", "t1.bin"}));

  // New output names keep the first run's files for the comparison below.
  r = run_tollmark({"-i", "ACE-World-Database.sql", "-o", "r2.json", "-b", "t2.bin"},
                   {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(count_line), std::string::npos) << r.err;
  // 1935 creatures at 8 bytes each make 15480.
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "t1.bin"), 15480u);
  EXPECT_EQ(read_file(dir.path() / "t1.bin"), read_file(dir.path() / "t2.bin"));
  EXPECT_EQ(read_file(dir.path() / "r1.json"), read_file(dir.path() / "r2.json"));
}

}  // namespace
}  // namespace tollmark::test
