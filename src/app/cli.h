// The command line: options only, parsed once into `Args`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/version.h"

namespace tollmark {

inline constexpr const char* COMMAND_NAME = "quellmoor-tools";
inline constexpr const char* DEFAULT_OUTPUT = "creature_resists.json";

// The parsed command line.
struct Args {
  std::string output = DEFAULT_OUTPUT;
  std::optional<std::string> binary;
  std::optional<std::filesystem::path> input;
  bool keep = false;
};

// What the process does instead of running: help or version on stdout with
// status 0, or a command-line error on stderr with status 2.
struct CliExit {
  int status;
  std::string stdout_text;
  std::string stderr_text;
};

// Parses the whole argument list (argv[0] is the invoked program path).
std::variant<Args, CliExit> parse_args(const std::vector<std::string>& argv);

}  // namespace tollmark
