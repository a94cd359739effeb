/*
 * Checks that has_zip_extension looks at the last path component, ignores trailing slashes and
 * wants a lower-case ".zip" after at least one character.
 */
#include "app/run.h"

#include <gtest/gtest.h>

namespace tollmark {
namespace {

TEST(Run, ZipExtensionRule) {
  // In "..zip" the first dot is that character; ".zip" has none.
  const std::pair<const char*, bool> cases[] = {
      {"data.zip", true},   {"a.b.zip", true},     {"dir/world.zip", true},
      {"world.zip/", true}, {"./x/y.zip//", true}, {"/abs/p.zip", true},
      {"DATA.ZIP", false},  {"data.Zip", false},   {".zip", false},
      {"dir/.zip", false},  {"zip", false},        {"data.zip.sql", false},
      {"data.sql", false},  {"data", false},       {"data.zip.d/file", false},
      {"data.", false},     {"..zip", true},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(has_zip_extension(path), expected) << path;
  }
}

}  // namespace
}  // namespace tollmark
