// libFuzzer target: any release document yields a plain file name in the
// current directory or one of the lookup's errors.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "acquire/release.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto asset =
      tollmark::select_release_asset(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!asset.ok()) return 0;
  const std::string_view name = asset.value().name;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    std::abort();
  }
  return 0;
}
