// What a replaced file carries that its replacement must carry too, for
// the POSIX staging: owner, group, permission bits and extended attributes
// (ACLs among them).
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace tollmark {

// The existing file at the name, as the temporary file must reproduce it.
struct Existing {
  bool regular = false;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Makes the new file on `fd` carry what the replaced file carried: owner
// and group (read back, since a set-group-ID directory or the process's
// own ids decide a new file's), permission bits, and, with `path`, the
// extended attributes. False when any of it cannot be done.
bool carry_over(int fd, const Existing& existing, const std::filesystem::path* path);

}  // namespace tollmark
