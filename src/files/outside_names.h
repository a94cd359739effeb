// The rules for names the run gets from outside (the release's asset name,
// the archive's entry names) and creates files under: a name is used only
// when it names a file in the current directory or below it, on every
// system the program runs on.
#pragma once

#include <string_view>

namespace tollmark {

// Whether `name`, components separated by "/", can be created on Windows as
// the file it says: no component holds "\" or ":" (which would name another
// folder, a drive or a stream), ends in a dot or a blank (which Windows
// drops), or is a device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to
// LPT9) before its first dot, in any case.
bool is_safe_windows_name(std::string_view name);

// A name that, joined to the current directory, names a file right there
// (the release's asset).
bool is_plain_file_name(std::string_view name);

// A ".sql" name that stays inside the current directory when joined to it:
// not absolute, no ".." component, and no NUL, which would cut the path short;
// on Windows also none of the names that lead elsewhere there (the dump's
// entry in the archive).
bool is_wanted_name(std::string_view name);

// Whether any "/"-separated component of `name` starts with "." (".profile",
// ".ssh/x.sql", "proj/.env/x.sql"): a name chosen outside that would hide
// what the run writes, or write into a hidden folder, is never used.
bool is_hidden_name(std::string_view name);

}  // namespace tollmark
