// The manual page, docs/tollmark.1: it renders without a warning, and what
// it lists (options, environment variables, version) is what the program has.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "app/environment.h"
#include "app/version.h"
#include "support/process.h"

namespace tollmark::test {
namespace {

const std::filesystem::path MAN_PAGE =
    std::filesystem::path(TOLLMARK_SOURCE_DIR) / "docs/tollmark.1";

// Plain text of roff text: font changes and the no-op escapes dropped, the
// escaped minus, backslash and apostrophe as themselves.
std::string unescape(std::string_view roff) {
  std::string text;
  for (size_t i = 0; i < roff.size(); ++i) {
    if (roff[i] != '\\' || i + 1 == roff.size()) {
      text += roff[i];
      continue;
    }
    const char c = roff[++i];
    if (c == '-') {
      text += '-';
    } else if (c == 'e') {
      text += '\\';
    } else if (c == 'f') {
      i += roff.substr(i + 1, 1) == "(" ? 3 : 1;  // \fB or \f(CW
    } else if (c == '(') {
      const std::string_view name = roff.substr(i + 1, 2);
      text += name == "aq" ? "'" : name == "dq" ? "\"" : "?";
      i += 2;
    } else if (c != '%' && c != '&') {
      text += '\\';
      text += c;
    }
  }
  return text;
}

// The arguments of a macro line, split as roff does: blanks separate them,
// double quotes group them.
std::vector<std::string> macro_arguments(std::string_view rest) {
  std::vector<std::string> args;
  size_t i = 0;
  while (i < rest.size()) {
    if (rest[i] == ' ') {
      ++i;
      continue;
    }
    std::string arg;
    if (rest[i] == '"') {
      for (++i; i < rest.size() && rest[i] != '"'; ++i) arg += rest[i];
      ++i;
    } else {
      for (; i < rest.size() && rest[i] != ' '; ++i) arg += rest[i];
    }
    args.push_back(arg);
  }
  return args;
}

// The text a line shows: a font macro's arguments joined (the alternating
// ones, .BR and the like, without blanks between them), a text line as it is.
std::string line_text(std::string_view line) {
  if (!line.starts_with('.')) return unescape(line);
  const size_t blank = line.find(' ');
  const std::string_view name = line.substr(1, blank - 1);
  const std::vector<std::string> args = blank == std::string_view::npos
                                            ? std::vector<std::string>{}
                                            : macro_arguments(line.substr(blank + 1));
  const std::string separator = name.size() == 2 ? "" : " ";
  std::string text;
  for (size_t i = 0; i < args.size(); ++i) text += (i ? separator : "") + args[i];
  return unescape(text);
}

struct ManPage {
  std::vector<std::string> lines;
  std::string title;  // the .TH line

  // The source lines of section `name` (from its .SH to the next).
  std::vector<std::string> section(const std::string& name) const {
    std::vector<std::string> body;
    bool inside = false;
    for (const std::string& line : lines) {
      if (line.starts_with(".SH ")) {
        inside = macro_arguments(line.substr(4)) == std::vector<std::string>{name};
        continue;
      }
      if (inside) body.push_back(line);
    }
    return body;
  }

  // The tags of a section's tagged paragraphs: the text of each line after .TP.
  std::vector<std::string> tags(const std::string& name) const {
    const std::vector<std::string> body = section(name);
    std::vector<std::string> found;
    for (size_t i = 0; i + 1 < body.size(); ++i) {
      if (body[i] == ".TP") found.push_back(line_text(body[i + 1]));
    }
    return found;
  }
};

ManPage read_man_page() {
  ManPage page;
  std::istringstream in(read_file(MAN_PAGE));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(".TH ")) page.title = line;
    page.lines.push_back(line);
  }
  return page;
}

TEST(ManPage, RendersWithoutAWarning) {
  const std::filesystem::path groff = find_on_path("groff");
  if (groff.empty()) GTEST_SKIP() << "groff is not installed (Debian: groff-base)";
  // The default device (PostScript) as the check command line runs it, and
  // the terminal devices man(1) uses.
  const std::vector<std::string> devices[] = {{}, {"-Tutf8"}, {"-Tascii"}};
  for (const auto& device : devices) {
    std::vector<std::string> args = {"-man", "-ww", "-z"};
    args.insert(args.end(), device.begin(), device.end());
    args.push_back(MAN_PAGE.string());
    const ProcessResult r = run_process(groff.string(), args);
    const std::string label = device.empty() ? "default device" : device[0];
    EXPECT_EQ(r.status, 0) << label;
    EXPECT_EQ(r.err, "") << label;
    EXPECT_EQ(r.out, "") << label;
  }
}

// "-o, --output OUTPUT" for each line of --help: the option heads as the
// page's tags write them, with the value's name in italics instead of <>.
std::set<std::string> help_options() {
  const ProcessResult r = run_tollmark({"--help"});
  EXPECT_EQ(r.status, 0);
  std::set<std::string> heads;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("  -")) continue;
    std::string head = line.substr(2, line.find("  ", 2) - 2);
    std::erase(head, '<');
    std::erase(head, '>');
    heads.insert(head);
  }
  return heads;
}

TEST(ManPage, OptionsAreThoseOfTheHelp) {
  const std::set<std::string> help = help_options();
  ASSERT_EQ(help.size(), 6u);
  ASSERT_TRUE(help.count("-o, --output OUTPUT"));
  const std::vector<std::string> tags = read_man_page().tags("OPTIONS");
  EXPECT_EQ(std::set<std::string>(tags.begin(), tags.end()), help);
  EXPECT_EQ(tags.size(), help.size()) << "an option is described twice";
}

TEST(ManPage, EnvironmentIsWhatTheProgramReads) {
  std::set<std::string> listed;
  bool proxies = false;
  for (const std::string& tag : read_man_page().tags("ENVIRONMENT")) {
    // One tag may name several variables; the proxy variables are read by
    // libcurl itself and so are in no list of the program's.
    for (size_t start = 0; start < tag.size();) {
      const size_t comma = std::min(tag.find(", ", start), tag.size());
      const std::string name = tag.substr(start, comma - start);
      if (name.find("proxy") != std::string::npos) {
        proxies = true;
      } else {
        EXPECT_TRUE(listed.insert(name).second) << name << " is described twice";
      }
      start = comma + 2;
    }
  }
  std::set<std::string> read;
  for (std::string_view name : ENVIRONMENT) read.emplace(name);
  EXPECT_EQ(listed, read);
  EXPECT_TRUE(proxies) << "the proxy variables libcurl reads are missing";
}

TEST(ManPage, TitleCarriesTheVersion) {
  const std::string title = read_man_page().title;
  const std::vector<std::string> args = macro_arguments(title.substr(4));
  ASSERT_EQ(args.size(), 5u) << title;
  EXPECT_EQ(args[0], "TOLLMARK");
  EXPECT_EQ(args[1], "1");
  EXPECT_EQ(args[3], std::string("tollmark ") + COMMAND_VERSION);
}

// The reader of the page's source that the checks above stand on.
TEST(ManPage, RoffLinesAsText) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(.BR \-o ", " \-\-output " \fIOUTPUT\fR")", "-o, --output OUTPUT"},
      {R"(.BR \-k ", " \-\-keep)", "-k, --keep"},
      {R"(.B TOLLMARK_LOG)", "TOLLMARK_LOG"},
      {R"(.BR GH_TOKEN ", " GITHUB_TOKEN)", "GH_TOKEN, GITHUB_TOKEN"},
      {R"(.B "Caused by:")", "Caused by:"},
      {R"(.I \%creature_resists.json)", "creature_resists.json"},
      {R"(plain \(aqtext\(aq with \e and \&.dots)", "plain 'text' with \\ and .dots"},
      {".TP", ""},
  };
  for (const auto& [roff, text] : cases) EXPECT_EQ(line_text(roff), text) << roff;
}

}  // namespace
}  // namespace tollmark::test
