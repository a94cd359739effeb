#include "platform/names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/fd.h"
#include "support/mounts.h"
#include "support/process.h"

namespace tollmark {
namespace {

using test::CasefoldExt4Mount;
using test::ExfatMount;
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

// ext4, tmpfs and f2fs fold case only in a folder marked casefold: any
// other folder there is never read for other spellings. Asked through a
// descriptor opened for reading and through an O_PATH one, as the run holds
// its folders.
TEST(FileNames, CaseKeptApartInAFolderNotMarkedCasefold) {
  const TempDir dir;
  std::vector<std::filesystem::path> places;
  for (const std::filesystem::path& place : {dir.path(), std::filesystem::path("/dev/shm")}) {
    struct statfs fs = {};
    if (::statfs(place.c_str(), &fs) != 0) continue;
    const auto type = static_cast<unsigned long>(fs.f_type);
    if (type == EXT4_SUPER_MAGIC || type == TMPFS_MAGIC || type == F2FS_SUPER_MAGIC) {
      places.push_back(place);
    }
  }
  if (places.empty()) GTEST_SKIP() << "neither the temporary folder nor /dev/shm is ext4 or tmpfs";
  for (const std::filesystem::path& place : places) {
    for (const int how : {O_RDONLY, O_PATH}) {
      const UniqueFd fd(::open(place.c_str(), how | O_DIRECTORY | O_CLOEXEC));
      ASSERT_GE(fd.get(), 0) << place;
      EXPECT_FALSE(may_fold_case(fd.get())) << place << (how == O_PATH ? " (O_PATH)" : "");
    }
  }
}

TEST(FileNames, CaseFoldsInAFolderMarkedCasefold) {
  const CasefoldExt4Mount ext4;
  if (!ext4.refusal().empty()) GTEST_SKIP() << ext4.refusal();
  const UniqueFd folded(::open(ext4.folded().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const UniqueFd kept(::open(ext4.kept().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  EXPECT_TRUE(may_fold_case(folded.get()));
  EXPECT_FALSE(may_fold_case(kept.get()));
}

// A file system that cannot say, or one that is not known, may fold case.
TEST(FileNames, CaseMayFoldWhereNothingSaysOtherwise) {
  EXPECT_TRUE(may_fold_case(-1));
  const ExfatMount exfat;
  if (!exfat.refusal().empty()) GTEST_SKIP() << exfat.refusal();
  const UniqueFd fd(::open(exfat.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  EXPECT_TRUE(may_fold_case(fd.get()));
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
