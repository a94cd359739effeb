// Where a writer's bytes go: standard output for the path "-", any other
// path a file.
#pragma once

#include <unistd.h>

#include <string_view>

#include "util/error.h"
#include "util/io.h"

namespace tollmark {

struct Destination {
  UniqueFd file;  // empty for standard output, which is never closed
  int fd = STDOUT_FILENO;

  bool is_stdout() const { return fd == STDOUT_FILENO && file.get() < 0; }
};

// Standard output when `path` is exactly "-"; otherwise prints "{announcement}
// {path}...", then creates or truncates the file (mode 0666 less the umask).
Result<Destination> open_destination(std::string_view path, std::string_view announcement);

}  // namespace tollmark
