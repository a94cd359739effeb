/*
 * Opens the place a writer's bytes go to, a staged file or standard output. Callers write to fd
 * and then call finish_destination, since a staged file is committed there and not before.
 */
#include "output/destination.h"

#include <filesystem>
#include <string>

#include "util/io.h"
#include "util/platform.h"

namespace tollmark {

Result<Destination> open_destination(std::string_view path, std::string_view announcement) {
  Destination destination;
  // The defaults already describe standard output, so nothing is announced or staged.
  if (path == "-") return destination;
  print_stderr(std::string(announcement) + " " + std::string(path) + "...\n");
  Result<StagedFile> staged = stage_file(path_from_utf8(path), LinkRule::Follow);
  if (!staged) return staged.error();
  destination.file = std::move(*staged);
  destination.fd = destination.file.fd.get();
  return destination;
}

Status finish_destination(Destination& destination) {
  if (destination.is_stdout()) return {};
  return commit_file(destination.file);
}

}  // namespace tollmark
