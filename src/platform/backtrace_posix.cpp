/*
 * Renders the current call stack as text through Boost.Stacktrace's stream output.
 */
#include <boost/stacktrace.hpp>
#include <sstream>

#include "platform/backtrace.h"

namespace tollmark {

std::string capture_backtrace() {
  std::ostringstream trace;
  trace << boost::stacktrace::stacktrace();
  return trace.str();
}

}  // namespace tollmark
