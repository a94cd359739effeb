#include "platform/backtrace.h"

namespace tollmark {

std::string capture_backtrace() {
  // The static build carries no symbolizer.
  return {};
}

}  // namespace tollmark
