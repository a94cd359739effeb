// Files that appear whole or not at all: the bytes go to a temporary file in
// the destination's directory, which takes the name only once complete, so a
// failed or interrupted run never leaves a partial file under a final name
// nor harms an earlier file of that name.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "files/run_files.h"
#include "files/temporary_names.h"
#include "platform/fd.h"
#include "util/error.h"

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
  // A descriptor of the run named by path (/dev/stdout, /dev/fd/N): written
  // through a duplicate, sharing its position and append mode, never
  // truncated or replaced.
  Descriptor,
};

// How a complete file takes its name.
enum class Naming {
  // Over any file of that name: the outputs, and what a run that succeeded
  // keeps.
  Replace,
  // Only where no file has the name, atomically; "File exists (os error
  // 17)" otherwise, and the system's error where the file system cannot
  // promise it: what a failed run keeps never replaces anything.
  NoReplace,
};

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
  // Synced before it takes its name, and its directory after: the outputs
  // the user named. The run's own files (the archive, the dump), which a
  // run can make again, are flushed but not synced.
  bool sync = false;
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

// Puts the complete file under its name as `naming` says, once the file
// system has taken all of it: synced when `sync` is set, then flushed by a
// checked close; any failure leaves the name as it was. The descriptor stays
// open. Where the name cannot be replaced because it is a mount point, the
// bytes are copied into the file there instead. A file written in place is
// synced and flushed the same way when it is a regular file.
Status commit_file(StagedFile& file, Naming naming = Naming::Replace);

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

// Gives a written file its name, as `naming` says, if it has none yet;
// first checked against `touched`, the run's files by then.
Status name_written_file(WrittenFile& file, const std::vector<TouchedFile>& touched = {},
                         Naming naming = Naming::Replace);

// What a failed run keeps of a complete intermediate file (`what`: "the
// dump"): it takes its name only where no file has it. When it cannot, a
// last cause of `error` says so: "the dump was not kept:
// ACE-World-Database.sql exists".
void keep_after_failure(WrittenFile& file, std::string_view what,
                        const std::vector<TouchedFile>& touched, Error& error);

}  // namespace tollmark
