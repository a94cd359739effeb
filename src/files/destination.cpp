/*
 * Opens and completes the place a writer's bytes go. open_destination stages a file and lends out
 * its descriptor; after writing, finish_destination commits it under its name and records it for
 * the run's later checks.
 */
#include "files/destination.h"

#include <filesystem>
#include <string>

#include "console/print.h"
#include "files/run_files.h"
#include "platform/names.h"

namespace tollmark {

Result<Destination> open_destination(std::string_view path, std::string_view announcement,
                                     std::string_view role,
                                     const std::vector<TouchedFile>* touched) {
  Destination destination;
  // The default Destination already means standard output: fd is STDOUT_FD and the staged file is
  // empty.
  if (path == "-") return destination;
  print_stderr(std::string(announcement) + " " + std::string(path) + "...\n");
  StageGuard guard{{std::string(role), path_from_utf8(path)}, {}};
  if (touched != nullptr) guard.touched = *touched;
  Result<StagedFile> staged =
      stage_file(path_from_utf8(path), LinkRule::Follow, std::nullopt, std::move(guard));
  if (!staged) return staged.error();
  destination.file = std::move(*staged);
  destination.fd = destination.file.fd.get();
  return destination;
}

Status finish_destination(Destination& destination, std::vector<TouchedFile>* touched) {
  if (destination.is_stdout()) return {};
  if (Status s = commit_file(destination.file); !s) return s;
  // Only after the commit, which may have put another descriptor in file.fd when the bytes were
  // copied into an existing file.
  if (touched != nullptr)
    add_touched(*touched, destination.file.guard.file, destination.file.fd.get());
  return {};
}

}  // namespace tollmark
