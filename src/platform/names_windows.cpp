/*
 * Converts names between UTF-8 and the UTF-16 of Windows paths, and applies Windows rules for case
 * and separators.
 */
#include "platform/names.h"
#include "platform/windows_internal.h"

namespace tollmark {

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(wide(text));
}

std::string path_text(const std::filesystem::path& path) {
  return narrow(path.native());
}

bool same_path_name(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::wstring& x = a.native();
  const std::wstring& y = b.native();
  // Ordinal comparison ignores case independently of the user's locale. It does not equate '/'
  // with '\', so both paths must be normalized first.
  return ::CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(),
                                static_cast<int>(y.size()), TRUE) == CSTR_EQUAL;
}

bool is_path_separator(char c) {
  return c == '/' || c == '\\';
}

std::optional<int> descriptor_named(const std::filesystem::path&) {
  return std::nullopt;
}

}  // namespace tollmark
