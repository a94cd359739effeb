// Linking an unnamed file (O_TMPFILE) to a name, shared by the POSIX
// staging's two halves: opening (staged_file_posix.cpp) and naming
// (commit_file_posix.cpp).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "files/staged_file.h"

namespace tollmark {

inline std::string proc_fd_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

inline int link_unnamed(int fd, int dir_fd, const std::filesystem::path& name, StageMethod method) {
  return method == StageMethod::Unnamed ? ::linkat(fd, "", dir_fd, name.c_str(), AT_EMPTY_PATH)
                                        : ::linkat(AT_FDCWD, proc_fd_path(fd).c_str(), dir_fd,
                                                   name.c_str(), AT_SYMLINK_FOLLOW);
}

}  // namespace tollmark
