// Names and identities through the built binary: closed standard streams,
// links on the way to the files a run names itself, one file under two
// names, files that must be written in place or replaced, and what a
// replaced file carries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/mounts.h"
#include "support/process.h"
#include "support/sample.h"
#include "support/zips.h"

namespace tollmark::test {
namespace {

// Builds the stderr text expected of a run that starts from an archive, up to the point where it
// ends. The archive is echoed as given on the command line, while callers pass the dump as a path
// under the working directory. No final line is included, so the caller appends CLOSING or an
// error.
std::string extracted(const std::filesystem::path& archive, const std::filesystem::path& dump) {
  return "Extracting " + archive.string() + "...\nParsing SQL file: " + dump.string() +
         "\nWriting 3 creatures (filtered out 1 with no resists or all 1.0)\n";
}

// A descriptor of the run named by path is that descriptor: written
// through it where it stands, sharing its position and append mode, as the
// shell's ">&1" would; the outputs written through one descriptor follow
// each other in the run's order.
TEST(Names, ADescriptorNamedByPathIsThatDescriptor) {
  const std::string json = read_file(DATA / "sample.json");
  // The spelling picks the layout: `-o -` is expected to yield this compact text, while
  // /dev/stdout, being a path, yields the same bytes as a named file, although both reach one
  // descriptor.
  const std::string compact = read_file(DATA / "sample.compact.json");
  const std::string table = read_file(DATA / "sample.bin");
  const std::string parsed =
      "Parsing SQL file: sample.sql\nWriting 3 creatures (filtered out 1 with no resists or all "
      "1.0)\n";
  struct Case {
    const char* label;
    std::string shell;  // the command line, "T" standing for the binary
    std::string err;
    std::string file;  // what `f` holds afterwards
  };
  // Opening /dev/stdout afresh on a regular file would start a second position at 0, so the table
  // would land on top of the JSON's first bytes. Expecting json + table, one after the other,
  // rules that out. In the same way "earlier\n" + json shows that the append position was kept.
  const Case cases[] = {
      {"the JSON to /dev/stdout, then the table", "T -i sample.sql -o /dev/stdout -b - > f",
       parsed + "Writing JSON to /dev/stdout...\n" + CLOSING, json + table},
      {"the JSON, then the table to /dev/stdout", "T -i sample.sql -o - -b /dev/stdout > f",
       parsed + "Writing compact binary to /dev/stdout...\n" + CLOSING, compact + table},
      {"two names of one descriptor", "T -i sample.sql -o /dev/stdout -b /dev/fd/1 > f",
       parsed + "Writing JSON to /dev/stdout...\nWriting compact binary to /dev/fd/1...\n" +
           CLOSING,
       json + table},
      {"appended, as >> asked", "T -i sample.sql -o /proc/self/fd/1 >> f",
       parsed + "Writing JSON to /proc/self/fd/1...\n" + CLOSING, "earlier\n" + json},
      {"a link to a descriptor", "ln -s /dev/stdout out && T -i sample.sql -o out >> f",
       parsed + "Writing JSON to out...\n" + CLOSING, "earlier\n" + json},
      // Closed, it fails as "-" does.
      {"standard output closed", "T -i sample.sql -o /dev/stdout >&-",
       parsed + "Writing JSON to /dev/stdout...\nError: Bad file descriptor (os error 9)\n",
       "earlier\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::filesystem::copy_file(DATA / "sample.sql", dir.path() / "sample.sql");
    // The old line tells the redirections apart: `>` empties f before the run, `>>` keeps the line
    // in front of the output, and the case that never names f must leave it as it is.
    write_file(dir.path() / "f", "earlier\n");
    std::string command = c.shell;
    // Replaces just the letter T and leaves the space, so "T -i sample.sql" becomes "\"$0\" -i
    // sample.sql". The replacement contains no "T " itself, so the search ends. The quotes keep a
    // binary path with spaces in one word.
    for (size_t at; (at = command.find("T ")) != std::string::npos;) {
      command.replace(at, 1, "\"$0\"");
    }
    // With `sh -c`, the first argument after the command string becomes $0, which is how the
    // binary's path reaches the command without being pasted into it.
    const ProcessResult r =
        run_process("/bin/sh", {"-c", command, TOLLMARK_BIN}, {.cwd = dir.path()});
    // The status is derived from the expected messages: a run that ends with CLOSING succeeded,
    // and one that ends with an error line must exit with 1.
    EXPECT_EQ(r.status, c.err.ends_with(CLOSING) ? 0 : 1) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
    // Compared inside EXPECT_TRUE so that a mismatch prints the label and not the raw bytes of the
    // binary table.
    EXPECT_TRUE(read_file(dir.path() / "f") == c.file) << c.label;
  }
}

// open() returns the lowest free number. With descriptor 2 closed, a file opened by the run could
// become number 2, and messages meant for stderr would then be written into it. The cases close
// different sets of streams and check that the dump stays byte for byte the archive's entry.
TEST(Names, ClosedStandardStreamsAreNeverReused) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::vector<int> closed;
    int status;
    bool messages;  // stderr open: the usual lines, and the error if any
    std::string out;
  };
  const std::string compact = read_file(DATA / "sample.compact.json");
  const Case cases[] = {
      // With stdin closed too, the archive takes number 0 and the dump
      // would take the next free one.
      {"no stderr", {"-i", "sample.zip"}, {2}, 0, false, ""},
      {"no stdin, no stderr", {"-i", "sample.zip"}, {0, 2}, 0, false, ""},
      {"no stdin", {"-i", "sample.zip", "-o", "-"}, {0}, 0, true, compact},
      // The JSON cannot be delivered: an error, never a success.
      {"no stdin, no stdout", {"-i", "sample.zip", "-o", "-"}, {0, 1}, 1, true, ""},
      {"no stdout, no stderr", {"-i", "sample.zip", "-o", "-", "-b", "-"}, {1, 2}, 1, false, ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The expected messages carry the dump's absolute path. Resolving the directory first takes
    // symbolic links out of it, so a temporary directory reached through a link does not give the
    // expected text a different spelling.
    const std::filesystem::path cwd = std::filesystem::canonical(dir.path());
    std::filesystem::copy_file(DATA / "sample.zip", cwd / "sample.zip");
    const ProcessResult r = run_tollmark(c.args, {.cwd = cwd, .closed_fds = c.closed});
    EXPECT_EQ(r.status, c.status) << c.label;
    EXPECT_EQ(r.out, c.out) << c.label;
    std::string err;
    // Stays empty when stderr is closed. In the last case the exit status 1 is then the one sign
    // of the failure.
    if (c.messages) {
      err = extracted("sample.zip", cwd / "sample.sql") +
            (c.status == 0 ? std::string(CLOSING) : "Error: Bad file descriptor (os error 9)\n");
    }
    EXPECT_EQ(r.err, err) << c.label;
    // The dump holds the entry's bytes and nothing the run said.
    EXPECT_TRUE(read_file(cwd / "sample.sql") == read_file(DATA / "sample.sql")) << c.label;
    // Two arguments mean that only -i was given, so the JSON goes to its default name in the
    // working directory.
    if (c.args.size() == 2) {
      EXPECT_EQ(read_file(cwd / "creature_resists.json"), read_file(DATA / "sample.json"));
    }
  }
}

TEST(Names, NoSymbolicLinkOnTheEntrysWay) {
  struct Case {
    std::string entry;
    std::string link;  // made a link to the outside directory
    // The link as the error spells it: relative to the working directory and cut off at the linked
    // directory, so "real/sub" and not "real/sub/x.sql". The second case has a real directory in
    // front of the link, so checking the first part of the entry's path alone would miss it.
    std::string shown;
  };
  const Case cases[] = {
      {"sub/x.sql", "sub", "sub"},
      {"real/sub/x.sql", "real/sub", "real/sub"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::filesystem::path cwd = dir.path() / "work";
    const std::filesystem::path outside = dir.path() / "outside";
    // Made for both cases, because the link real/sub needs its parent directory to exist.
    std::filesystem::create_directories(cwd / "real");
    std::filesystem::create_directories(outside);
    // The file has the entry's own last name, so an extraction that followed the link would
    // overwrite it.
    write_file(outside / "x.sql", "the user's own file");
    std::filesystem::create_directory_symlink(outside, cwd / c.link);
    write_file(cwd / "w.zip", deflate_zip(c.entry, read_file(DATA / "sample.sql")));
    const ProcessResult r = run_tollmark({"-i", "w.zip", "-o", "-"}, {.cwd = cwd});
    EXPECT_EQ(r.status, 1) << c.entry;
    EXPECT_EQ(r.out, "") << c.entry;
    EXPECT_EQ(r.err, "Extracting w.zip...\nError: refusing to write " + c.entry +
                         " through the symbolic link " + c.shown + "\n")
        << c.entry;
    // The listing catches a new or temporary file left behind the link, and the content check
    // after it catches an overwrite of the existing one.
    EXPECT_EQ(list_dir(outside), std::vector<std::string>{"x.sql"}) << c.entry;
    EXPECT_EQ(read_file(outside / "x.sql"), "the user's own file") << c.entry;
  }
}

TEST(Names, OneFileUnderTwoNames) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string err;
    std::map<std::string, std::string> after;  // files and their bytes afterwards
  };
  const std::string sql = read_file(DATA / "sample.sql");
  const std::string json = read_file(DATA / "sample.json");
  // The two refusals come at different moments. In the first case the names become one file only
  // once the JSON exists, so the error follows both "Writing" lines and target.json keeps the
  // complete JSON. In the second both names lead to an existing file, and the error comes before
  // any parsing message.
  const Case cases[] = {
      // The link dangles until the JSON makes its target.
      {"a dangling link and its target",
       {"-i", "sample.sql", "-o", "link.json", "-b", "target.json"},
       std::string(PARSED) +
           "Writing JSON to link.json...\nWriting compact binary to target.json...\n"
           "Error: the binary table (target.json) is the same file as the JSON output "
           "(link.json)\n",
       {{"target.json", json}, {"sample.sql", sql}}},
      // Only the outputs take "-" for standard output.
      {"an input named -",
       {"-i", "-", "-o", "./-"},
       "Error: the JSON output (./-) is the same file as the input (-)\n",
       {{"-", sql}}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.path() / "sample.sql", sql);
    write_file(dir.path() / "-", sql);
    // A relative link target is resolved from the link's own directory, so this points at
    // target.json beside it, which does not exist yet.
    std::filesystem::create_symlink("target.json", dir.path() / "link.json");
    const ProcessResult r = run_tollmark(c.args, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
    for (const auto& [name, bytes] : c.after) {
      EXPECT_TRUE(read_file(dir.path() / name) == bytes) << c.label << " " << name;
    }
  }
}

TEST(Names, TwoSpellingsOnACaseInsensitiveFileSystem) {
  const ExfatMount exfat;
  if (!exfat.refusal().empty()) GTEST_SKIP() << exfat.refusal();
  const std::filesystem::path cwd = exfat.path();
  std::filesystem::copy_file(DATA / "sample.sql", cwd / "sample.sql");
  write_file(cwd / "a.json", "earlier");
  // Replaced through a hidden name, the only way there.
  ProcessResult r = run_tollmark({"-i", "sample.sql", "-o", "a.json"}, {.cwd = cwd});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(cwd / "a.json"), read_file(DATA / "sample.json"));
  // An exact listing also proves that the hidden name used for the replacement is gone.
  EXPECT_EQ(list_dir(cwd), (std::vector<std::string>{"a.json", "sample.sql"}));
  // a.json exists from the run before, and A.JSON opens that same file here, although the two
  // strings differ. The JSON is written first and the table is then refused, so the file must
  // still hold JSON afterwards.
  r = run_tollmark({"-i", "sample.sql", "-o", "a.json", "-b", "A.JSON"}, {.cwd = cwd});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(PARSED) +
                       "Writing JSON to a.json...\nWriting compact binary to A.JSON...\n"
                       "Error: the binary table (A.JSON) is the same file as the JSON output "
                       "(a.json)\n");
  EXPECT_EQ(read_file(cwd / "a.json"), read_file(DATA / "sample.json"));
  EXPECT_EQ(list_dir(cwd), (std::vector<std::string>{"a.json", "sample.sql"}));
  // Letters beyond ASCII fold as the file system folds them.
  const std::string e_acute_upper = "\xC3\x89t\xC3\xA9.sql";  // Été.sql
  // The two names differ in one byte, 0x89 against 0xA9 in the first letter. Folding only A to Z
  // would take them for two files, and the JSON would then replace the dump being read.
  const std::string e_acute_lower = "\xC3\xA9t\xC3\xA9.sql";  // été.sql
  std::filesystem::rename(cwd / "sample.sql", cwd / e_acute_upper);
  r = run_tollmark({"-i", e_acute_upper, "-o", e_acute_lower}, {.cwd = cwd});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Parsing SQL file: " + e_acute_upper +
                       "\nWriting 3 creatures (filtered out 1 with no resists or all 1.0)\n"
                       "Writing JSON to " +
                       e_acute_lower + "...\nError: the JSON output (" + e_acute_lower +
                       ") is the same file as the input (" + e_acute_upper + ")\n");
  EXPECT_TRUE(read_file(cwd / e_acute_upper) == read_file(DATA / "sample.sql"));
  // Neither spelling exists before this run, so the clash can appear only after the JSON has
  // created the first one.
  r = run_tollmark({"-i", e_acute_upper, "-o", "\xC3\x96.json", "-b", "\xC3\xB6.json"},
                   {.cwd = cwd});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      r.err.ends_with("Error: the binary table (\xC3\xB6.json) is the same file as the "
                      "JSON output (\xC3\x96.json)\n"))
      << r.err;
  EXPECT_EQ(read_file(cwd / "\xC3\x96.json"), read_file(DATA / "sample.json"));
}

// /dev/shm holds ordinary files: staged like any other output, never
// written in place.
TEST(Names, DevShmIsAnOrdinaryDirectory) {
  if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  // mkdtemp writes the chosen name over the X's, so this must be a writable array, and the path is
  // taken from it only after the call.
  char shm_template[] = "/dev/shm/tollmark-test-XXXXXX";
  ASSERT_NE(::mkdtemp(shm_template), nullptr) << std::strerror(errno);
  const std::filesystem::path shm = shm_template;
  TempDir dir;
  std::filesystem::copy_file(DATA / "sample.sql", dir.path() / "sample.sql");
  write_file(shm / "x.json", "earlier");
  const std::string out = (shm / "x.json").string();
  // The sample's JSON is 538 bytes: the limit stops it half-way.
  ProcessResult r =
      run_tollmark({"-i", "sample.sql", "-o", out}, {.cwd = dir.path(), .file_size_limit = 100});
  // Going past the file size limit raises SIGXFSZ, which ends a process by default. An exit status
  // of 1 with a message means the run survived it and saw the failed write as an error.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(PARSED) + "Writing JSON to " + out +
                       "...\nError: File too large (os error 27)\n");
  // Writing in place would have left a truncated file or the first 100 bytes of JSON. The old text
  // surviving shows that the output was staged elsewhere, and the listing shows that the
  // unfinished file was removed.
  EXPECT_EQ(read_file(shm / "x.json"), "earlier");
  EXPECT_EQ(list_dir(shm), std::vector<std::string>{"x.json"});
  r = run_tollmark({"-i", "sample.sql", "-o", out}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(shm / "x.json"), read_file(DATA / "sample.json"));
  // This directory lies outside dir, whose cleanup does not reach it. The EXPECT checks above
  // carry on after a failure, so they do not keep the run from getting here.
  std::filesystem::remove_all(shm);
}

// A raw POSIX ACL (the system.posix_acl_access attribute): the owner rw,
// the user nobody rw, the owning group nothing, mask rw, others nothing.
std::string acl_giving_nobody_rw() {
  std::string acl;
  // Appends the lowest byte first, the order the attribute uses on any machine: put32(2) gives 02
  // 00 00 00.
  const auto put32 = [&acl](uint32_t v) {
    for (int i = 0; i < 4; ++i) acl += static_cast<char>(v >> (8 * i));
  };
  // One entry takes 8 bytes: two for the tag, two for the permissions, four for the id. With the 4
  // byte header, the five entries below make 44 bytes. They must stay in ascending tag order,
  // since the kernel rejects a list in another order, and those that name no particular user or
  // group carry an id of all ones.
  const auto entry = [&](uint16_t tag, uint16_t perm, uint32_t id) {
    acl += static_cast<char>(tag & 0xFF);
    acl += static_cast<char>(tag >> 8);
    acl += static_cast<char>(perm & 0xFF);
    acl += static_cast<char>(perm >> 8);
    put32(id);
  };
  put32(2);                    // version
  entry(0x01, 6, 0xFFFFFFFF);  // user::rw-
  entry(0x02, 6, 65534);       // user:nobody:rw-
  entry(0x04, 0, 0xFFFFFFFF);  // group::---
  entry(0x10, 6, 0xFFFFFFFF);  // mask::rw-
  entry(0x20, 0, 0xFFFFFFFF);  // other::---
  return acl;
}

// Returns nullopt when the attribute cannot be read, whether it is absent or longer than the 4096
// byte buffer. An attribute that exists but is empty gives an empty string, so the two stay
// distinct in comparisons.
std::optional<std::string> xattr_of(const std::filesystem::path& path, const char* name) {
  std::string value(4096, '\0');
  const ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
  if (n < 0) return std::nullopt;
  value.resize(static_cast<size_t>(n));
  return value;
}

TEST(ReplacedFiles, KeepTheirAclAndExtendedAttributes) {
  TempDir dir;
  std::filesystem::copy_file(DATA / "sample.sql", dir.path() / "sample.sql");
  const std::filesystem::path out = dir.path() / "a.json";
  write_file(out, "earlier");
  ::chmod(out.c_str(), 0600);
  const std::string acl = acl_giving_nobody_rw();
  // The second call is made only if the first succeeds, so errno in the skip message belongs to
  // the call that failed. The length 4 leaves out the terminating zero of "kept".
  if (::setxattr(out.c_str(), "user.origin", "kept", 4, 0) != 0 ||
      ::setxattr(out.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "no extended attributes or ACLs here: " << std::strerror(errno);
  }
  // Taken after the ACL is set, because setting it changes the mode from 0600 to 0660: 6 from the
  // owner, 6 from the mask, 0 from others.
  struct stat before = {};
  ASSERT_EQ(::stat(out.c_str(), &before), 0);
  const ProcessResult r = run_tollmark({"-i", "sample.sql", "-o", "a.json"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(out), read_file(DATA / "sample.json"));
  struct stat after = {};
  ASSERT_EQ(::stat(out.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not written in place
  // With an ACL the group bits are its mask: rw-, as before.
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  // The mode alone is not enough. Its group bits say rw-, but the ACL gives the owning group
  // nothing, so a file that kept 0660 and lost the ACL would open itself to that group.
  EXPECT_EQ(xattr_of(out, "system.posix_acl_access"), acl);
  EXPECT_EQ(xattr_of(out, "user.origin"), "kept");
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"a.json", "sample.sql"}));
}

TEST(ReplacedFiles, KeepTheirGroupInASetGroupIdDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the directory another group";
  TempDir dir;
  const std::filesystem::path shared = dir.path() / "shared";
  std::filesystem::create_directory(shared);
  ASSERT_EQ(::chown(shared.c_str(), 0, 50), 0);
  // The set-group-ID bit makes new files in this directory take its group, 50. A replacement
  // created here therefore starts with group 50 and has to be given the old file's group.
  ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
  std::filesystem::copy_file(DATA / "sample.sql", dir.path() / "sample.sql");
  write_file(shared / "out.json", "earlier");
  // The file just written has inherited group 50 too, so it is moved to group 0 to make the old
  // file's group differ from the directory's.
  ASSERT_EQ(::chown((shared / "out.json").c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod((shared / "out.json").c_str(), 0640), 0);
  const ProcessResult r =
      run_tollmark({"-i", "sample.sql", "-o", "shared/out.json"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(shared / "out.json"), read_file(DATA / "sample.json"));
  struct stat st = {};
  ASSERT_EQ(::stat((shared / "out.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 0u);
  // With 0640 the group may read, so keeping the mode but not the group would let group 50 read
  // the file.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(ReplacedFiles, AWatcherSeesNoWriteToTheOldFile) {
  TempDir dir;
  std::filesystem::copy_file(DATA / "sample.sql", dir.path() / "sample.sql");
  write_file(dir.path() / "out.json", "earlier");
  // Non-blocking, so that reading an empty queue fails at once and ends the loop below instead of
  // waiting for an event that should never come.
  const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watcher, 0);
  // The watch belongs to the file that has the name now, not to the name, so it stays with the old
  // file after a rename puts another in its place. It is added after "earlier" is written, or that
  // write would be counted.
  ASSERT_GE(
      ::inotify_add_watch(watcher, (dir.path() / "out.json").c_str(), IN_CLOSE_WRITE | IN_MODIFY),
      0);
  const ProcessResult r = run_tollmark({"-i", "sample.sql", "-o", "out.json"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.path() / "out.json"), read_file(DATA / "sample.json"));
  alignas(inotify_event) char events[4096];
  std::vector<uint32_t> seen;
  for (ssize_t n; (n = ::read(watcher, events, sizeof events)) > 0;) {
    for (char* at = events; at < events + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      // Tested again although only these two events were asked for: the kernel also sends
      // IN_IGNORED, unasked, when the watched file goes away, and a proper replacement causes just
      // that.
      if ((event->mask & (IN_CLOSE_WRITE | IN_MODIFY)) != 0) seen.push_back(event->mask);
      // Records vary in length: the header is followed by `len` bytes of name, and the next record
      // begins after them.
      at += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watcher);
  // The streamed text is evaluated only when the check fails, so seen[0] is not touched while the
  // vector is empty.
  EXPECT_TRUE(seen.empty()) << seen.size() << " write events, the first " << seen[0];
}

// Bind mounts made for the test (needs root).
class Mounted : public testing::Test {
 protected:
  // Runs before dir_ is destroyed, also after a skipped or failed test, so the temporary directory
  // is not removed with the mounts still on it. The newest mount goes first, in case one lies on
  // another, and MNT_DETACH detaches even a busy one.
  void TearDown() override {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }

  // Binds `source` over `target`, or skips the test.
  bool bind(const std::filesystem::path& source, const std::filesystem::path& target) {
    // On failure nothing is recorded and errno is left for the caller. The GTEST_SKIP stands in
    // the test body because that macro returns only from the function it is in.
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    mounts_.push_back(target);
    return true;
  }

  TempDir dir_;
  std::vector<std::filesystem::path> mounts_;
};

// No link is involved here, so resolving the paths still leaves work/sample.sql and
// view/sample.sql as two different names. It takes the identity of the file itself, such as its
// device and inode numbers, to see that they are one.
TEST_F(Mounted, OneFileSeenThroughABindMount) {
  const std::filesystem::path cwd = dir_.path() / "work";
  const std::filesystem::path view = dir_.path() / "view";
  std::filesystem::create_directories(cwd);
  std::filesystem::create_directories(view);
  if (!bind(cwd, view)) GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
  std::filesystem::copy_file(DATA / "sample.zip", cwd / "w.zip");
  std::filesystem::copy_file(DATA / "sample.sql", cwd / "in.sql");
  const std::string sql = read_file(DATA / "sample.sql");
  const std::string json = read_file(DATA / "sample.json");
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string err;
    std::map<std::string, std::string> after;
  };
  const Case cases[] = {
      {"the JSON over the extracted dump",
       {"-i", "w.zip", "-o", "../view/sample.sql"},
       extracted("w.zip", cwd / "sample.sql") +
           "Writing JSON to ../view/sample.sql...\nError: the JSON output (../view/sample.sql) "
           "is the same file as the extracted dump (" +
           (cwd / "sample.sql").string() + ")\n",
       {{"sample.sql", sql}}},
      {"the table over the JSON",
       {"-i", "in.sql", "-o", "x.json", "-b", "../view/x.json"},
       "Parsing SQL file: in.sql\nWriting 3 creatures (filtered out 1 with no resists or all "
       "1.0)\nWriting JSON to x.json...\nWriting compact binary to ../view/x.json...\nError: "
       "the binary table (../view/x.json) is the same file as the JSON output (x.json)\n",
       {{"x.json", json}}},
  };
  // Unlike the tables of cases above, these share one directory, because the mount is made once.
  // The second case therefore uses in.sql and x.json, which the first does not touch.
  for (const Case& c : cases) {
    const ProcessResult r = run_tollmark(c.args, {.cwd = cwd});
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
    for (const auto& [name, bytes] : c.after) {
      EXPECT_TRUE(read_file(cwd / name) == bytes) << c.label << " " << name;
    }
  }
}

TEST_F(Mounted, ABindMountedOutputIsWrittenInPlace) {
  // The container pattern -v ./out.json:/out.json: the name is a mount
  // point, which no rename can replace.
  const std::filesystem::path host = dir_.path() / "host.json";
  const std::filesystem::path cwd = dir_.path() / "work";
  std::filesystem::create_directories(cwd);
  write_file(host, "earlier");
  // A file can be bound only over an existing file, so an empty one serves as the mount point.
  write_file(cwd / "out.json", "");
  if (!bind(host, cwd / "out.json")) {
    GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
  }
  std::filesystem::copy_file(DATA / "sample.sql", cwd / "sample.sql");
  const ProcessResult r = run_tollmark({"-i", "sample.sql", "-o", "out.json"}, {.cwd = cwd});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, std::string(PARSED) + "Writing JSON to out.json...\n" + CLOSING);
  // Read through the source's name: the new bytes must have reached the mounted file itself, not a
  // file put in place of the mount point.
  EXPECT_EQ(read_file(host), read_file(DATA / "sample.json"));
  EXPECT_EQ(list_dir(cwd), (std::vector<std::string>{"out.json", "sample.sql"}));
}

}  // namespace
}  // namespace tollmark::test
