#include <cerrno>
#include <cstring>

#include "platform/os_error.h"

namespace tollmark {

std::string os_error_text(int code) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* description = strerror_r(code, buf, sizeof buf);
  return std::string(description) + " (os error " + std::to_string(code) + ")";
}

Error os_error(int code) {
  return Error(os_error_text(code));
}

Error last_os_error() {
  return os_error(errno);
}

}  // namespace tollmark
