// File names inside the program are UTF-8 text; these convert them to and
// from the system's paths and compare them as the system does.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace tollmark {

// A path from UTF-8 text.
std::filesystem::path path_from_utf8(std::string_view text);

// A path's name as text: its bytes on POSIX, which need not be UTF-8 (see
// display_path for showing one); UTF-8 from the UTF-16 name on Windows.
std::string path_text(const std::filesystem::path& path);

// Whether two normalized paths name the same place: byte for byte on POSIX,
// ignoring case on Windows, as its file systems do.
bool same_path_name(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `c` separates the components of a path written by a user.
bool is_path_separator(char c);

#ifndef _WIN32
// The entry of the directory open on `dir_fd` that spells `leaf` otherwise
// (letters in another case, by Unicode simple case folding), when none
// spells it exactly; none otherwise. A file system that ignores case
// reaches it by `leaf`.
std::optional<std::string> other_spelling(int dir_fd, const std::filesystem::path& leaf);

// False only where the directory open on `dir_fd` (O_PATH will do) is known
// to keep names that differ in case apart, where other_spelling of an
// existing name finds nothing.
bool may_fold_case(int dir_fd);
#endif

// The descriptor of this process that `path` names (/dev/stdin,
// /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N, /proc/<pid>/fd/N),
// directly or through links; none for any other name (anything else under
// /dev or /proc is what it is: /dev/null, /dev/shm/x). Decided by the name
// alone, never by which file is open there. None on Windows.
std::optional<int> descriptor_named(const std::filesystem::path& path);

// The current working directory.
Result<std::filesystem::path> current_dir();

}  // namespace tollmark
