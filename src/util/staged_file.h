// Files that appear whole or not at all: the bytes go to a temporary file in
// the destination's directory, which takes the name only once complete, so a
// failed or interrupted run never leaves a partial file under a final name
// nor harms an earlier file of that name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/io.h"
#include "util/platform.h"

namespace tollmark {

// What a symbolic link at the name means.
enum class LinkRule {
  // Written through to its target, as the shell's ">" would: outputs the
  // user named.
  Follow,
  // Replaced by the new file, never written through: files the run creates
  // in the current directory under names it did not get from the user. No
  // directory on the way may be a link either.
  Replace,
};

// How the new bytes reach the name, chosen before anything is written.
enum class StageMethod {
  // Opened and truncated as it is: non-regular files, descriptors of this
  // process by name, files with several hard links, files whose owner,
  // group or extended attributes a new file could not carry, directories
  // where no temporary file can be made.
  InPlace,
  // An unnamed file (O_TMPFILE), given a name from its own descriptor.
  Unnamed,
  // An unnamed file given a name through /proc/self/fd.
  UnnamedProc,
  // A hidden name in the same directory, removed on failure and on every
  // signal that ends the process and can be caught (not on SIGKILL).
  Hidden,
};

// Removes a hidden temporary name when dropped, unless released.
class TemporaryName {
 public:
  TemporaryName() = default;
  // `dir_fd`: the directory `path` is relative to (-1: the current one).
  explicit TemporaryName(std::filesystem::path path, int dir_fd = -1);
  TemporaryName(TemporaryName&& other) noexcept;
  TemporaryName& operator=(TemporaryName&& other) noexcept;
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;
  ~TemporaryName() { remove(); }

  const std::filesystem::path& path() const { return path_; }
  bool empty() const { return path_.empty(); }
  // Forgets the name without removing it (it has been renamed away).
  void release();
  void remove();

 private:
  std::filesystem::path path_;
  int dir_fd_ = -1;
  int slot_ = -1;  // entry in the list that the signal handler removes
};

// A file this run has read or written so far, which no file it writes may
// turn out to be.
struct TouchedFile {
  std::string role;  // as messages name it: "the input"
  std::filesystem::path path;
  FileInfo info;
};

// The file being written as messages name it, and the files it must not be:
// compared by identity (device and inode) just before the first byte is
// written and again before it takes its name.
struct StageGuard {
  std::string role;
  std::filesystem::path path;
  std::vector<TouchedFile> touched;
};

// Fails with "{role} ({path}) is the same file as {role} ({path})" when
// `at_name`, the regular file now at the guarded name, is one of the
// touched files.
Status check_untouched(const StageGuard& guard, const FileInfo& at_name);

// A file being written; dropping it before commit_file leaves the name as
// it was (except for InPlace, which writes the named file itself).
struct StagedFile {
  std::filesystem::path target;  // the name the file takes (a followed link's target)
  LinkRule rule = LinkRule::Follow;
  StageMethod method = StageMethod::InPlace;
  UniqueFd fd;  // open for writing, and for reading unless written in place to an output
  // The directory that receives the file (for LinkRule::Replace reached
  // without links), and the name in it; empty when written in place. Before
  // `hidden`, which is relative to it and so must be removed first.
  UniqueFd dir;
  std::filesystem::path leaf;
  TemporaryName hidden;  // the Hidden method's temporary name
  StageGuard guard;
};

// Prepares to write `name`: checks that an existing file of that name may
// be written (so that a rename never bypasses its permissions) and is none
// of `guard`'s files, then opens the temporary file. A new file gets mode
// 0666 less the umask; a replaced one keeps its permission bits, owner,
// group and extended attributes (ACLs included). `method` forces a method
// for tests; InPlace is still used where nothing else can work.
Result<StagedFile> stage_file(const std::filesystem::path& name, LinkRule rule,
                              std::optional<StageMethod> method = std::nullopt,
                              StageGuard guard = {});

// Puts the complete file under its name; the descriptor stays open. Where
// the name cannot be replaced because it is a mount point, the bytes are
// copied into the file there instead.
Status commit_file(StagedFile& file);

// A file this run wrote and still holds open, so that later stages read
// exactly its bytes whatever happens to the name meanwhile. It may not
// have taken its name yet (`named`): intermediate files take it only when
// they are to stay.
struct WrittenFile {
  std::filesystem::path path;
  StagedFile file;
  bool named = true;

  int fd() const { return file.fd.get(); }
};

// Gives a written file its name if it has none yet.
Status name_written_file(WrittenFile& file);

// For the two implementations of staging (staged_file_posix.cpp and
// staged_file_windows.cpp); TemporaryName and these two are shared
// (staged_file.cpp).

// The folder of `path`, "." for a bare name.
std::filesystem::path directory_of(const std::filesystem::path& path);
// ".{name}.{random}.tmp" beside `target`.
std::filesystem::path hidden_name(const std::filesystem::path& target);

// Lists `path` (relative to `dir_fd`, -1 for the current directory) for
// removal when the process is interrupted (per system): the slot, or -1
// when it cannot be listed.
int register_temporary_name(const std::filesystem::path& path, int dir_fd);
void unregister_temporary_name(int slot);
// Removes the listed name and its slot together, so that no interruption
// in between strands the file or removes a name another process made since.
void remove_temporary_name(const std::filesystem::path& path, int dir_fd, int slot);

}  // namespace tollmark
