// The run flow: obtain the dump, scan, filter, write, clean up.
#pragma once

#include <filesystem>

#include "app/cli.h"
#include "app/settings.h"
#include "util/error.h"

namespace tollmark {

// Installs the stderr logger; only errors pass unless `filter` (spdlog level
// syntax) says more.
void init_logger(const std::string& filter);

// Whether `input` names a zip archive: the extension of its last component
// is exactly "zip".
bool has_zip_extension(const std::filesystem::path& input);

// Runs every stage once, in order; the first error ends the run.
Status run(const Args& args, const Settings& settings);

// The whole process: command line, settings, logger, run, report; returns
// the status.
int tollmark_main(int argc, char** argv);

}  // namespace tollmark
