/*
 * Checks how dump lines are sorted into kinds and how a whole dump becomes a table of creatures or
 * an error. Whole-dump cases reduce a result to one string through outcome, so ids and error
 * messages compare alike. ParsesDumpFiles runs a dump both from disk through parse_sql and in
 * pieces through fed_scan, and expects the same string from both. The line limit is tested only
 * through the fed path, and failures to read a path only through parse_sql.
 */
#include "dump/scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <span>
#include <thread>

#include "dump/lines.h"
#include "platform/fd.h"
#include "support/process.h"

namespace tollmark {
namespace {

using test::TempDir;
using test::write_file;

TEST(Scan, ClassifiesByPrefixAnywhereIgnoringAsciiCase) {
  // The match needs the exact single blanks and the blank after the closing back-quote, so
  // `weenie`VALUES is Other. It ignores context: a prefix inside an SQL comment still counts.
  // Where a line holds two prefixes, the kind expected is not that of the first one.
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
  // The opening back-quote is at index 14, so a bound of 15 just includes it and a bound of 14
  // just leaves it out.
  EXPECT_EQ(classify_line(line, 15), LineKind::Weenie);
  EXPECT_EQ(classify_line(line, 14), LineKind::Other);
}

struct ScanCase {
  const char* label;
  std::string dump;
  std::string expected;  // ids found, or the error
};

// The ids a scan found, or its error.
std::string outcome(const Result<Creatures>& r) {
  if (!r) return r.error().message;
  std::string got;
  // Sorting makes the string independent of the table's own order. A blank follows each id, so a
  // lone creature 5 reads "5 " and an empty table reads "".
  for (const auto& [id, creature] : sorted_by_id(*r)) got += std::to_string(id) + " ";
  return got;
}

// `dump` fed to a scan `piece` bytes at a time, as an extraction feeds it.
Result<Creatures> fed_scan(const std::string& dump, size_t piece,
                           const ScanSettings& settings = {}) {
  FedScan scan(settings);
  // The total size is announced before the first byte is handed over.
  scan.expect(dump.size());
  for (size_t at = 0; at < dump.size();) {
    const std::span<char> room = scan.room();
    if (room.empty()) break;  // stopped: the rest would be written only
    // The scan's room may be smaller than the piece, and the last piece may be shorter: 10 bytes
    // in pieces of 7 go in as 7 and 3, given room.
    const size_t size = std::min({piece, room.size(), dump.size() - at});
    std::copy_n(dump.data() + at, size, room.data());
    scan.take(size);
    at += size;
  }
  return finish_fed_scan("dump.sql", scan, settings);
}

TEST(Scan, ParsesDumpFiles) {
  const std::string w = "INSERT INTO `weenie` VALUES (5,'a',10,'x');";
  // The byte FF never occurs in UTF-8, and a final C3 starts a two-byte character that the end
  // cuts off. 4294967296 is one more than 32 unsigned bits hold.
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
      {"the first error is the one told",
       "-- \xFF\n" + w + "\nINSERT INTO `weenie_properties_int` VALUES (1,5,2,4294967296);\n",
       "stream did not contain valid UTF-8"},
  };
  for (const ScanCase& c : cases) {
    TempDir dir;
    write_file(dir.path() / "dump.sql", c.dump);
    EXPECT_EQ(outcome(parse_sql(dir.path() / "dump.sql")), c.expected) << c.label;
    // Fed as an extraction feeds it, in pieces of any size, the same.
    for (const size_t piece : {size_t{1}, size_t{7}, READ_BLOCK}) {
      // One-byte pieces split every CR LF pair and row between calls, so state must carry over
      // from one take to the next.
      EXPECT_EQ(outcome(fed_scan(c.dump, piece)), c.expected) << c.label << ", pieces of " << piece;
    }
  }
}

TEST(Scan, AFedScanHoldsLinesToTheLimit) {
  const ScanSettings settings{.max_line = 8, .max_line_name = "TOLLMARK_MAX_LINE"};
  // The line feed does not count towards the limit: 8 bytes pass and 9 fail, even in a last line
  // without one. Dumps within the limit hold no creature rows, hence the empty outcome.
  const std::pair<std::string, std::string> cases[] = {
      {"12345678\n12345678", ""},
      {"12345678\n123456789\nabc\n",
       "a line is longer than the limit of 8 bytes (TOLLMARK_MAX_LINE)"},
      {"123456789", "a line is longer than the limit of 8 bytes (TOLLMARK_MAX_LINE)"},
  };
  for (const auto& [dump, expected] : cases) {
    for (const size_t piece : {size_t{1}, size_t{5}, READ_BLOCK}) {
      EXPECT_EQ(outcome(fed_scan(dump, piece, settings)), expected) << dump << ", " << piece;
    }
  }
}

TEST(Scan, MissingFileAndDirectory) {
  TempDir dir;
  Result<Creatures> missing = parse_sql(dir.path() / "nope.sql");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  // Linux lets a directory be opened for reading and fails only at the read, so a successful open
  // alone does not prove a usable file.
  Result<Creatures> directory = parse_sql(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message, "Is a directory (os error 21)");
}

}  // namespace
}  // namespace tollmark
