#include "acquire/release.h"

#include "util/io.h"

namespace tollmark {

Result<LatestRelease> fetch_latest_release() {
  print_stderr("Looking up latest release from ACEmulator/ACE-World-16PY-Patches...\n");
  return Error("downloading the latest release is not available in this build");
}

}  // namespace tollmark
