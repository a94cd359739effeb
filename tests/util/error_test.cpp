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
  set_backtrace_capture(nullptr);
  EXPECT_EQ(traced.message, "boom");
  EXPECT_EQ(traced.causes, std::vector<std::string>{"cause"});
  EXPECT_EQ(traced.backtrace, "0# here\n");
  EXPECT_TRUE(quiet.backtrace.empty());
  EXPECT_TRUE(Error("after").backtrace.empty());
}

TEST(Error, AResultHoldsAValueOrAnError) {
  Result<int> value = 7;
  Result<int> failed = Error("no");
  Status done;
  Status refused = Error("refused");
  EXPECT_TRUE(value.ok() && *value == 7);
  EXPECT_TRUE(!failed && failed.error().message == "no");
  EXPECT_TRUE(done.ok());
  EXPECT_EQ(refused.error().message, "refused");
}

}  // namespace
}  // namespace tollmark
