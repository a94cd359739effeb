/*
 * Pins what the row operations make of dump lines, and the conversions of numbers beneath them. A
 * case's lines pass in order through classify_line to the collect function of their kind, which
 * adds to one creature table; describe() then turns the table into a string to compare, or the
 * first error's message takes its place. Each case runs with the fastest engine and with the
 * regular expressions, and both have to give the same text. The remaining tests check the
 * translation of patterns to RE2 syntax and the integer and floating-point parsers directly.
 */
#include "dump/rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "console/text.h"
#include "dump/numbers.h"
#include "dump/scan.h"

namespace tollmark {
namespace {

// The creature table as one comparable line: "id:name:type{kind=value,...}".
std::string describe(const Creatures& creatures) {
  std::ostringstream out;
  // Going by id gives the text a fixed order, whatever order the rows came in.
  for (const auto& [id, c] : sorted_by_id(creatures)) {
    out << id << ':' << c->name << ':' << c->creature_type << '{';
    for (size_t k = 0; k < RESIST_KIND_COUNT; ++k) {
      // Tests whether a value is present, not whether it is zero: a stored -0 still prints as
      // "slash=-0;", and a creature without resists prints "{}".
      if (c->resists[k]) out << RESIST_KIND_NAMES[k] << '=' << *c->resists[k] << ';';
    }
    out << "} ";
  }
  return out.str();
}

// Feeds the lines to their row operations as the scanner would.
Result<std::string> collect(const std::vector<std::string>& lines, bool force_regex) {
  const RowPatterns patterns(force_regex ? RowEngine::Regex : RowEngine::Fastest);
  // One table serves all the lines of a case, so their order counts: a property row finds its
  // creature only if the weenie line came before.
  Creatures creatures;
  for (const std::string& line : lines) {
    // The row operations are told whether the line is pure ASCII; the cases with Unicode blanks
    // and digits pass false here.
    const bool ascii = check_utf8(line).ascii;
    Status s;
    switch (classify_line(line)) {
      case LineKind::Weenie:
        s = collect_weenie_rows(line, ascii, patterns, creatures);
        break;
      case LineKind::PropertiesFloat:
        s = collect_float_rows(line, ascii, patterns, creatures);
        break;
      case LineKind::PropertiesInt:
        s = collect_int_rows(line, ascii, patterns, creatures);
        break;
      // Leaves the status as constructed, which counts as success, so a continuation line such as
      // "(6,'b',10,'y');" adds nothing and raises no error.
      case LineKind::Other:
        break;
    }
    // The first error ends the case, and the creatures collected so far are not reported.
    if (!s) return s.error();
  }
  return describe(creatures);
}

// A weenie tuple is id, name, type and a quoted value, and type 10 makes it a creature. A property
// tuple is row id, creature id, property and value: "(1,5,2,14)" sets the creature type of 5 to
// 14, and "(1,5,64,0.5)" its slash resist to 0.5.
const std::string W = "INSERT INTO `weenie` VALUES ";
const std::string F = "INSERT INTO `weenie_properties_float` VALUES ";
const std::string I = "INSERT INTO `weenie_properties_int` VALUES ";
// Room after the last row, so that every row is read from its 32-byte window.
const std::string ROOM(40, ' ');

// As describe() puts a blank after each creature, expected tables end in one; an empty string
// means that no creature was kept.
struct RowCase {
  const char* label;
  std::vector<std::string> lines;
  std::string expected;  // describe() of the table, or the error message
};

// Numbers are converted before rows are filtered: 4294967296 is an error even for property 7,
// which is not collected, or with no creature in the table. The row id is the exception, so
// 99999999999 passes there.
TEST(Rows, CollectsCreatureTable) {
  // Two cases show how far a match may reach. In the lazy name case NULL is not a quoted value, so
  // the name of 1 stretches to the next place where ",10,'x')" follows a quote and becomes
  // "a',10,NULL),(2,'b". In the case whose value holds a row, "(2,5,3,x" fails but the "(" inside
  // it starts a good row, which sets pierce to 0.25.
  const RowCase cases[] = {
      {"creature and non-creature", {W + "(5,'alpha',10,'x'),(6,'beta',1,'x');"}, "5:alpha:0{} "},
      {"name keeps case and escapes",
       {W + R"((7,'Mixed \'Case\'',10,'x');)"},
       R"(7:Mixed \'Case\':0{} )"},
      {"resists and creature type",
       {W + "(5,'a',10,'x')", F + "(1,5,64,0.5),(2,5,166,1),(3,5,71,0.3)", I + "(1,5,2,14)"},
       "5:a:14{slash=0.5;nether=1;} "},
      {"later rows win",
       {W + "(5,'a',10,'x')", F + "(1,5,64,0.5),(2,5,64,1)", I + "(1,5,2,3),(2,5,2,4)"},
       "5:a:4{slash=1;} "},
      {"repeated creature row starts afresh",
       {W + "(5,'a',10,'x')", F + "(1,5,64,0.5)", I + "(1,5,2,3)", W + "(5,'b',10,'y')"},
       "5:b:0{} "},
      {"other type keeps the creature", {W + "(5,'a',10,'x'),(5,'z',3,'y')"}, "5:a:0{} "},
      {"property before its creature is dropped",
       {F + "(1,5,64,0.5)", W + "(5,'a',10,'x')"},
       "5:a:0{} "},
      {"negative int not matched", {W + "(5,'a',10,'x')", I + "(1,5,2,-4),(2,5,2,9)"}, "5:a:9{} "},
      {"float forms",
       {W + "(5,'a',10,'x')", F + "(1,5,64,1e400),(2,5,65,.5),(3,5,66,+2.5E-1),(4,5,67,5.)"},
       "5:a:0{slash=inf;pierce=0.5;bludgeon=0.25;} "},
      {"tiny float becomes zero",
       {W + "(5,'a',10,'x')", F + "(1,5,64,-1e-400)"},
       "5:a:0{slash=-0;} "},
      {"space after opening parenthesis", {W + "( 5,'a',10,'x')"}, ""},
      {"space before closing parenthesis",
       {W + "(5,'a',10,'x')", F + "(1,5,64,0.5 )", I + "(1,5,2,7 )"},
       "5:a:7{slash=0.5;} "},
      {"spaces around commas", {W + "(5 , 'a' ,\t10 ,  'x')"}, "5:a:0{} "},
      {"lazy name runs into the next tuple",
       {W + "(1,'a',10,NULL),(2,'b',10,'x')"},
       "1:a',10,NULL),(2,'b:0{} "},
      {"blank before weenie close swallows next tuple",
       {W + "(1,'a',10,'x' ),(2,'b',10,'y')"},
       "1:a:0{} "},
      {"blank before weenie close with nothing after", {W + "(1,'a',10,'x' )"}, ""},
      {"unicode white space", {W + "(5,\xC2\xA0'a'\xE3\x80\x80,10,'x')"}, "5:a:0{} "},
      {"unicode digit in id", {W + "(\xD9\xA1,'a',10,'x')"}, "invalid digit found in string"},
      {"unicode digit in value of a non-creature",
       {I + "(1,9,2,\xDF\x81)"},
       "invalid digit found in string"},
      {"too large for any weenie",
       {I + "(1,5,2,4294967296)"},
       "number too large to fit in target type"},
      {"too large id in a float row",
       {F + "(1,99999999999,64,0.5)"},
       "number too large to fit in target type"},
      {"rows after the first: kept, passed over, and too large",
       {W + "(5,'a',10,'x')", I + "(1,5,3,4),(2,5,2,7),(3,5,9,9),(4,5,2,8)" + ROOM,
        F + "(1,5,3,0.5),(2,5,64,0.5),(3,5,1,1.2.3),(4,5,65,0.25)" + ROOM},
       "5:a:8{slash=0.5;pierce=0.25;} "},
      {"a later row of another property too large",
       {I + "(1,5,3,4),(2,5,7,4294967296)" + ROOM},
       "number too large to fit in target type"},
      {"a later float row with a type too large",
       {F + "(1,5,64,0.5),(2,5,99999999999,1)" + ROOM},
       "number too large to fit in target type"},
      {"a later row with a long row id, which is not converted",
       {W + "(5,'a',10,'x')", I + "(1,5,3,4),(99999999999,5,2,6)" + ROOM},
       "5:a:6{} "},
      {"a later float row whose value holds a row",
       {W + "(5,'a',10,'x')", F + "(1,5,64,0.5),(2,5,3,x(3,5,65,0.25)" + ROOM},
       "5:a:0{slash=0.5;pierce=0.25;} "},
      {"largest id", {W + "(4294967295,'max',10,'x')"}, "4294967295:max:0{} "},
      {"leading zeros", {W + "(007,'bond',010,'x')"}, "7:bond:0{} "},
      {"continuation lines are ignored", {W + "(5,'a',10,'x'),", "(6,'b',10,'y');"}, "5:a:0{} "},
      {"weenie line wins over int prefix",
       {W + "(5,'a',10,'x')", W + "x INSERT INTO `weenie_properties_int` (1,5,2,4)"},
       "5:a:0{} "},
  };
  for (const RowCase& c : cases) {
    for (const bool force_regex : {false, true}) {
      Result<std::string> got = collect(c.lines, force_regex);
      // A table and an error message are compared as the same kind of string, so an unexpected
      // error shows its message in the failure.
      EXPECT_EQ(got ? *got : got.error().message, c.expected)
          << c.label << " regex " << force_regex;
    }
  }
}

TEST(Rows, Re2FormTranslatesOnlyDigitAndSpaceClasses) {
  // RE2's own \d and \s cover ASCII only, so they are spelled out as Unicode classes, while the
  // escaped parentheses stay as they are. That is why an Arabic digit in an id is matched as a
  // digit first and then refused by the conversion.
  EXPECT_EQ(
      to_re2_syntax(R"(\(\d+\s*\))"),
      R"(\(\p{Nd}+[\t-\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}]*\))");
  const RowRegexes patterns;
  // RE2 does not throw on a pattern it cannot compile; ok() is where that shows.
  EXPECT_TRUE(patterns.weenie_row_pattern.ok());
  EXPECT_TRUE(patterns.float_row_pattern.ok());
  EXPECT_TRUE(patterns.int_row_pattern.ok());
}

// Digits are judged from the left and the first trouble decides: eleven nines before a non-ASCII
// digit are too large, while "1" and that digit before the nines are an invalid digit. Leading
// zeros do not count towards the size. The last literal is split because a hex escape would
// otherwise swallow the nines after it.
TEST(Numbers, UnsignedConversion) {
  const std::pair<std::string, std::string> cases[] = {
      {"0", "0"},
      {"999999999", "999999999"},
      {"4294967295", "4294967295"},
      {"0000000000004294967295", "4294967295"},
      {"000000000", "0"},
      {"4294967296", "number too large to fit in target type"},
      {"9999999999", "number too large to fit in target type"},
      {"99999999999\xD9\xA1", "number too large to fit in target type"},
      {"1\xD9\xA1"
       "99999999999",
       "invalid digit found in string"},
  };
  for (const auto& [text, expected] : cases) {
    uint32_t value = 0;
    const U32Status status = decode_u32(text, value);
    EXPECT_EQ(status == U32Status::ok ? std::to_string(value) : u32_error(status).message, expected)
        << text;
    // Digits as the hand-written matchers capture them convert alike.
    if (text.find_first_not_of("0123456789") == std::string::npos) {
      // The ASCII decoder gets digits only, so the texts with multi-byte digits are left out here.
      uint32_t ascii_value = 0;
      const U32Status ascii_status = decode_ascii_u32(text, ascii_value);
      EXPECT_EQ(ascii_status, status) << text;
      if (status == U32Status::ok) {
        EXPECT_EQ(ascii_value, value) << text;
      }
    }
  }
}

// The comparisons are exact on purpose, since a result one step away from the nearest double has
// to fail. Values out of range are no error: 1e400 becomes infinity and 1e-400 zero, each with its
// sign kept.
TEST(Numbers, FloatConversionIsCorrectlyRounded) {
  EXPECT_EQ(parse_f64("0.1"), 0.1);
  EXPECT_EQ(parse_f64("+0.5"), 0.5);
  EXPECT_EQ(parse_f64("-.25e1"), -2.5);
  EXPECT_EQ(parse_f64("1E-2"), 0.01);
  // Just below the smallest normal double; the next line is the smallest subnormal one.
  EXPECT_EQ(parse_f64("2.2250738585072011e-308"), 2.2250738585072011e-308);
  EXPECT_EQ(parse_f64("4.9e-324"), 4.9e-324);
  EXPECT_EQ(parse_f64("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_f64("-1e400"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_f64("1e-400"), 0.0);
  // -0.0 == 0.0 holds, so only the sign bit can tell that the minus survived.
  EXPECT_TRUE(std::signbit(parse_f64("-1e-400")));
  EXPECT_EQ(parse_f64("0.30000000000000000000000000000000000000000000001"), 0.3);
}

}  // namespace
}  // namespace tollmark
