/*
 * Builds errors, each recording a backtrace as it is constructed if a capture function is set.
 */
#include "util/error.h"

#include <atomic>

namespace tollmark {

namespace {

std::atomic<BacktraceCapture> g_backtrace_capture{nullptr};

}  // namespace

Error::Error(std::string msg, std::vector<std::string> cause_chain)
    : message(std::move(msg)), causes(std::move(cause_chain)) {
  // Loaded once, so the pointer tested is the one called.
  if (const BacktraceCapture capture = g_backtrace_capture.load(std::memory_order_relaxed)) {
    backtrace = capture();
  }
}

void set_backtrace_capture(BacktraceCapture capture) {
  g_backtrace_capture.store(capture, std::memory_order_relaxed);
}

}  // namespace tollmark
