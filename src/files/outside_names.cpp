/*
 * Judges names by their text alone, without touching the file system. Each check walks the name by
 * its "/" separators or searches it whole, and the Windows rules are added to the plain and wanted
 * checks only when running there.
 */
#include "files/outside_names.h"

#include <algorithm>

#include "console/text.h"
#include "platform/process.h"

namespace tollmark {

bool is_safe_windows_name(std::string_view name) {
  static constexpr std::string_view DEVICES[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  static constexpr std::string_view NUMBERED[] = {"com", "lpt"};
  // Windows counts the superscript digits one to three as digits here.
  static constexpr std::string_view DEVICE_DIGITS[] = {
      "1", "2", "3", "4", "5", "6", "7", "8", "9", "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
  size_t start = 0;
  while (true) {
    // The last component has no slash after it, so npos is cut down to the name's size, which also
    // ends the loop below.
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string_view component = name.substr(start, end - start);
    if (component.find_first_of("\\:") != std::string_view::npos) return false;
    // "." and ".." pass here, as do empty components; callers that must refuse them check for
    // themselves.
    if (component != "." && component != ".." && !component.empty() &&
        (component.back() == '.' || component.back() == ' ')) {
      return false;
    }
    // Blanks before the first dot do not hide a device: "nul .sql" gives the stem "nul " and then
    // "nul", which is refused.
    std::string_view stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    for (const std::string_view device : DEVICES) {
      if (ascii_iequals(stem, device)) return false;
    }
    for (const std::string_view prefix : NUMBERED) {
      if (stem.size() <= 3 || !ascii_iequals(stem.substr(0, 3), prefix)) continue;
      for (const std::string_view digit : DEVICE_DIGITS) {
        // The whole rest must be one digit: "COM1.sql" is refused, while "com10" leaves "10" and
        // passes.
        if (stem.substr(3) == digit) return false;
      }
    }
    if (end == name.size()) return true;
    start = end + 1;
  }
}

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos && (!WINDOWS || is_safe_windows_name(name));
}

bool is_wanted_name(std::string_view name) {
  if (name.size() < 4 || name.substr(name.size() - 4) != ".sql") return false;
  if (name.front() == '/' || name.find('\0') != std::string_view::npos) return false;
  if (WINDOWS && !is_safe_windows_name(name)) return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = name.find('/', start);
    // Only a whole component counts: "a/../b.sql" is refused, "a..b.sql" is not. After the last
    // slash the count runs past the end, and substr stops there.
    if (name.substr(start, slash - start) == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool is_hidden_name(std::string_view name) {
  // start may equal the size, as after the slash of "a/", so the index is checked before the
  // character is read.
  for (size_t start = 0; start <= name.size();) {
    if (start < name.size() && name[start] == '.') return true;
    const size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
  return false;
}

}  // namespace tollmark
