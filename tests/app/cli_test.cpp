/*
 * Checks parse_args in-process against two tables of command lines. Accepted lines must yield an
 * Args with the expected fields; the others must yield a CliExit with the exact status, stdout and
 * stderr. Both tables go through parse(), which supplies the program's path, and the expected
 * texts are built from HELP and usage_error. A last test calls parse_args directly to vary the
 * program's name.
 */
#include "app/cli.h"

#include <gtest/gtest.h>

#include "platform/names.h"

namespace tollmark {
namespace {

// Compared as a whole, so a change of wording, spacing or line breaks in the help needs the same
// change here.
constexpr const char* HELP =
    "Usage: tollmark [OPTIONS]\n"
    "\n"
    "Options:\n"
    "  -o, --output <OUTPUT>  Output JSON file path. Use '-' for stdout [default: "
    "creature_resists.json]\n"
    "  -b, --binary <BINARY>  Optional binary output file path (.bin). Use '-' for stdout\n"
    "  -i, --input <INPUT>    Skip downloading and use a local zip or sql file\n"
    "  -k, --keep             Keep the downloaded files\n"
    "  -h, --help             Print help\n"
    "  -V, --version          Print version\n";

// The frame shared by the usage errors: the message, a blank line, the usage line and the hint.
// The table below then spells out only the message.
std::string usage_error(const std::string& message) {
  return "error: " + message +
         "\n\nUsage: tollmark [OPTIONS]\n\nFor more information, try '--help'.\n";
}

std::variant<Args, CliExit> parse(std::vector<std::string> args) {
  // parse_args takes the program's path as the first element. The directories are there on
  // purpose: the expected usage line names only "tollmark".
  args.insert(args.begin(), "/usr/local/bin/tollmark");
  return parse_args(args);
}

// What an accepted command line must give. For `binary` and `input`, nullopt means the option was
// not given, which differs from an empty string.
struct ArgsCase {
  std::vector<std::string> args;
  std::string output;
  std::optional<std::string> binary;
  std::optional<std::string> input;
  bool keep;
};

TEST(Cli, AcceptedCommandLines) {
  // Without -o the output is "creature_resists.json". The first "=" after a long option separates
  // its value, so "--output=-x" gives "-x", but after a short option it belongs to the value:
  // "-o=x" gives "=x". An empty output is accepted, while the table of errors shows an empty input
  // refused.
  const ArgsCase cases[] = {
      {{}, "creature_resists.json", std::nullopt, std::nullopt, false},
      {{"-o", "-"}, "-", std::nullopt, std::nullopt, false},
      {{"--output=-"}, "-", std::nullopt, std::nullopt, false},
      {{"--output=-x"}, "-x", std::nullopt, std::nullopt, false},
      {{"-oFILE"}, "FILE", std::nullopt, std::nullopt, false},
      {{"--output", ""}, "", std::nullopt, std::nullopt, false},
      {{"--output="}, "", std::nullopt, std::nullopt, false},
      {{"-b", "-", "-o", "-"}, "-", "-", std::nullopt, false},
      {{"--binary=t.bin", "-k"}, "creature_resists.json", "t.bin", std::nullopt, true},
      {{"-i", "missing.sql", "--keep"}, "creature_resists.json", std::nullopt, "missing.sql", true},
      {{"--input=a b.zip"}, "creature_resists.json", std::nullopt, "a b.zip", false},
      {{"-i", "\xFF.sql"}, "creature_resists.json", std::nullopt, "\xFF.sql", false},
      {{"-k", "--"}, "creature_resists.json", std::nullopt, std::nullopt, true},
      // A value option takes the next argument whatever it looks like, and
      // the rest of a cluster of short options.
      {{"-o", "--keep"}, "--keep", std::nullopt, std::nullopt, false},
      {{"-i", "-k"}, "creature_resists.json", std::nullopt, "-k", false},
      {{"-kofile"}, "file", std::nullopt, std::nullopt, true},
      {{"-ko", "file"}, "file", std::nullopt, std::nullopt, true},
      {{"-kbx.bin"}, "creature_resists.json", "x.bin", std::nullopt, true},
      {{"-ok"}, "k", std::nullopt, std::nullopt, false},
      {{"-o=x"}, "=x", std::nullopt, std::nullopt, false},
  };
  for (const ArgsCase& c : cases) {
    auto parsed = parse(c.args);
    // The message is evaluated only when the assertion fails, and then the variant holds the
    // CliExit that std::get asks for.
    ASSERT_TRUE(std::holds_alternative<Args>(parsed))
        << ::testing::PrintToString(c.args) << std::get<CliExit>(parsed).stderr_text;
    const Args& args = std::get<Args>(parsed);
    EXPECT_EQ(args.output, c.output);
    EXPECT_EQ(args.binary, c.binary);
    // The input is held as a path, so the expected text is converted the same way. That covers
    // "\xFF.sql" too: a name that is not UTF-8 is accepted for the input, but refused for the two
    // outputs.
    EXPECT_EQ(args.input, c.input ? std::optional(path_from_utf8(*c.input)) : std::nullopt);
    EXPECT_EQ(args.keep, c.keep);
  }
}

// What a command line that ends the program must give: help and version with status 0 and text on
// stdout only, usage errors with status 2 and text on stderr only.
struct ExitCase {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

TEST(Cli, HelpVersionAndErrors) {
  // Arguments and the letters of a cluster are taken from left to right, and the first one that
  // ends the parse decides. So "-hk" prints the help, "-kV" passes k and prints the version, and
  // "-kx" reports "-x" rather than the whole cluster. "-V=1" prints the version because V already
  // ends the parse, while "--help=1" is refused for its value. Long options must be written in
  // full: "--kee" is unknown.
  const ExitCase cases[] = {
      {{"-h"}, 0, HELP, ""},
      {{"--help"}, 0, HELP, ""},
      {{"-V"}, 0, std::string("quellmoor-tools ") + COMMAND_VERSION + "\n", ""},
      {{"--version"}, 0, std::string("quellmoor-tools ") + COMMAND_VERSION + "\n", ""},
      {{"extra"}, 2, "", usage_error("unexpected argument 'extra' found")},
      {{"-"}, 2, "", usage_error("unexpected argument '-' found")},
      {{"--frobnicate"}, 2, "", usage_error("unexpected argument '--frobnicate' found")},
      {{"--frob=1"}, 2, "", usage_error("unexpected argument '--frob' found")},
      {{"-x"}, 2, "", usage_error("unexpected argument '-x' found")},
      {{"--kee"}, 2, "", usage_error("unexpected argument '--kee' found")},
      {{"--out", "x"}, 2, "", usage_error("unexpected argument '--out' found")},
      // Even as the last argument, or after the option it abbreviates.
      {{"--out"}, 2, "", usage_error("unexpected argument '--out' found")},
      {{"-o", "a", "--out"}, 2, "", usage_error("unexpected argument '--out' found")},
      {{"--", "x"}, 2, "", usage_error("unexpected argument 'x' found")},
      {{"-o"},
       2,
       "",
       usage_error("a value is required for '--output <OUTPUT>' but none was supplied")},
      {{"--binary"},
       2,
       "",
       usage_error("a value is required for '--binary <BINARY>' but none was supplied")},
      {{"-i", ""},
       2,
       "",
       usage_error("a value is required for '--input <INPUT>' but none was supplied")},
      {{"--input="},
       2,
       "",
       usage_error("a value is required for '--input <INPUT>' but none was supplied")},
      {{"--input"},
       2,
       "",
       usage_error("a value is required for '--input <INPUT>' but none was supplied")},
      {{"-o", "a", "-o", "b"},
       2,
       "",
       usage_error("the argument '--output <OUTPUT>' cannot be used multiple times")},
      {{"-b", "a", "--binary=b"},
       2,
       "",
       usage_error("the argument '--binary <BINARY>' cannot be used multiple times")},
      {{"-i", "a", "-i", "b"},
       2,
       "",
       usage_error("the argument '--input <INPUT>' cannot be used multiple times")},
      {{"--keep", "--keep"},
       2,
       "",
       usage_error("the argument '--keep' cannot be used multiple times")},
      {{"-k", "-k"}, 2, "", usage_error("the argument '--keep' cannot be used multiple times")},
      {{"-kk"}, 2, "", usage_error("the argument '--keep' cannot be used multiple times")},
      {{"--keep=yes"},
       2,
       "",
       usage_error("unexpected value 'yes' for '--keep' found; no more were expected")},
      {{"-o", "\xFF"}, 2, "", usage_error("invalid UTF-8 was detected in one or more arguments")},
      {{"--binary=a\xC0"},
       2,
       "",
       usage_error("invalid UTF-8 was detected in one or more arguments")},
      {{"--keep="},
       2,
       "",
       usage_error("unexpected value '' for '--keep' found; no more were expected")},
      {{"--help=1"},
       2,
       "",
       usage_error("unexpected value '1' for '--help' found; no more were expected")},
      {{"--=x"}, 2, "", usage_error("unexpected argument '--' found")},
      {{"---"}, 2, "", usage_error("unexpected argument '---' found")},
      {{"-kx"}, 2, "", usage_error("unexpected argument '-x' found")},
      {{"-k", "--", "-o"}, 2, "", usage_error("unexpected argument '-o' found")},
      {{"-o", "a", "-o"},
       2,
       "",
       usage_error("the argument '--output <OUTPUT>' cannot be used multiple times")},
      {{"-hk"}, 0, HELP, ""},
      {{"-kV"}, 0, std::string("quellmoor-tools ") + COMMAND_VERSION + "\n", ""},
      {{"-V=1"}, 0, std::string("quellmoor-tools ") + COMMAND_VERSION + "\n", ""},
      // The first problem in argument order wins.
      {{"extra", "--help"}, 2, "", usage_error("unexpected argument 'extra' found")},
      {{"-V", "extra"}, 0, std::string("quellmoor-tools ") + COMMAND_VERSION + "\n", ""},
  };
  // The rows have no labels, so each expectation prints the arguments to show which row failed.
  for (const ExitCase& c : cases) {
    auto parsed = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<CliExit>(parsed)) << ::testing::PrintToString(c.args);
    const CliExit& exit = std::get<CliExit>(parsed);
    EXPECT_EQ(exit.status, c.status) << ::testing::PrintToString(c.args);
    EXPECT_EQ(exit.stdout_text, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(exit.stderr_text, c.err) << ::testing::PrintToString(c.args);
  }
}

TEST(Cli, UsageNamesTheInvokedFile) {
  // Bypasses parse(), whose fixed program path would hide where the name in the usage line comes
  // from.
  auto parsed = parse_args({"./bin/my-tool", "-h"});
  // The 27 characters are "Usage: my-tool [OPTIONS]" (24), two line breaks and the "O" of
  // "Options:".
  EXPECT_EQ(std::get<CliExit>(parsed).stdout_text.substr(0, 27), "Usage: my-tool [OPTIONS]\n\nO");
}

}  // namespace
}  // namespace tollmark
