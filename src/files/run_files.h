// The files of one run, and the one place that answers "would writing this
// file change another the run reads or writes?": by name before any work,
// when the outputs may not exist yet, and by identity (device and inode)
// just before each file is written and again before it takes its name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/fd.h"
#include "util/error.h"

namespace tollmark {

// A file the run reads or writes, by its role in messages ("the input").
struct RunFile {
  std::string role;
  std::filesystem::path path;
  // A name made from outside text (the release's or the archive's): shown
  // with its control characters escaped. What the user typed is shown as is.
  bool from_outside = false;
  // The run's descriptor it is written through when named by path
  // (/dev/stdout): files written through one descriptor are one output.
  int descriptor = -1;
};

// A file the run has read or written, and which file it is.
struct TouchedFile {
  RunFile file;
  FileInfo identity;
};

// The run's files: the outputs the user named (the manifest too), known
// before any work, and the files read or written so far, which no file the
// run writes may turn out to be.
struct RunFiles {
  std::vector<RunFile> outputs;
  std::vector<TouchedFile> touched;
};

// Adds the file open on `fd` to `touched` when it is a regular file.
void add_touched(std::vector<TouchedFile>& touched, RunFile file, int fd);

// Fails with "{role} ({path}) is the same file as {role} ({path})" when
// writing `written` would change `other`: both existing regular files of
// one identity, or the same normalized name, neither existing yet.
// Non-regular files never alias; standard output ("-" for the outputs) is
// left out by the caller.
Status check_distinct(const RunFile& written, const RunFile& other);

// check_distinct of `written` against each of the outputs.
Status check_distinct_from_outputs(const RunFiles& files, const RunFile& written);

// The file being written, and the files it must not be.
struct StageGuard {
  RunFile file;
  std::vector<TouchedFile> touched;
};

// Fails as check_distinct does when `at_name`, the regular file now at the
// guarded name, is one of the touched files.
Status check_untouched(const StageGuard& guard, const FileInfo& at_name);

#ifndef _WIN32
// check_untouched for `at_name`, the file at `leaf` in the directory
// `dir_fd`, and for the entry that spells `leaf` otherwise: a file system
// that ignores case (exFAT, also through FUSE) lets a name reach an entry
// spelled otherwise, and FUSE gives each spelling an inode number of its own.
Status check_at_name(const StageGuard& guard, int dir_fd, const std::filesystem::path& leaf,
                     const FileInfo& at_name);
#endif

}  // namespace tollmark
