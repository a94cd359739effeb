// Whether a descriptor is a terminal, and how wide it is.
#pragma once

#include <optional>

namespace tollmark {

bool is_terminal(int fd);

// The width of the terminal on `fd`, none when it is no terminal.
std::optional<unsigned> terminal_columns(int fd);

}  // namespace tollmark
