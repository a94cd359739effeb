// Failures the operating system reports, as errors of the program: the
// system's own description of its error code, and the code's number.
#pragma once

#include <string>

#include "util/error.h"

namespace tollmark {

// "{description} (os error N)" for the system's error code N.
std::string os_error_text(int code);

// An error whose message is os_error_text(code).
Error os_error(int code);

// The error of the last failed system call.
Error last_os_error();

}  // namespace tollmark
