#include "dump/scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "dump/lines.h"
#include "platform/fd.h"
#include "support/process.h"

namespace tollmark {
namespace {

using test::TempDir;
using test::write_file;

TEST(Scan, ClassifiesByPrefixAnywhereIgnoringAsciiCase) {
  const std::pair<const char*, LineKind> cases[] = {
      {"INSERT INTO `weenie` VALUES (1,'a',10,'x');", LineKind::Weenie},
      {"insert into `WEENIE` values", LineKind::Weenie},
      {"InSeRt InTo `Weenie_Properties_Float` ", LineKind::PropertiesFloat},
      {"INSERT INTO `weenie_properties_int` VALUES", LineKind::PropertiesInt},
      {"-- comment: insert into `weenie_properties_int` (1,2,3,4)", LineKind::PropertiesInt},
      {"INSERT INTO `weenie_properties_int` x INSERT INTO `weenie` y", LineKind::Weenie},
      {"INSERT INTO `weenie_properties_int` x insert into `weenie_properties_float` y",
       LineKind::PropertiesFloat},
      {"INSERT INTO `weenie`VALUES", LineKind::Other},
      {"INSERT  INTO `weenie` VALUES", LineKind::Other},
      {"CREATE TABLE `weenie` (", LineKind::Other},
      {"LOCK TABLES `weenie_properties_int` WRITE;", LineKind::Other},
      {"INSERT INTO `weenie_properties_bool` VALUES", LineKind::Other},
      {"`weenie` ", LineKind::Other},
      // Characters that lower-case to ASCII letters outside ASCII: the
      // Kelvin sign and the dotted capital I.
      {"INSERT INTO `wee\xE2\x84\xAAnie` ", LineKind::Other},
      {"\xC4\xB0NSERT INTO `weenie` ", LineKind::Other},
      {"", LineKind::Other},
  };
  for (const auto& [line, kind] : cases) EXPECT_EQ(classify_line(line), kind) << line;
  // Back-quotes are looked for only before the bound the caller gives; the
  // prefix may run past it.
  const std::string line = "x INSERT INTO `weenie` (1)";
  EXPECT_EQ(classify_line(line, 15), LineKind::Weenie);
  EXPECT_EQ(classify_line(line, 14), LineKind::Other);
}

struct ScanCase {
  const char* label;
  std::string dump;
  std::string expected;  // ids found, or the error
};

TEST(Scan, ParsesDumpFiles) {
  const std::string w = "INSERT INTO `weenie` VALUES (5,'a',10,'x');";
  const ScanCase cases[] = {
      {"empty file", "", ""},
      {"crlf lines", "-- dump\r\n" + w + "\r\n", "5 "},
      {"last line without line feed", "-- dump\n" + w, "5 "},
      {"invalid utf-8 in a line of no interest", w + "\n-- \xFF\n",
       "stream did not contain valid UTF-8"},
      {"invalid utf-8 in the last line", w + "\nabc\xC3", "stream did not contain valid UTF-8"},
      {"conversion error ends the scan",
       w + "\nINSERT INTO `weenie_properties_int` VALUES (1,5,2,4294967296);\n",
       "number too large to fit in target type"},
  };
  for (const ScanCase& c : cases) {
    TempDir dir;
    write_file(dir.path() / "dump.sql", c.dump);
    Result<Creatures> r = parse_sql(dir.path() / "dump.sql");
    std::string got;
    if (r) {
      for (const auto& [id, creature] : sorted_by_id(*r)) got += std::to_string(id) + " ";
    } else {
      got = r.error().message;
    }
    EXPECT_EQ(got, c.expected) << c.label;
  }
}

TEST(Scan, MissingFileAndDirectory) {
  TempDir dir;
  Result<Creatures> missing = parse_sql(dir.path() / "nope.sql");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  Result<Creatures> directory = parse_sql(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message, "Is a directory (os error 21)");
}

}  // namespace
}  // namespace tollmark
