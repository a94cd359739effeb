// Messages of the run on standard error.
#pragma once

#include <string_view>

namespace tollmark {

// Writes `text` to standard error in one piece, redacted; best effort: a
// closed standard error never fails the run.
void print_stderr(std::string_view text);

}  // namespace tollmark
