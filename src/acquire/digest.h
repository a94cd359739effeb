// SHA-256 of a download or of a file, to hold them to a release's digest.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"
#include "util/platform.h"

namespace tollmark {

// The SHA-256 of the whole file open on `fd`, read by position from its start.
Result<std::string> sha256_of_file(int fd);

}  // namespace tollmark
