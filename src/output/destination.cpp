#include "output/destination.h"

#include <filesystem>
#include <string>

namespace tollmark {

Result<Destination> open_destination(std::string_view path, std::string_view announcement) {
  Destination destination;
  if (path == "-") return destination;
  print_stderr(std::string(announcement) + " " + std::string(path) + "...\n");
  Result<UniqueFd> created = create_file(std::filesystem::path(path));
  if (!created) return created.error();
  destination.fd = created->get();
  destination.file = std::move(*created);
  return destination;
}

}  // namespace tollmark
