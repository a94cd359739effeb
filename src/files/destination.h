// Where a writer's bytes go: standard output for the path "-", any other
// path a file that takes its name only once it is complete.
#pragma once

#include <string_view>
#include <vector>

#include "files/run_files.h"
#include "files/staged_file.h"
#include "platform/process.h"
#include "util/error.h"

namespace tollmark {

struct Destination {
  StagedFile file;  // fd empty for standard output, which is never closed
  int fd = STDOUT_FD;

  bool is_stdout() const { return file.fd.get() < 0; }
};

// Standard output when `path` is exactly "-"; otherwise prints "{announcement}
// {path}...", then stages the file (a link is written through to its target),
// refusing it when it is one of `touched`, the run's files so far; `role`
// names it in that message.
Result<Destination> open_destination(std::string_view path, std::string_view announcement,
                                     std::string_view role = {},
                                     const std::vector<TouchedFile>* touched = nullptr);

// Puts a complete file under its name and adds it to `touched` when given;
// nothing to do for standard output.
Status finish_destination(Destination& destination, std::vector<TouchedFile>* touched = nullptr);

}  // namespace tollmark
