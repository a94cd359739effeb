// The run's settings from the environment: read once, after the command
// line and before any stage, into one record whose parts are handed to the
// stages that need them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "console/progress.h"
#include "dump/scan.h"
#include "net/http.h"
#include "util/error.h"

namespace tollmark {

struct Settings {
  std::string log_filter;  // spdlog level syntax; empty: errors only
  bool backtrace = false;
  // Progress bars of the download; the scan's are in `scan`, the same.
  BarStyle bars;
  ScanSettings scan;
  // Where a run that succeeds writes its manifest, as given; empty: none.
  std::string manifest;
  // Download mode only: looked at, and checked, only when the run downloads.
  std::string api_base;
  std::string release_tag;  // empty: the latest release
  std::string api_token;    // sent to the API alone; empty: none
  HttpSettings http;
  // What no output may show: the token, and the passwords of the API base
  // and the proxies in every form they could be shown in.
  std::vector<std::string> secrets;
};

// The value of an environment variable, or null when it is unset.
using EnvironmentLookup = std::function<const char*(std::string_view name)>;

// Reads every setting from `lookup` (the process environment by default); an
// empty value counts as unset. A malformed value of a setting the run uses
// fails with "invalid {NAME} \"{value}\": expected ...".
Result<Settings> read_settings(bool download, const EnvironmentLookup& lookup = {});

}  // namespace tollmark
