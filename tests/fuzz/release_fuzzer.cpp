// libFuzzer target: any release document yields a plain file name in the
// current directory or one of the lookup's errors; any rate-limit header
// and document give the failure causes without undefined behaviour; the
// name shown carries no control character; the document is taken or
// refused as the library takes or refuses it whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "console/text.h"
#include "net/release_lookup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line, if any, stands for the X-RateLimit-Reset header.
  const size_t line_end = input.find('\n');
  tollmark::ResponseHead head;
  head.status = size > 0 ? 100 + data[0] * 2 : 403;
  head.rate_limit_remaining = "0";
  head.rate_limit_reset = std::string(input.substr(0, line_end == input.npos ? 0 : line_end));
  for (const int64_t now : {int64_t{0}, int64_t{1'765'800'000}, INT64_MAX, INT64_MIN}) {
    (void)tollmark::lookup_failure_causes(head, std::string(input), now);
  }

  // The shortened view the parser reads decides as the whole document.
  const auto document = tollmark::parse_release_document(input);
  const bool too_deep =
      !document.ok() && document.error().message.starts_with("the release document is nested");
  if (!too_deep && document.ok() != nlohmann::json::accept(input)) std::abort();

  const auto asset = tollmark::select_release_asset(input);
  if (!asset.ok()) return 0;
  const std::string_view name = asset.value().name;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    std::abort();
  }
  for (const char c : tollmark::escape_control(name)) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
  }
  return 0;
}
