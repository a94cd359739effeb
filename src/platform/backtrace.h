// The stack of the running program, for error reports that ask for it.
#pragma once

#include <string>

namespace tollmark {

// The symbolized stack of the caller, one frame per line; empty where the
// system offers none.
std::string capture_backtrace();

}  // namespace tollmark
