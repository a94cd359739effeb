/*
 * Checks that an error records a backtrace just while a capture function is installed.
 */
#include "util/error.h"

#include <gtest/gtest.h>

#include <string>

namespace tollmark {
namespace {

std::string fake_backtrace() {
  return "0# here\n";
}

TEST(Error, CapturesABacktraceOnlyWhileAsked) {
  const Error quiet("before");
  set_backtrace_capture(fake_backtrace);
  const Error traced("boom", {"cause"});
  // The hook outlives this test's objects, so it is cleared for the last check and for later
  // tests.
  set_backtrace_capture(nullptr);
  EXPECT_EQ(traced.message, "boom");
  EXPECT_EQ(traced.causes, std::vector<std::string>{"cause"});
  EXPECT_EQ(traced.backtrace, "0# here\n");
  EXPECT_TRUE(quiet.backtrace.empty());
  EXPECT_TRUE(Error("after").backtrace.empty());
}

}  // namespace
}  // namespace tollmark
