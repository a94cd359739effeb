// The run flow: obtain the dump, scan, filter, write, clean up.
#pragma once

#include <filesystem>

#include "bin/tollmark/cli.h"
#include "util/error.h"

namespace tollmark {

// Environment variable holding the log filter (spdlog level syntax).
inline constexpr const char* LOG_ENV = "TOLLMARK_LOG";
// Environment variable that, when set to anything but "0", adds a stack
// backtrace to error reports.
inline constexpr const char* BACKTRACE_ENV = "TOLLMARK_BACKTRACE";

// Installs the stderr logger; only errors pass unless TOLLMARK_LOG says more.
void init_logger();

// Whether `input` names a zip archive: the extension of its last component
// is exactly "zip".
bool has_zip_extension(const std::filesystem::path& input);

// Runs every stage once, in order; the first error ends the run.
Status run(const Args& args);

// The whole process: logger, command line, run, report; returns the status.
int tollmark_main(int argc, char** argv);

}  // namespace tollmark
