// The one report of a failed run, printed by the top of the program.
#pragma once

#include <string>

#include "util/error.h"

namespace tollmark {

// The whole report: "Error: ...", the causes and, when captured, the
// backtrace; ends with a newline. Redacted, as all that is shown.
std::string format_error_report(const Error& error);

}  // namespace tollmark
