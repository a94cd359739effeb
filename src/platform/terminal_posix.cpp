/*
 * Answers questions about terminals with isatty and the window size ioctl.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/terminal.h"

namespace tollmark {

bool is_terminal(int fd) {
  return ::isatty(fd) == 1;
}

bool names_terminal(const std::filesystem::path& path) {
  struct stat st = {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  // Reached for character devices only, so no regular file or FIFO is opened. O_NONBLOCK keeps the
  // open from waiting for a serial line's carrier.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool terminal = ::isatty(fd) == 1;
  ::close(fd);
  return terminal;
}

std::optional<unsigned> terminal_columns(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return std::nullopt;
}

}  // namespace tollmark
