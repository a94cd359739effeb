#include "files/staged_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console/text.h"
#include "platform/fd.h"
#include "support/process.h"

namespace tollmark {
namespace {

using test::list_dir;
using test::read_file;
using test::TempDir;
using test::write_file;

std::string read_back(int fd) {
  std::string bytes(4096, '\0');
  const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), 0);
  bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return bytes;
}

struct MethodCase {
  StageMethod method;
  const char* label;
};
constexpr MethodCase METHODS[] = {
    {StageMethod::Unnamed, "unnamed"},
    {StageMethod::UnnamedProc, "unnamed through /proc"},
    {StageMethod::Hidden, "hidden name"},
};

TEST(StagedFile, TheNameChangesOnlyAtCommit) {
  for (const MethodCase& m : METHODS) {
    TempDir dir;
    const std::filesystem::path name = dir.path() / "out";
    write_file(name, "earlier");
    ::chmod(name.c_str(), 0640);
    Result<StagedFile> file = stage_file(name, LinkRule::Replace, m.method);
    ASSERT_TRUE(file.ok()) << m.label << ": " << file.error().message;
    EXPECT_EQ(file->method, m.method) << m.label;
    ASSERT_TRUE(write_all(file->fd.get(), "new bytes").ok());
    EXPECT_EQ(read_file(name), "earlier") << m.label;
    // Only the hidden-name method shows anything before the commit.
    EXPECT_EQ(list_dir(dir.path()).size(), m.method == StageMethod::Hidden ? 2u : 1u) << m.label;

    ASSERT_TRUE(commit_file(*file).ok()) << m.label;
    EXPECT_EQ(read_file(name), "new bytes") << m.label;
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"out"}) << m.label;
    EXPECT_EQ(read_back(file->fd.get()), "new bytes") << m.label;
    struct stat st = {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << m.label;
  }
}

TEST(StagedFile, DroppedBeforeCommitLeavesTheEarlierFile) {
  for (const MethodCase& m : METHODS) {
    TempDir dir;
    const std::filesystem::path name = dir.path() / "out";
    write_file(name, "earlier");
    {
      Result<StagedFile> file = stage_file(name, LinkRule::Follow, m.method);
      ASSERT_TRUE(file.ok()) << m.label;
      ASSERT_TRUE(write_all(file->fd.get(), "half of it").ok());
    }
    EXPECT_EQ(read_file(name), "earlier") << m.label;
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"out"}) << m.label;
  }
}

TEST(StagedFile, NewFilesAndLongNames) {
  for (const MethodCase& m : METHODS) {
    TempDir dir;
    // The longest name a file system takes: the hidden name is shortened.
    const std::filesystem::path name = dir.path() / std::string(255, 'n');
    const mode_t old_mask = ::umask(027);
    Result<StagedFile> file = stage_file(name, LinkRule::Replace, m.method);
    ::umask(old_mask);
    ASSERT_TRUE(file.ok()) << m.label << ": " << file.error().message;
    ASSERT_TRUE(commit_file(*file).ok()) << m.label;
    struct stat st = {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0) << m.label;
    EXPECT_EQ(st.st_mode & 07777, 0640u) << m.label;
    EXPECT_EQ(list_dir(dir.path()).size(), 1u) << m.label;
  }
}

TEST(StagedFile, HiddenNamesKeepWholeCharacters) {
  // 201 bytes: the cut at 200 would fall inside the last "é".
  std::string name = "a";
  for (int i = 0; i < 100; ++i) name += "\xC3\xA9";
  const std::string hidden = hidden_name(name).filename().string();
  EXPECT_TRUE(is_valid_utf8(hidden)) << hidden;
  EXPECT_TRUE(hidden.starts_with("." + name.substr(0, 199) + ".")) << hidden;
}

// What a failed run keeps never replaces: the name is taken only where no
// file has it, whatever the method.
TEST(StagedFile, TakingOnlyAFreeName) {
  for (const MethodCase& m : METHODS) {
    TempDir dir;
    const std::filesystem::path name = dir.path() / "dump.sql";
    write_file(name, "the user's");
    Result<StagedFile> file = stage_file(name, LinkRule::Replace, m.method);
    ASSERT_TRUE(file.ok()) << m.label;
    ASSERT_TRUE(write_all(file->fd.get(), "new").ok());
    const Status taken = commit_file(*file, Naming::NoReplace);
    ASSERT_FALSE(taken.ok()) << m.label;
    EXPECT_EQ(taken.error().message, "File exists (os error 17)") << m.label;
    EXPECT_EQ(read_file(name), "the user's") << m.label;
    std::filesystem::remove(name);
    ASSERT_TRUE(commit_file(*file, Naming::NoReplace).ok()) << m.label;
    EXPECT_EQ(read_file(name), "new") << m.label;
    file = {Error("dropped")};  // closes, removing any hidden name
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"dump.sql"}) << m.label;
  }
}

TEST(StagedFile, WhatIsWrittenInPlace) {
  TempDir dir;
  write_file(dir.path() / "a", "earlier");
  std::filesystem::create_hard_link(dir.path() / "a", dir.path() / "b");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  const std::pair<std::string, LinkRule> in_place[] = {
      {"a", LinkRule::Follow},  // a second hard link
      {"/dev/null", LinkRule::Follow},
  };
  for (const auto& [name, rule] : in_place) {
    const std::filesystem::path path = dir.path() / name;  // an absolute name stays itself
    Result<StagedFile> file = stage_file(path, rule);
    ASSERT_TRUE(file.ok()) << name;
    EXPECT_EQ(file->method, StageMethod::InPlace) << name;
  }
  EXPECT_EQ(read_file(dir.path() / "b"), "");  // truncated through its other name
  // A descriptor named by path (as /dev/stdout is) is that descriptor: a
  // file already open, here for appending, written through a duplicate that
  // shares its position and append mode, never truncated or replaced.
  write_file(dir.path() / "log", "earlier");
  const UniqueFd log_owner(::open((dir.path() / "log").c_str(), O_WRONLY | O_APPEND));
  const int log = log_owner.get();
  struct stat before = {};
  ASSERT_EQ(::stat((dir.path() / "log").c_str(), &before), 0);
  Result<StagedFile> through_proc =
      stage_file("/proc/self/fd/" + std::to_string(log), LinkRule::Follow);
  ASSERT_TRUE(through_proc.ok());
  EXPECT_EQ(through_proc->method, StageMethod::Descriptor);
  ASSERT_TRUE(write_all(through_proc->fd.get(), "new").ok());
  ASSERT_TRUE(commit_file(*through_proc).ok());
  struct stat after = {};
  ASSERT_EQ(::stat((dir.path() / "log").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(read_file(dir.path() / "log"), "earliernew");
  // A descriptor open for reading only is written through as it is: the
  // write fails, as the shell's ">&N" would.
  const UniqueFd read_only(::open((dir.path() / "log").c_str(), O_RDONLY));
  Result<StagedFile> read_through =
      stage_file("/dev/fd/" + std::to_string(read_only.get()), LinkRule::Follow);
  ASSERT_TRUE(read_through.ok());
  EXPECT_FALSE(write_all(read_through->fd.get(), "x").ok());
  EXPECT_EQ(read_file(dir.path() / "log"), "earliernew");
  // A file the run creates replaces whatever has its name.
  Result<StagedFile> replaced = stage_file(dir.path() / "fifo", LinkRule::Replace);
  ASSERT_TRUE(replaced.ok());
  EXPECT_NE(replaced->method, StageMethod::InPlace);
  ASSERT_TRUE(commit_file(*replaced).ok());
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "fifo"));
}

TEST(StagedFile, ErrorsAreThoseOfOpeningTheName) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "sub");
  const std::pair<std::string, std::string> cases[] = {
      {"missing/out", "No such file or directory (os error 2)"},
      {"sub", "Is a directory (os error 21)"},
      {"", "No such file or directory (os error 2)"},
  };
  for (const auto& [name, message] : cases) {
    for (const LinkRule rule : {LinkRule::Follow, LinkRule::Replace}) {
      Result<StagedFile> file = stage_file(name.empty() ? "" : dir.path() / name, rule);
      ASSERT_FALSE(file.ok()) << name;
      EXPECT_EQ(file.error().message, message) << name;
    }
  }
}

// Every signal that ends the process by default and can be caught (SIGPIPE
// and SIGXFSZ are ignored by the program instead), less those that already
// had a handler when the tests started (a sanitizer's), which stays in
// charge. Taken before any test stages a file, which installs the handler.
const std::vector<int> CLEANED_UP_SIGNALS = [] {
  std::vector<int> signals;
  for (const int signal_number :
       {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,  SIGABRT,   SIGBUS,  SIGFPE,
        SIGUSR1, SIGSEGV, SIGUSR2, SIGALRM, SIGTERM,  SIGSTKFLT, SIGXCPU, SIGVTALRM,
        SIGPROF, SIGIO,   SIGPWR,  SIGSYS,  SIGRTMIN, SIGRTMAX}) {
    struct sigaction current = {};
    if (::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      signals.push_back(signal_number);
    }
  }
  return signals;
}();

TEST(StagedFile, AnInterruptionRemovesTheHiddenName) {
  ASSERT_GE(CLEANED_UP_SIGNALS.size(), 16u);
  for (const int signal_number : CLEANED_UP_SIGNALS) {
    TempDir dir;
    write_file(dir.path() / "out", "earlier");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit no_core = {0, 0};  // no core file beside the staged one
      ::setrlimit(RLIMIT_CORE, &no_core);
      Result<StagedFile> file =
          stage_file(dir.path() / "out", LinkRule::Replace, StageMethod::Hidden);
      if (!file || !write_all(file->fd.get(), "half of it")) _exit(1);
      ::raise(signal_number);
      _exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"out"}) << signal_number;
    EXPECT_EQ(read_file(dir.path() / "out"), "earlier");
  }
}

}  // namespace
}  // namespace tollmark
