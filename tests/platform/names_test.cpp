#include "platform/names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/fd.h"
#include "support/process.h"

namespace tollmark {
namespace {

using test::TempDir;
using test::write_file;

TEST(FileNames, AnotherSpellingByUnicodeSimpleCaseFolding) {
  struct Case {
    const char* entry;
    const char* asked;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"World.zip", "world.zip", "World.zip"},
      {"\xC3\x89t\xC3\xA9.sql", "\xC3\xA9t\xC3\xA9.sql", "\xC3\x89t\xC3\xA9.sql"},  // Été, été
      {"\xC3\x96.json", "\xC3\xB6.json", "\xC3\x96.json"},                          // Ö, ö
      {"\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x82", "\xCE\xA3\xCE\xA3"},                 // ΣΣ, σς
      {"\xC5\xBF.sql", "S.sql", "\xC5\xBF.sql"},                                    // ſ folds to s
      // One character to one: ß and ss stay two names, as on exFAT and NTFS.
      {"stra\xC3\x9F"
       "e",
       "STRASSE", std::nullopt},
      // Bytes that are not UTF-8 match only themselves.
      {"a\xFF.sql", "A\xFF.sql", "a\xFF.sql"},
      {"a\xFF.sql", "a\xFE.sql", std::nullopt},
      // Spelled exactly: nothing else is looked for.
      {"same.sql", "same.sql", std::nullopt},
      {"other.sql", "name.sql", std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.path() / c.entry, "x");
    const UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
    EXPECT_EQ(other_spelling(fd.get(), c.asked), c.found) << c.entry << " asked as " << c.asked;
  }
}

TEST(FileNames, DescriptorsByTheirNames) {
  const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/7";
  const std::pair<std::string, std::optional<int>> cases[] = {
      {"/dev/stdin", 0},
      {"/dev/stdout", 1},
      {"/dev/stderr", 2},
      {"/dev/fd/1", 1},
      {"/proc/self/fd/5", 5},
      {own, 7},
      {"/dev/./fd/../stdout", 1},
      {"/dev/null", std::nullopt},
      {"/dev/shm/x", std::nullopt},
      {"/dev/fd/x", std::nullopt},
      {"out.json", std::nullopt},
  };
  for (const auto& [name, fd] : cases) EXPECT_EQ(descriptor_named(name), fd) << name;
  // Through a link, decided by the name it leads to.
  TempDir dir;
  std::filesystem::create_symlink("/dev/stdout", dir.path() / "out");
  EXPECT_EQ(descriptor_named(dir.path() / "out"), 1);
}

}  // namespace
}  // namespace tollmark
