// Whether a descriptor is a terminal, and how wide it is.
#pragma once

#include <filesystem>
#include <optional>

namespace tollmark {

bool is_terminal(int fd);

// Whether the file at `path` is a terminal: a character device that,
// opened for writing without becoming the controlling terminal, says so.
bool names_terminal(const std::filesystem::path& path);

// The width of the terminal on `fd`, none when it is no terminal.
std::optional<unsigned> terminal_columns(int fd);

}  // namespace tollmark
