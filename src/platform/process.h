// The process as the operating system hands it over: its standard streams,
// its environment and its command line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tollmark {

#ifdef _WIN32
inline constexpr bool WINDOWS = true;
#else
inline constexpr bool WINDOWS = false;
#endif

inline constexpr int STDOUT_FD = 1;
inline constexpr int STDERR_FD = 2;

// Run once at start: a closed standard stream is occupied by a read-only
// null device, so that no file takes its place; failed writes to a closed
// pipe or past the file-size limit become errors instead of killing the
// process; on Windows standard output carries bytes untranslated and the
// console shows UTF-8 and colours.
void prepare_process();

// The value of an environment variable, none when unset.
std::optional<std::string> environment_variable(std::string_view name);

#ifdef _WIN32
// The command line as UTF-8, from the UTF-16 that wmain receives.
std::vector<std::string> utf8_arguments(int argc, wchar_t** argv);
#endif

}  // namespace tollmark
