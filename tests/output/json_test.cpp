/*
 * Pins the exact text of the JSON writer, from single numbers and strings up to whole documents
 * and files. example() builds the two-creature map that the layout and file tests share. The
 * layout test checks it against literals, and the file test then uses json_document as its own
 * expected value, so it relies on those literals being right.
 */
#include "output/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/process.h"

namespace tollmark {
namespace {

TEST(Json, NumbersInShortestRoundTripForm) {
  const double inf = std::numeric_limits<double>::infinity();
  // Plain notation covers 0.00001 and 1e15, while 0.000001 and 1e16 switch to an exponent. JSON
  // has no infinity or NaN, so those become null.
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},
      {0.5, "0.5"},
      {1.25, "1.25"},
      {0.1, "0.1"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {12.25, "12.25"},
      {0.075, "0.075"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {2.5e20, "2.5e+20"},
      {123456789012345.6, "123456789012345.6"},
      {-0.75, "-0.75"},
      {1.0 / 3, "0.3333333333333333"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.3, "0.3"},
      {0.42, "0.42"},
      {inf, "null"},
      {-inf, "null"},
      {std::nan(""), "null"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(json_number(value), text) << text;
}

TEST(Json, StringEscapes) {
  // The explicit length 3 keeps the trailing NUL, which construction from a C string would drop.
  // DEL and multi-byte UTF-8 come through unescaped.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"/\x7f", "\"/\x7f\""},
      {"caf\xC3\xA9 \xF0\x9F\x92\x85", "\"caf\xC3\xA9 \xF0\x9F\x92\x85\""},
      {"", "\"\""},
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(json_string(text), json) << json;
}

// Nether (166) is applied before slash (64) and 70000 is inserted before 3, so the expected
// documents show an order that does not come from insertion.
Creatures example() {
  Creatures creatures;
  CreatureResists beast{"Example Beast", 14, {}};
  apply_float_property(beast, 166, 0.1);
  apply_float_property(beast, 64, 0.5);
  creatures[70000] = beast;
  creatures[3] = CreatureResists{"Empty \"one\"", 0, {}};
  return creatures;
}

TEST(Json, BothLayouts) {
  EXPECT_EQ(json_document({}, false), "{}");
  EXPECT_EQ(json_document({}, true), "{}");
  EXPECT_EQ(
      json_document(example(), false),
      R"({"3":{"name":"Empty \"one\"","creature_type":0,"resists":{}},)"
      R"("70000":{"name":"Example Beast","creature_type":14,"resists":{"slash":0.5,"nether":0.1}}})");
  // An empty resists object stays on one line even when indented, and no newline follows the last
  // brace.
  EXPECT_EQ(json_document(example(), true),
            "{\n"
            "  \"3\": {\n"
            "    \"name\": \"Empty \\\"one\\\"\",\n"
            "    \"creature_type\": 0,\n"
            "    \"resists\": {}\n"
            "  },\n"
            "  \"70000\": {\n"
            "    \"name\": \"Example Beast\",\n"
            "    \"creature_type\": 14,\n"
            "    \"resists\": {\n"
            "      \"slash\": 0.5,\n"
            "      \"nether\": 0.1\n"
            "    }\n"
            "  }\n"
            "}");
}

TEST(Json, WritesFileAndReportsErrors) {
  test::TempDir dir;
  const auto path = dir.path() / "out.json";
  test::write_file(path, std::string(100000, 'x'));  // truncated, not appended to
  ASSERT_TRUE(write_json(example(), path.string()).ok());
  EXPECT_EQ(test::read_file(path), json_document(example(), true));

  // /dev/full opens normally and refuses writes with ENOSPC, so this error has to come from
  // writing, not opening.
  Status full = write_json(example(), "/dev/full");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, "No space left on device (os error 28)");

  Status missing_dir = write_json(example(), (dir.path() / "no/such.json").string());
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error().message, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tollmark
