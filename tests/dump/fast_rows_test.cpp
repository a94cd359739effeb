/*
 * Holds the hand-written row matching to the regular expressions: each test hands whole lines to
 * row_matcher_difference and takes an empty string as agreement, anything else as the text of the
 * failure. The lines come from a list of chosen cases, from a grid of rows and line tails around
 * the 32-byte window, and from a seeded generator of damaged tuples. No expected rows are written
 * down here, so a line may be as malformed as it likes.
 */
#include "dump/fast_rows.h"

#include <gtest/gtest.h>

#include <random>

#include "support/row_diff.h"

namespace tollmark::test {
namespace {

TEST(FastRows, AgreesWithRegexOnChosenLines) {
  // A blank before the closing parenthesis matters where the last value is quoted: in
  // "(1,'a',10,'x' ),(2,'b',10,'y')" that value runs on to the second tuple's "')", so one row
  // comes out, while "(1,'a',10,'x' )" alone gives none. 4294967295 and 4294967296 lie on either
  // side of the 32-bit limit.
  const char* cases[] = {
      "(5,'alpha',10,'x'),(6,'beta',1,'x')",
      "(1,'a',10,NULL),(2,'b',20,'x')",
      "(1,'a',10,'x' ),(2,'b',10,'y')",
      "(1,'a',10,'x' )",
      "(1,'it''s',10,''),(2,'',10,'')",
      "((1,'a',10,'x')",
      "(1 , 'a' ,\t10\v,\f'x')",
      "(1,'a',10,'x'",
      "(1,'a',10,'x') (1,'b'",
      "(1,'a',10,'x)'),(2,'b',3,'c')')",
      "(1,2,3,4),(1,2,3,-4),(1,2,3,4 ),( 1,2,3,4),(1,2,3,4\r)",
      "(1,2,3,0.5),(1,2,3,.5),(1,2,3,5.),(1,2,3,+1e5),(1,2,3,-1E-5 ),(1,2,3,1e),(1,2,3,1.2.3)",
      "(1,2,3,1e5e5),(1,2,3,--1),(1,2,3,-),(1,2,3,1.5e+07),(1,2,3,0000.0000001)",
      "(1,2,3,4)(1,2,3,5)",
      "(99999999999999999999,2,3,4)",
      "",
      "(",
      "()",
      "'(1,'a',1,'b')'",
      // A creature and its properties on one line, so that the tables the
      // row loops make differ wherever a row is read differently.
      "(5,'alpha',10,'x'),(1,5,64,0.5),(2,5,2,31),(3,5,166,1e-3),(4,5,65,-2),(6,5,2,-1),"
      "(7,5,67,0.25),(8,5,2,7)                                                         ",
      "(5,'alpha',10,'x'),(6,'beta',10,'y'),(1,5,64,1.5),(2,6,64,2.5),(3,5,2,0012),"
      "(4,6,2,4294967295),(5,5,66,.5)                                                  ",
      "(5,'alpha',10,'x'),(1,5,2,4294967296),(2,5,2,1)                                  ",
      "(5,'alpha',10,'x'),(1,5,64,1),(2,5,0000000064,3)                                 ",
      "(5,'alpha',10,'x'),(1,5,2,1),(2,5,2,12345678),(3,5,2,123456789),(4,5,2,99999999999),"
      "(5,5,2,1)                                                                        ",
  };
  for (const char* line : cases) EXPECT_EQ(row_matcher_difference(line), "") << line;
}

// Rows are read from the 32 bytes after their "(" when the line goes on that
// far: rows that end on the last byte of that window, one byte past it, and
// lines that end just inside or outside it.
TEST(FastRows, AgreesWithRegexAtTheEdgeOfTheRowWindow) {
  // Forty blanks outlast the longest tail of 34, so the substr below yields exactly `tail` bytes.
  const std::string pad(40, ' ');
  // After its "(" the first row has four 7-digit numbers, three commas and the ")": 28 + 3 + 1 =
  // 32 bytes, so it closes on the window's last byte. The extra digit in the second row moves the
  // ")" to byte 33.
  const char* rows[] = {
      "(1234567,1234567,1234567,1234567)",
      "(12345678,1234567,1234567,1234567)",
      "(1234567,1234567,1234567,12345678)",
      "(1234567,1234567,1234567,1.234567)",
      "(1234567,1234567,1234567,1.2345678)",
      "(1234567,1234567,1234567,123e+456)",
      "(1,2,3,4)",
      "(1,2,3, 1.5)",
      "(1,2,3,1.5 )",
      "(1,2,3,1e5e5)",
      "(1,2,,4)",
      "(,2,3,4)",
      "(1,2,3,)",
      "(1,2,3,4,5)",
      "(1,2,3,4",
      "(1,2,3,-4)",
  };
  for (const std::string row : rows) {
    // The shortest rows have 7 bytes after their "(", so they need a tail of 25 to fill the
    // window; 34 goes well past that.
    for (size_t tail = 0; tail <= 34; ++tail) {
      for (const std::string& after : {pad, std::string(",(1,2,3,4)") + pad}) {
        const std::string line = row + after.substr(0, tail);
        EXPECT_EQ(row_matcher_difference(line), "") << line;
        // With a copy of itself in front, the row is also met as a later one, behind a comma.
        EXPECT_EQ(row_matcher_difference(row + "," + line), "") << line;
      }
    }
  }
}

// Lines made of tuples of the three row grammars, mutated: blanks in odd
// places, signs, quotes, NULLs, dropped or doubled parentheses, very long
// digit runs, tuples cut short.
std::string random_line(std::mt19937& rng) {
  // Gives 0 to n - 1, so n must not be 0. Plain modulo, unlike the standard distributions, gives
  // the same numbers with every standard library, so the seed alone reproduces a failing line.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto number = [&]() {
    // One number in twenty is a run of 1 to 40 nines; from ten nines on it no longer fits 32 bits.
    if (pick(20) == 0) return std::string(static_cast<size_t>(1 + pick(40)), '9');
    return std::to_string(rng() % 100000);
  };
  auto space = [&]() -> std::string {
    static const char* blanks[] = {"", "", "", " ", "\t", "  ", "\r", "\v\f"};
    return blanks[pick(8)];
  };
  auto decimal = [&]() -> std::string {
    static const char* forms[] = {"0.5",     ".5", "5.",    "1", "-0.25",    "+2", "1e5",  "1E-5",
                                  "2.5e+07", "1e", "1.2.3", "-", "0.000001", "e5", "1e5e5"};
    // The argument of pick has to match the length of the array, here and in the other tables.
    return pick(3) == 0 ? number() : forms[pick(15)];
  };
  auto text = [&]() -> std::string {
    // Some texts end the string early: "a',10,'b" closes the quote and goes on like further
    // columns, so a matcher has more than one place where the name could end.
    static const char* texts[] = {"alpha",
                                  "",
                                  "it''s",
                                  "a\\'b",
                                  "x)",
                                  "', ",
                                  "(1,",
                                  "NULL",
                                  "a',10,'b",
                                  "')",
                                  "2021-01-01 00:00:00"};
    return texts[pick(11)];
  };
  std::string line;
  const int tuples = 1 + pick(6);
  for (int t = 0; t < tuples; ++t) {
    std::vector<std::string> parts;
    // A tuple stays a list of pieces until the end, so that a mutation hits a whole token such as
    // a quote or a comma.
    switch (pick(3)) {
      case 0:
        parts = {"(",     number(), space(), ",",
                 space(), "'",      text(),  "'",
                 space(), ",",      space(), number(),
                 space(), ",",      space(), pick(4) ? "'" + text() + "'" : "NULL",
                 ")"};
        break;
      case 1:
        parts = {"(",     number(), space(), ",", space(), number(),  space(), ",",
                 space(), number(), space(), ",", space(), decimal(), space(), ")"};
        break;
      default:
        parts = {"(",     number(),
                 space(), ",",
                 space(), number(),
                 space(), ",",
                 space(), number(),
                 space(), ",",
                 space(), pick(5) ? number() : "-" + number(),
                 space(), ")"};
    }
    // Mutations.
    const int mutations = pick(3);
    // Mutations overwrite or insert a piece but do not shorten the list, so pick gets a size above
    // 0 here and at the cut below.
    for (int m = 0; m < mutations; ++m) {
      const size_t at = static_cast<size_t>(pick(static_cast<int>(parts.size())));
      static const char* noise[] = {"", " ", "'", "(", ")", ",", "-", "+", "NULL", "\t", "0"};
      if (pick(2)) {
        parts[at] = noise[pick(11)];
      } else {
        parts.insert(parts.begin() + static_cast<long>(at), noise[pick(11)]);
      }
    }
    // Keeps 0 to size - 1 pieces, so a cut tuple loses at least its last one.
    if (pick(8) == 0) parts.resize(static_cast<size_t>(pick(static_cast<int>(parts.size()))));
    for (const std::string& p : parts) line += p;
    line += pick(4) ? "," : (pick(2) ? ";" : " ");
  }
  return line;
}

TEST(FastRows, AgreesWithRegexOnGeneratedLines) {
  std::mt19937 rng(20261215);
  for (int i = 0; i < 20000; ++i) {
    const std::string line = random_line(rng);
    const std::string difference = row_matcher_difference(line);
    // Stops at the first difference, as one cause could show up in many of the 20000 lines.
    ASSERT_EQ(difference, "") << "line: " << line;
  }
}

}  // namespace
}  // namespace tollmark::test
