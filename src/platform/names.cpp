/*
 * Gets the working directory through an error code, so that a failure comes back as a Result
 * instead of an exception.
 */
#include "platform/names.h"

#include <system_error>

#include "platform/os_error.h"

namespace tollmark {

Result<std::filesystem::path> current_dir() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return os_error(ec.value());
  return cwd;
}

}  // namespace tollmark
