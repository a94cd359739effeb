#include "console/print.h"

#include "console/redact.h"
#include "platform/fd.h"
#include "platform/process.h"

namespace tollmark {

void print_stderr(std::string_view text) {
  (void)write_all(STDERR_FD, redact(text));
}

}  // namespace tollmark
