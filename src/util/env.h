// Reading the environment switches of the tool.
#pragma once

#include <cstdlib>
#include <string_view>

namespace tollmark {

// Whether the switch `name` is on: set to anything but "" or "0".
inline bool env_flag(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

}  // namespace tollmark
