#include "platform/os_error.h"

#include <gtest/gtest.h>

#include "platform/process.h"

namespace tollmark {
namespace {

TEST(OsError, TheSystemsWordsAndTheNumber) {
  if (WINDOWS) {
    // The system's own words, which differ between versions and languages.
    const std::string text = os_error(2).message;
    EXPECT_TRUE(text.ends_with(". (os error 2)") && text.size() > 15) << text;
    return;
  }
  EXPECT_EQ(os_error(2).message, "No such file or directory (os error 2)");
  EXPECT_EQ(os_error(32).message, "Broken pipe (os error 32)");
}

}  // namespace
}  // namespace tollmark
