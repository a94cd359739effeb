// libFuzzer target: any bytes, as an archive, either extract within the
// current directory or fail cleanly, scanned as they are extracted (as a
// run does); the directory reader is reached first.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/scan_while_extracting.h"
#include "dump/scan.h"
#include "fuzz/memfd.h"
#include "zip/extract.h"

namespace {

// A scratch directory to extract into, emptied after every input.
const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zip-fuzz-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    std::filesystem::current_path(tmpl);
    return std::filesystem::path(tmpl);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path& dir = scratch();
  const int fd = tollmark::test::memory_file(data, size);
  if (fd < 0) return 0;
  tollmark::FedScan scan({});
  tollmark::ScanWhileExtracting reader(scan);
  const auto result =
      tollmark::extract_zip(tollmark::test::memory_file_path(fd), -1, {}, true, &reader);
  // Whatever was written must lie directly in the scratch directory.
  if (result.ok() && result.value().path.parent_path() != dir) std::abort();
  if (result.ok()) (void)tollmark::finish_fed_scan(result.value().path, scan);
  close(fd);
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::filesystem::remove_all(entry.path());
  }
  return 0;
}
