// What a run must never do to the user's files, through the built binary:
// write an output over an input, write through a link out of the current
// directory, leave a partial file under a final name or harm an earlier
// file of that name, read a file that changes underneath as if it were
// whole, or grow without bound on a line that never ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "support/mounts.h"
#include "support/process.h"
#include "support/sample.h"
#include "support/zips.h"

namespace tollmark::test {
namespace {

// Every regular file below `dir` with its bytes, and every link with its
// target: what a run must leave alone.
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string name = std::filesystem::relative(entry.path(), dir).string();
    if (entry.is_symlink()) {
      files[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      files[name] = read_file(entry.path());
    }
  }
  return files;
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st = {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(DataSafety, OutputsThatAliasAnInputAreRefused) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {"json over the dump",
       {"-i", "sample.sql", "-o", "sample.sql"},
       "Error: the JSON output (sample.sql) is the same file as the input (sample.sql)\n"},
      {"default json name as the input",
       {"-i", "creature_resists.json"},
       "Error: the JSON output (creature_resists.json) is the same file as the input "
       "(creature_resists.json)\n"},
      {"table over the archive",
       {"-i", "sample.zip", "-o", "-", "-b", "./sample.zip"},
       "Error: the binary table (./sample.zip) is the same file as the input (sample.zip)\n"},
      {"both outputs one new name",
       {"-i", "sample.sql", "-o", "x", "-b", "sub/../x"},
       "Error: the binary table (sub/../x) is the same file as the JSON output (x)\n"},
      {"both outputs one existing name",
       {"-i", "sample.sql", "-o", "old.json", "-b", "old.json"},
       "Error: the binary table (old.json) is the same file as the JSON output (old.json)\n"},
      {"json through a link to the input",
       {"-i", "sample.sql", "-o", "link.json"},
       "Error: the JSON output (link.json) is the same file as the input (sample.sql)\n"},
      {"json at a hard link of the input",
       {"-i", "sample.sql", "-o", "hard.sql"},
       "Error: the JSON output (hard.sql) is the same file as the input (sample.sql)\n"},
      // Known only once the archive's directory is read; not extracted.
      {"json over the dump to extract",
       {"-i", "sample.zip", "-o", "sample.sql"},
       "Extracting sample.zip...\nError: the JSON output (sample.sql) is the same file as the "
       "extracted dump ({cwd}/sample.sql)\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::filesystem::path cwd = std::filesystem::canonical(dir.path());
    std::filesystem::copy_file(DATA / "sample.zip", cwd / "sample.zip");
    std::filesystem::create_directory(cwd / "sub");
    write_file(cwd / "creature_resists.json", read_file(DATA / "sample.sql"));
    write_file(cwd / "old.json", "earlier");
    if (c.args[1] == "sample.sql") {
      std::filesystem::copy_file(DATA / "sample.sql", cwd / "sample.sql");
      std::filesystem::create_symlink("sample.sql", cwd / "link.json");
      std::filesystem::create_hard_link(cwd / "sample.sql", cwd / "hard.sql");
    }
    const auto before = snapshot(cwd);
    const ProcessResult r = run_tollmark(c.args, {.cwd = cwd});
    std::string err = c.err;
    if (const size_t at = err.find("{cwd}"); at != std::string::npos) {
      err.replace(at, 5, cwd.string());
    }
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_EQ(r.out, "") << c.label;
    EXPECT_EQ(r.err, err) << c.label;
    EXPECT_EQ(snapshot(cwd), before) << c.label;
  }
}

TEST(DataSafety, StandardOutputAndDevicesNeverAlias) {
  TempDir dir;
  std::filesystem::copy_file(DATA / "sample.sql", dir.path() / "sample.sql");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-i", "sample.sql", "-o", "/dev/null", "-b", "/dev/null"},
           {"-i", "sample.sql", "-o", "-", "-b", "-"}}) {
    const ProcessResult r = run_tollmark(args, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << args[3] << r.err;
  }
}

TEST(DataSafety, LinksAtTheDumpsNameAreReplacedNotWrittenThrough) {
  for (const std::string target : {"../outside/victim.txt", "sample.zip"}) {
    TempDir dir;
    const std::filesystem::path cwd = dir.path() / "work";
    std::filesystem::create_directories(dir.path() / "outside");
    std::filesystem::create_directory(cwd);
    write_file(dir.path() / "outside" / "victim.txt", "the user's own file");
    std::filesystem::copy_file(DATA / "sample.zip", cwd / "sample.zip");
    std::filesystem::create_symlink(target, cwd / "sample.sql");
    const ProcessResult r = run_tollmark({"-i", "sample.zip", "-o", "-"}, {.cwd = cwd});
    EXPECT_EQ(r.status, 0) << target << r.err;
    EXPECT_EQ(r.out, read_file(DATA / "sample.compact.json")) << target;
    EXPECT_EQ(read_file(dir.path() / "outside" / "victim.txt"), "the user's own file");
    EXPECT_EQ(read_file(cwd / "sample.zip"), read_file(DATA / "sample.zip")) << target;
    EXPECT_FALSE(std::filesystem::is_symlink(cwd / "sample.sql")) << target;
    EXPECT_EQ(read_file(cwd / "sample.sql"), read_file(DATA / "sample.sql")) << target;
    EXPECT_EQ(list_dir(cwd), (std::vector<std::string>{"sample.sql", "sample.zip"})) << target;
  }
}

TEST(DataSafety, OutputsKeepTheirModeLinksAndHardLinks) {
  const std::string json = read_file(DATA / "sample.json");
  TempDir dir;
  const std::filesystem::path cwd = dir.path() / "work";
  std::filesystem::create_directories(cwd);
  std::filesystem::create_directories(dir.path() / "elsewhere");
  std::filesystem::copy_file(DATA / "sample.sql", cwd / "sample.sql");
  write_file(cwd / "kept.json", "earlier");
  ::chmod((cwd / "kept.json").c_str(), 0604);
  write_file(dir.path() / "elsewhere" / "real.json", "earlier");
  std::filesystem::create_symlink("../elsewhere/real.json", cwd / "link.json");
  write_file(cwd / "a.json", "earlier");
  std::filesystem::create_hard_link(cwd / "a.json", cwd / "b.json");
  // Whatever the test's own file-creation mask (Debian 13 gives users 002).
  ::chmod((dir.path() / "elsewhere" / "real.json").c_str(), 0644);
  ::chmod((cwd / "a.json").c_str(), 0644);

  struct Case {
    std::string output;
    mode_t umask;
    std::filesystem::path written;  // where the JSON lands
    mode_t mode;
  };
  const Case cases[] = {
      {"new.json", 022, cwd / "new.json", 0644},
      {"new0.json", 0, cwd / "new0.json", 0666},
      {"new27.json", 027, cwd / "new27.json", 0640},
      {"kept.json", 022, cwd / "kept.json", 0604},
      // Written at the link's target; the link stays a link.
      {"link.json", 022, dir.path() / "elsewhere" / "real.json", 0644},
      // Several hard links: written in place, so every name sees it.
      {"a.json", 022, cwd / "b.json", 0644},
  };
  for (const Case& c : cases) {
    const ProcessResult r =
        run_tollmark({"-i", "sample.sql", "-o", c.output}, {.cwd = cwd, .umask = c.umask});
    EXPECT_EQ(r.status, 0) << c.output << r.err;
    EXPECT_EQ(read_file(c.written), json) << c.output;
    EXPECT_EQ(mode_of(c.written), c.mode) << c.output;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(cwd / "link.json"));
  EXPECT_TRUE(std::filesystem::equivalent(cwd / "a.json", cwd / "b.json"));
  EXPECT_EQ(list_dir(cwd),
            (std::vector<std::string>{"a.json", "b.json", "kept.json", "link.json", "new.json",
                                      "new0.json", "new27.json", "sample.sql"}));
  EXPECT_EQ(list_dir(dir.path() / "elsewhere"), std::vector<std::string>{"real.json"});
}

TEST(DataSafety, AFileSizeLimitIsReportedAndTheEarlierFileStays) {
  TempDir dir;
  std::filesystem::copy_file(DATA / "sample.sql", dir.path() / "sample.sql");
  write_file(dir.path() / "out.json", "earlier");
  // The sample's JSON is 538 bytes.
  const ProcessResult r = run_tollmark({"-i", "sample.sql", "-o", "out.json"},
                                       {.cwd = dir.path(), .file_size_limit = 100});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(PARSED) +
                       "Writing JSON to out.json...\n"
                       "Error: File too large (os error 27)\n");
  EXPECT_EQ(read_file(dir.path() / "out.json"), "earlier");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"out.json", "sample.sql"}));
}

// A tmpfs of one page, mounted for the test (needs root).
class FullDisk : public testing::Test {
 protected:
  void SetUp() override {
    mount_ = dir_.path() / "disk";
    std::filesystem::create_directory(mount_);
    if (::mount("tmpfs", mount_.c_str(), "tmpfs", 0, "size=4k") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount(mount_.c_str());
  }

  TempDir dir_;
  std::filesystem::path mount_;
  bool mounted_ = false;
};

TEST_F(FullDisk, TheEarlierOutputStays) {
  write_file(mount_ / "out.json", "earlier");
  // Fill the disk to its last byte.
  {
    std::ofstream filler(mount_ / "filler", std::ios::binary);
    const std::string page(4096, 'x');
    for (int i = 0; i < 4 && filler.write(page.data(), page.size()); ++i) {
    }
  }
  std::filesystem::copy_file(DATA / "sample.sql", dir_.path() / "sample.sql");
  const ProcessResult r =
      run_tollmark({"-i", "sample.sql", "-o", (mount_ / "out.json").string(), "-b", "t.bin"},
                   {.cwd = dir_.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(PARSED) + "Writing JSON to " + (mount_ / "out.json").string() +
                       "...\nError: No space left on device (os error 28)\n");
  EXPECT_EQ(read_file(mount_ / "out.json"), "earlier");
  EXPECT_EQ(list_dir(mount_), (std::vector<std::string>{"filler", "out.json"}));
}

TEST_F(FullDisk, AnExtractionThatFillsTheDiskLeavesTheEarlierDump) {
  // Large enough (6 MB) to be written on a thread of its own while decoded.
  const std::string sample = read_file(DATA / "sample.sql");
  std::string dump;
  while (dump.size() < 6'000'000) dump += sample;
  write_file(dir_.path() / "world.zip", deflate_zip("world.sql", dump));
  write_file(mount_ / "world.sql", "earlier");
  const std::string archive = (dir_.path() / "world.zip").string();
  const ProcessResult r = run_tollmark({"-i", archive, "-o", "-"}, {.cwd = mount_});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Extracting " + archive + "...\nError: No space left on device (os error 28)\n");
  EXPECT_EQ(read_file(mount_ / "world.sql"), "earlier");
  EXPECT_EQ(list_dir(mount_), (std::vector<std::string>{"world.sql"}));
}

// Runs under strace, which delivers `signal` at the `when`-th call of
// `syscall`: interruptions at exact moments. SIGKILL ends the program as the
// call starts (the call does not happen); a signal that can be caught
// arrives as the call returns.
class Interrupted : public testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("strace")) GTEST_SKIP() << "strace is not installed";
    if (run_process("/usr/bin/env", {"strace", "-o", "/dev/null", "true"}).status != 0) {
      GTEST_SKIP() << "strace cannot trace here";
    }
  }

  // Runs `args` in `cwd`, interrupted by `signal` at the call of `syscall`
  // that comes `offset` calls after the write whose text holds `marker` (or
  // at call `offset` without a marker). Counting from the program's own
  // output keeps the numbering free of calls made before main (the
  // sanitizers' runtime makes some).
  ProcessResult run(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                    const std::string& syscall, const std::string& marker, int offset,
                    const std::string& signal) {
    int when = offset;
    if (!marker.empty()) when += calls_before(cwd, args, syscall, marker);
    return run_tollmark_via(
        {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + syscall, "-e",
         "inject=" + syscall + ":signal=" + signal + ":when=" + std::to_string(when)},
        args, {.cwd = cwd});
  }

  // Calls of `syscall` before the write of `marker`, in an undisturbed run
  // on a copy of `cwd`.
  int calls_before(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                   const std::string& syscall, const std::string& marker) {
    TempDir copy;
    TempDir traces;
    std::filesystem::copy(cwd, copy.path(), std::filesystem::copy_options::recursive);
    const std::string trace = (traces.path() / "trace").string();
    run_tollmark_via({"strace", "-qq", "-o", trace, "-e", "trace=write," + syscall}, args,
                     {.cwd = copy.path()});
    std::ifstream lines(trace);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("write(") && line.find(marker) != std::string::npos) return count;
      if (line.starts_with(syscall + "(")) ++count;
    }
    ADD_FAILURE() << "no write of " << marker;
    return 0;
  }
};

struct Interruption {
  std::string syscall;
  std::string marker;  // counted from the write of this text, if any
  int offset;
  std::string signal;
  int status;
};

TEST_F(Interrupted, WritingTheJsonLeavesTheEarlierFile) {
  const Interruption cases[] = {
      // The JSON's one write, right after its message line.
      {"write", "Writing JSON to", 2, "SIGKILL", 128 + SIGKILL},
      // Complete, about to be linked to a hidden name (the first linkat
      // only probes).
      {"linkat", "", 2, "SIGKILL", 128 + SIGKILL},
      // Just linked to its hidden name, not yet renamed: the handler
      // removes the hidden name.
      {"linkat", "", 2, "SIGTERM", 128 + SIGTERM},
      {"linkat", "", 2, "SIGINT", 128 + SIGINT},
      {"linkat", "", 2, "SIGHUP", 128 + SIGHUP},
  };
  for (const Interruption& c : cases) {
    const std::string label = c.syscall + " " + c.signal;
    TempDir dir;
    std::filesystem::copy_file(DATA / "sample.sql", dir.path() / "sample.sql");
    write_file(dir.path() / "out.json", "earlier");
    const ProcessResult r = run(dir.path(), {"-i", "sample.sql", "-o", "out.json"}, c.syscall,
                                c.marker, c.offset, c.signal);
    EXPECT_EQ(r.status, c.status) << label;
    EXPECT_EQ(r.err, std::string(PARSED) + "Writing JSON to out.json...\n") << label;
    EXPECT_EQ(read_file(dir.path() / "out.json"), "earlier") << label;
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"out.json", "sample.sql"})) << label;
  }
}

TEST_F(Interrupted, ExtractingLeavesNoPartialDump) {
  // About 8 MB of dump, so the archive is read in many pieces and the dump
  // written in several while they are decoded.
  std::string dump = read_file(DATA / "sample.sql");
  for (unsigned long i = 0; dump.size() < 8'000'000; ++i) {
    dump += "-- padding line " + std::to_string(i * 7919 % 100003) + "\n";
  }
  const std::string archive = deflate_zip("world.sql", dump);
  const Interruption cases[] = {
      // Mid-way through the entry's data, some of the dump written.
      {"pread64", "Extracting", 12, "SIGKILL", 128 + SIGKILL},
      {"pread64", "Extracting", 12, "SIGTERM", 128 + SIGTERM},
      // Whole and verified, about to take its name, or under its hidden one.
      {"linkat", "", 2, "SIGKILL", 128 + SIGKILL},
      {"linkat", "", 2, "SIGINT", 128 + SIGINT},
  };
  for (const Interruption& c : cases) {
    const std::string label = c.syscall + " " + c.signal;
    TempDir dir;
    write_file(dir.path() / "world.zip", archive);
    write_file(dir.path() / "world.sql", "an earlier dump");
    const ProcessResult r =
        run(dir.path(), {"-i", "world.zip", "-o", "-"}, c.syscall, c.marker, c.offset, c.signal);
    EXPECT_EQ(r.status, c.status) << label;
    EXPECT_EQ(r.err, "Extracting world.zip...\n") << label;
    EXPECT_TRUE(read_file(dir.path() / "world.sql") == "an earlier dump") << label;
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"world.sql", "world.zip"})) << label;
  }
}

TEST_F(Interrupted, EveryCatchableEndRemovesTheHiddenName) {
  // No unnamed files there: the dump is written under a hidden name.
  const ExfatMount exfat;
  if (!exfat.refusal().empty()) GTEST_SKIP() << exfat.refusal();
  const std::filesystem::path cwd = exfat.path();
  std::string dump = read_file(DATA / "sample.sql");
  for (unsigned long i = 0; dump.size() < 8'000'000; ++i) {
    dump += "-- padding line " + std::to_string(i * 7919 % 100003) + "\n";
  }
  write_file(cwd / "world.zip", deflate_zip("world.sql", dump));
  write_file(cwd / "world.sql", "an earlier dump");
  const std::vector<std::string> args = {"-i", "world.zip", "-o", "-"};
  // Mid-way through the entry's data, some of the dump written.
  const int when = calls_before(cwd, args, "pread64", "Extracting") + 12;
  // Signals that dump core would leave a core file beside the dump.
  rlimit core = {};
  ::getrlimit(RLIMIT_CORE, &core);
  const rlimit no_core = {0, core.rlim_max};
  ::setrlimit(RLIMIT_CORE, &no_core);
  const std::pair<const char*, int> signals[] = {
      {"SIGHUP", SIGHUP},      {"SIGINT", SIGINT},       {"SIGQUIT", SIGQUIT},
      {"SIGTRAP", SIGTRAP},    {"SIGABRT", SIGABRT},     {"SIGUSR1", SIGUSR1},
      {"SIGUSR2", SIGUSR2},    {"SIGALRM", SIGALRM},     {"SIGTERM", SIGTERM},
      {"SIGXCPU", SIGXCPU},    {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF},
      {"SIGIO", SIGIO},        {"SIGPWR", SIGPWR},       {"SIGSYS", SIGSYS},
      {"SIGSTKFLT", SIGSTKFLT}};
  for (const auto& [name, number] : signals) {
    const ProcessResult r = run(cwd, args, "pread64", "", when, name);
    EXPECT_EQ(r.status, 128 + number) << name;
    EXPECT_EQ(r.err, "Extracting world.zip...\n") << name;
    EXPECT_EQ(read_file(cwd / "world.sql"), "an earlier dump") << name;
    EXPECT_EQ(list_dir(cwd), (std::vector<std::string>{"world.sql", "world.zip"})) << name;
  }
  ::setrlimit(RLIMIT_CORE, &core);
}

// A signal the caller ignores stays ignored while the clean-up handlers go
// in: SIGUSR1, ignored from the start (kept through exec), arrives at every
// sigaction call, the ones that swap each handler in and put an ignored one
// back included, and the run ends as if it had never come.
TEST_F(Interrupted, AnIgnoredSignalStaysIgnoredWhileTheHandlersGoIn) {
  TempDir dir;
  std::filesystem::copy_file(DATA / "sample.sql", dir.path() / "sample.sql");
  write_file(dir.path() / "a.json", "earlier");
  write_file(dir.path() / "a.bin", "earlier");
  const ProcessResult r = run_tollmark_via(
      {"sh", "-c", "trap '' USR1 && exec \"$@\"", "sh", "strace", "-f", "-qq", "-o", "/dev/null",
       "-e", "trace=rt_sigaction", "-e", "inject=rt_sigaction:signal=SIGUSR1"},
      {"-i", "sample.sql", "-o", "a.json", "-b", "a.bin"},
      // The leak check at a sanitized build's exit cannot run under ptrace.
      {.cwd = dir.path(), .env = {{"ASAN_OPTIONS", "detect_leaks=0"}}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, std::string(PARSED) +
                       "Writing JSON to a.json...\nWriting compact binary to a.bin...\n" + CLOSING);
  EXPECT_EQ(read_file(dir.path() / "a.json"), read_file(DATA / "sample.json"));
  EXPECT_EQ(read_file(dir.path() / "a.bin"), read_file(DATA / "sample.bin"));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"a.bin", "a.json", "sample.sql"}));
}

TEST(DataSafety, ConcurrentRunsOnOneArchiveEachReadTheirOwnDump) {
  // Large enough (20 MB) that the two extractions overlap.
  std::string dump = read_file(DATA / "sample.sql");
  for (int i = 0; dump.size() < 20'000'000; ++i) {
    dump += "-- padding line " + std::to_string(i) + "\n";
  }
  TempDir dir;
  write_file(dir.path() / "world.zip", deflate_zip("world.sql", dump));
  const std::string expected = read_file(DATA / "sample.compact.json");
  for (int round = 0; round < 3; ++round) {
    ProcessResult first;
    ProcessResult second;
    const std::vector<std::string> args = {"-i", "world.zip", "-o", "-"};
    std::thread other([&] { second = run_tollmark(args, {.cwd = dir.path()}); });
    first = run_tollmark(args, {.cwd = dir.path()});
    other.join();
    for (const ProcessResult* r : {&first, &second}) {
      EXPECT_EQ(r->status, 0) << round << r->err;
      EXPECT_EQ(r->out, expected) << round;
    }
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"world.sql", "world.zip"}));
    EXPECT_TRUE(read_file(dir.path() / "world.sql") == dump);
  }
}

TEST(DataSafety, AFileThatChangesWhileReadIsAnError) {
  // Files whose size at open is not what reading them gives: /proc reports
  // 0 bytes for text it then produces; /sys reports a page for less.
  struct Case {
    const char* path;
    const char* size;
  };
  for (const Case& c : {Case{"/proc/self/status", "0"},
                        Case{"/sys/kernel/mm/transparent_hugepage/enabled", "4096"}}) {
    if (!std::filesystem::exists(c.path)) continue;
    TempDir dir;
    const ProcessResult r = run_tollmark({"-i", c.path, "-o", "out.json"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1) << c.path;
    EXPECT_EQ(r.err, std::string("Parsing SQL file: ") + c.path +
                         "\nError: the file changed size while it was read (it had " + c.size +
                         " bytes when opened)\n");
    EXPECT_TRUE(dir.list().empty()) << c.path;
  }
}

TEST(DataSafety, ALineWithoutEndStopsAtTheLimit) {
  TempDir dir;
  // 6 GiB without a line feed, and without using the disk.
  std::ofstream(dir.path() / "sparse.sql").close();
  std::filesystem::resize_file(dir.path() / "sparse.sql", 6ull << 30);
  struct Case {
    std::string input;
    std::map<std::string, std::string> env;
    std::string limit;
  };
  const Case cases[] = {
      {"/dev/zero", {{"TOLLMARK_MAX_LINE", "1M"}}, "1048576"},
      {"sparse.sql", {}, "268435456"},
      {"sparse.sql", {{"TOLLMARK_MAX_LINE", "4096"}}, "4096"},
  };
  for (const Case& c : cases) {
    const ProcessResult r =
        run_tollmark({"-i", c.input, "-o", "out.json"}, {.cwd = dir.path(), .env = c.env});
    EXPECT_EQ(r.status, 1) << c.input;
    EXPECT_EQ(r.err, "Parsing SQL file: " + c.input +
                         "\nError: a line is longer than the limit of " + c.limit +
                         " bytes (TOLLMARK_MAX_LINE)\n");
#if !defined(__SANITIZE_ADDRESS__)
    // The buffer holds at most the limit and one block.
    EXPECT_LT(r.max_rss_kb, 300 * 1024) << c.input;
#endif
  }
  EXPECT_EQ(dir.list(), std::vector<std::string>{"sparse.sql"});
}

TEST(DataSafety, TheLineLimitSetting) {
  TempDir dir;
  std::filesystem::copy_file(DATA / "sample.sql", dir.path() / "sample.sql");
  // The sample's longest line is well under 1 KiB.
  for (const std::string value : {"1K", "2048", "1G"}) {
    const ProcessResult r =
        run_tollmark({"-i", "sample.sql", "-o", "-"},
                     {.cwd = dir.path(), .env = {{"TOLLMARK_MAX_LINE", value}}});
    EXPECT_EQ(r.status, 0) << value << r.err;
  }
  for (const std::string value : {"0", "12X", "-5", "1.5M", "k", "99999999999999999999", "9G9"}) {
    const ProcessResult r =
        run_tollmark({"-i", "sample.sql", "-o", "-"},
                     {.cwd = dir.path(), .env = {{"TOLLMARK_MAX_LINE", value}}});
    EXPECT_EQ(r.status, 1) << value;
    EXPECT_EQ(r.err, "Error: invalid TOLLMARK_MAX_LINE \"" + value +
                         "\": expected a positive number of bytes, optionally followed by K, M "
                         "or G\n");
  }
}

TEST(DataSafety, AnEmptyLzmaEntryIsAnEmptyDump) {
  TempDir dir;
  std::filesystem::copy_file(DATA / "zip" / "py-lzma-empty.zip", dir.path() / "w.zip");
  const ProcessResult r = run_tollmark({"-i", "w.zip", "-o", "-"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{}");
  EXPECT_EQ(read_file(dir.path() / "dump.sql"), "");
}

// Runs as the unprivileged user "nobody", since root may write any file.
class Unprivileged : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    if (!on_path("setpriv")) GTEST_SKIP() << "setpriv is not installed";
    // The build tree must be reachable for nobody.
    if (::access(TOLLMARK_BIN, X_OK) != 0) GTEST_SKIP();
    ::chmod(dir_.path().c_str(), 0777);
    std::filesystem::copy_file(DATA / "sample.sql", dir_.path() / "sample.sql");
  }

  ProcessResult run(const std::vector<std::string>& args) {
    return run_tollmark_via({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, args,
                            {.cwd = dir_.path()});
  }

  TempDir dir_;
};

TEST_F(Unprivileged, AReadOnlyOutputStillFails) {
  write_file(dir_.path() / "ro.json", "earlier");
  ::chmod((dir_.path() / "ro.json").c_str(), 0444);
  const ProcessResult r = run({"-i", "sample.sql", "-o", "ro.json"});
  if (r.status == 126 || r.status == 127) GTEST_SKIP() << "nobody cannot run the binary here";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(PARSED) +
                       "Writing JSON to ro.json...\n"
                       "Error: Permission denied (os error 13)\n");
  EXPECT_EQ(read_file(dir_.path() / "ro.json"), "earlier");
  EXPECT_EQ(dir_.list(), (std::vector<std::string>{"ro.json", "sample.sql"}));
}

TEST_F(Unprivileged, AnOutputInADirectoryNobodyMayWriteIsWrittenInPlace) {
  const std::filesystem::path locked = dir_.path() / "locked";
  std::filesystem::create_directory(locked);
  write_file(locked / "out.json", "earlier");
  ::chmod((locked / "out.json").c_str(), 0666);
  ::chmod(locked.c_str(), 0555);
  const ProcessResult r = run({"-i", "sample.sql", "-o", "locked/out.json"});
  if (r.status == 126 || r.status == 127) GTEST_SKIP() << "nobody cannot run the binary here";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(locked / "out.json"), read_file(DATA / "sample.json"));
  EXPECT_EQ(list_dir(locked), std::vector<std::string>{"out.json"});
}

TEST_F(Unprivileged, AFileOfAnotherOwnerIsWrittenInPlace) {
  // Group- and world-writable but owned by root: a replacement would belong
  // to nobody, so the file itself is written.
  write_file(dir_.path() / "shared.json", "earlier");
  ::chmod((dir_.path() / "shared.json").c_str(), 0666);
  const ProcessResult r = run({"-i", "sample.sql", "-o", "shared.json"});
  if (r.status == 126 || r.status == 127) GTEST_SKIP() << "nobody cannot run the binary here";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir_.path() / "shared.json"), read_file(DATA / "sample.json"));
  struct stat st = {};
  ASSERT_EQ(::stat((dir_.path() / "shared.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
}

// An output is done only when the disk says so: a file system that reports
// a write it could not make only when the file is closed or synced fails
// the run, and the earlier file stays as it was. Once the new file has
// taken the name, a folder that cannot be synced still fails the run.
TEST(DiskSays, AWriteIsDoneOnlyWhenTheDiskSaysSo) {
  const std::string json = read_file(DATA / "sample.json");
  const std::string table = read_file(DATA / "sample.bin");
  const std::string io_error = "Error: Input/output error (os error 5)\n";
  struct Case {
    const char* label;
    std::vector<std::string> mount_options;
    std::vector<std::string> args;
    std::string err_tail;  // after the message lines
    std::string json_after;
    std::string table_after;
  };
  const Case cases[] = {
      {"the JSON fails at close",
       {"--flush", "out.json"},
       {"-o", "out.json"},
       "Writing JSON to out.json...\n" + io_error,
       "earlier",
       "earlier"},
      {"the JSON fails at sync",
       {"--fsync", "out.json"},
       {"-o", "out.json"},
       "Writing JSON to out.json...\n" + io_error,
       "earlier",
       "earlier"},
      {"the table fails at close",
       {"--flush", "t.bin"},
       {"-o", "out.json", "-b", "t.bin"},
       "Writing JSON to out.json...\nWriting compact binary to t.bin...\n" + io_error,
       json,
       "earlier"},
      {"the folder fails at sync",
       {"--fsyncdir"},
       {"-o", "out.json"},
       "Writing JSON to out.json...\n" + io_error +
           "\nCaused by:\n    out.json has taken the new file, but its folder could not be "
           "synced: the earlier file is gone\n",
       json,
       "earlier"},
      {"nothing fails",
       {},
       {"-o", "out.json", "-b", "t.bin"},
       "Writing JSON to out.json...\nWriting compact binary to t.bin...\n" + std::string(CLOSING),
       json,
       table},
  };
  for (const Case& c : cases) {
    const FailingMount mount(c.mount_options);
    if (!mount.refusal().empty()) GTEST_SKIP() << mount.refusal();
    std::filesystem::copy_file(DATA / "sample.sql", mount.backing() / "sample.sql");
    write_file(mount.backing() / "out.json", "earlier");
    write_file(mount.backing() / "t.bin", "earlier");
    std::vector<std::string> args = {"-i", "sample.sql"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = run_tollmark(args, {.cwd = mount.path()});
    EXPECT_EQ(r.status, c.err_tail.ends_with(CLOSING) ? 0 : 1) << c.label;
    EXPECT_EQ(r.err, std::string(PARSED) + c.err_tail) << c.label;
    EXPECT_TRUE(read_file(mount.backing() / "out.json") == c.json_after) << c.label;
    EXPECT_TRUE(read_file(mount.backing() / "t.bin") == c.table_after) << c.label;
    // No hidden name is left behind.
    EXPECT_EQ(list_dir(mount.backing()),
              (std::vector<std::string>{"out.json", "sample.sql", "t.bin"}))
        << c.label;
  }
}

}  // namespace
}  // namespace tollmark::test
