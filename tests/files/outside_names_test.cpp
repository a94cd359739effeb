#include "files/outside_names.h"

#include <gtest/gtest.h>

namespace tollmark {
namespace {

TEST(WindowsNames, RefusesNamesThatLeadElsewhereThere) {
  const std::pair<const char*, bool> cases[] = {
      {"ace-world.sql", true},
      {"data/ace-world.sql", true},
      {"./x.sql", true},
      {"console.sql", true},  // only the whole stem is a device
      {"com10.sql", true},
      {"lpt0.sql", true},
      {"nul_x.sql", true},
      // Separators, drives and streams.
      {"dir\\x.sql", false},
      {"C:x.sql", false},
      {"x.sql:stream", false},
      // Device names, before the first dot and in any case, in any component.
      {"CON.sql", false},
      {"con", false},
      {"con/x.sql", false},
      {"data/Nul.tar.sql", false},
      {"AUX .sql", false},
      {"com1.sql", false},
      {"LPT9.sql", false},
      {"COM\xC2\xB9.sql", false},
      {"conin$.sql", false},
      // Windows drops a trailing dot or blank: ".. " would be "..".
      {".. /x.sql", false},
      {"dir./x.sql", false},
      {"x.sql ", false},
  };
  for (const auto& [name, safe] : cases) {
    EXPECT_EQ(is_safe_windows_name(name), safe) << name;
  }
}

}  // namespace
}  // namespace tollmark
