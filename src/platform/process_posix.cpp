#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/process.h"

namespace tollmark {

void prepare_process() {
  // A closed standard stream is taken by /dev/null, opened for reading only,
  // so that no file the run opens gets its number (messages or the JSON
  // would land in that file) and a result written to a closed standard
  // output still fails. Taken in order, each gets the lowest free number.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd > fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    }
  }
  // A reader that closes stdout early makes writes fail with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);
  // A write past the file-size limit then fails with EFBIG and is reported.
  std::signal(SIGXFSZ, SIG_IGN);
}

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace tollmark
