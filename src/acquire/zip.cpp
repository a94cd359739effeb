#include "acquire/zip.h"

#include "util/io.h"

namespace tollmark {

Result<std::filesystem::path> extract_zip(const std::filesystem::path& archive) {
  print_stderr("Extracting " + display_path(archive) + "...\n");
  return Error("zip extraction is not available in this build");
}

}  // namespace tollmark
