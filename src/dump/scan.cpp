#include "dump/scan.h"

#include "util/io.h"

namespace tollmark {

Result<Creatures> parse_sql(const std::filesystem::path& path) {
  print_stderr("Parsing SQL file: " + display_path(path) + "\n");
  return Error("scanning is not available in this build");
}

}  // namespace tollmark
