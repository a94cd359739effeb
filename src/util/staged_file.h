// Files that appear whole or not at all: the bytes go to a temporary file in
// the destination's directory, which takes the name only once complete, so a
// failed or interrupted run never leaves a partial file under a final name
// nor harms an earlier file of that name.
#pragma once

#include <filesystem>
#include <optional>

#include "util/error.h"
#include "util/io.h"

namespace tollmark {

// What a symbolic link at the name means.
enum class LinkRule {
  // Written through to its target, as the shell's ">" would: outputs the
  // user named.
  Follow,
  // Replaced by the new file, never written through: files the run creates
  // in the current directory.
  Replace,
};

// How the new bytes reach the name, chosen before anything is written.
enum class StageMethod {
  // Opened and truncated as it is: non-regular files, files with several
  // hard links, directories where no temporary file can be made.
  InPlace,
  // An unnamed file (O_TMPFILE), given a name from its own descriptor.
  Unnamed,
  // An unnamed file given a name through /proc/self/fd.
  UnnamedProc,
  // A hidden name in the same directory, removed on failure, on SIGINT,
  // SIGTERM and SIGHUP (not on SIGKILL).
  Hidden,
};

// Removes a hidden temporary name when dropped, unless released.
class TemporaryName {
 public:
  TemporaryName() = default;
  explicit TemporaryName(std::filesystem::path path);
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
  int slot_ = -1;  // entry in the list that the signal handler removes
};

// A file being written; dropping it before commit_file leaves the name as
// it was (except for InPlace, which writes the named file itself).
struct StagedFile {
  std::filesystem::path target;  // the name the file takes (a followed link's target)
  StageMethod method = StageMethod::InPlace;
  UniqueFd fd;           // open for writing, and for reading unless written in place to an output
  TemporaryName hidden;  // the Hidden method's temporary name
};

// Prepares to write `name`: checks that an existing file of that name could
// be opened for writing (so that a rename never bypasses its permissions),
// then opens the temporary file. A new file gets mode 0666 less the umask;
// a replaced one keeps its permission bits and owner. `method` forces a
// method for tests; InPlace is still used where nothing else can work.
Result<StagedFile> stage_file(const std::filesystem::path& name, LinkRule rule,
                              std::optional<StageMethod> method = std::nullopt);

// Puts the complete file under its name; the descriptor stays open.
Status commit_file(StagedFile& file);

// A file this run wrote and still holds open, so that later stages read
// exactly its bytes whatever happens to the name meanwhile.
struct WrittenFile {
  std::filesystem::path path;
  UniqueFd fd;
};

// For the two implementations of staging (staged_file_posix.cpp and
// staged_file_windows.cpp); TemporaryName and these two are shared
// (staged_file.cpp).

// The folder of `path`, "." for a bare name.
std::filesystem::path directory_of(const std::filesystem::path& path);
// ".{name}.{random}.tmp" beside `target`.
std::filesystem::path hidden_name(const std::filesystem::path& target);

// Lists `path` for removal when the process is interrupted (per system):
// the slot, or -1 when it cannot be listed.
int register_temporary_name(const std::filesystem::path& path);
void unregister_temporary_name(int slot);

}  // namespace tollmark
