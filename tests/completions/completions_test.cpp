// The shell completions in completions/: bash's offers the program's options
// and the right files for each, and every shell's file knows every option of
// --help.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "support/process.h"

namespace tollmark::test {
namespace {

const std::filesystem::path COMPLETIONS =
    std::filesystem::path(TOLLMARK_SOURCE_DIR) / "completions";

// "-o" and "--output" for each option line of --help.
std::set<std::string> help_option_names() {
  const ProcessResult r = run_tollmark({"--help"});
  EXPECT_EQ(r.status, 0);
  std::set<std::string> names;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("  -")) continue;
    std::istringstream words(line);
    for (std::string word; words >> word && word.starts_with("-");) {
      if (word.ends_with(",")) word.pop_back();
      names.insert(word);
    }
  }
  return names;
}

// What bash's completion offers for the command line `words`, the last
// word being completed, run in `cwd`: one entry per line, sorted.
std::set<std::string> bash_offers(const std::vector<std::string>& words,
                                  const std::filesystem::path& cwd) {
  std::string script = "source \"$0\" && COMP_WORDS=(";
  for (const std::string& word : words) script += "'" + word + "' ";
  script += ") && COMP_CWORD=" + std::to_string(words.size() - 1) +
            " && _tollmark && printf '%s\\n' \"${COMPREPLY[@]}\"";
  const ProcessResult r =
      run_process("/bin/bash", {"--norc", "-c", script, (COMPLETIONS / "tollmark.bash").string()},
                  {.cwd = cwd});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::set<std::string> offers;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) offers.insert(line);
  }
  return offers;
}

TEST(Completions, BashRegistersItself) {
  const ProcessResult r =
      run_process("/bin/bash", {"--norc", "-c", "source \"$0\" && complete -p tollmark",
                                (COMPLETIONS / "tollmark.bash").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "complete -F _tollmark tollmark\n");
}

TEST(Completions, BashOffersOptionsAndFiles) {
  TempDir dir;
  for (const char* name : {"world.zip", "dump.sql", "OLD.ZIP", "notes.txt", "with blank.sql"}) {
    std::ofstream(dir.path() / name).close();
  }
  std::filesystem::create_directory(dir.path() / "releases");
  const std::set<std::string> every_file = {"world.zip", "dump.sql",       "OLD.ZIP",
                                            "notes.txt", "with blank.sql", "releases"};
  const std::set<std::string> databases = {"world.zip", "dump.sql", "OLD.ZIP", "with blank.sql",
                                           "releases"};
  struct Case {
    std::vector<std::string> words;
    std::set<std::string> offers;
  };
  const Case cases[] = {
      {{"tollmark", "-"}, help_option_names()},
      {{"tollmark", "--k"}, {"--keep"}},
      {{"tollmark", "-i", ""}, databases},
      {{"tollmark", "--input", "w"}, {"world.zip", "with blank.sql"}},
      // bash makes "=" a word of its own.
      {{"tollmark", "--input", "=", "d"}, {"dump.sql"}},
      {{"tollmark", "-k", "--input=r"}, {"releases"}},
      {{"tollmark", "-o", ""}, every_file},
      {{"tollmark", "--binary", "n"}, {"notes.txt"}},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& word : c.words) label += "[" + word + "]";
    EXPECT_EQ(bash_offers(c.words, dir.path()), c.offers) << label;
  }
}

TEST(Completions, BashLeavesNamesWithLineFeedsToTheShell) {
  TempDir dir;
  for (const char* name : {"world.zip", "two\nlines.sql"}) std::ofstream(dir.path() / name).close();
  // Never the pieces of a name as names of their own.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"tollmark", "-i", ""}, {"tollmark", "-o", "t"}}) {
    EXPECT_EQ(bash_offers(words, dir.path()), std::set<std::string>{}) << words[1];
  }
}

// Each shell's file names every option, and parses where the shell is here.
TEST(Completions, EveryShellKnowsEveryOption) {
  struct Shell {
    std::string file;
    std::string program;
    std::string long_prefix;  // how the file writes a long option's name
    std::string short_prefix;
  };
  const Shell shells[] = {
      {"tollmark.bash", "bash", "--", "-"},
      {"_tollmark", "zsh", "--", "-"},
      {"tollmark.fish", "fish", "-l ", "-s "},
  };
  const std::set<std::string> options = help_option_names();
  ASSERT_EQ(options.size(), 12u);
  for (const Shell& shell : shells) {
    const std::string text = read_file(COMPLETIONS / shell.file);
    for (const std::string& option : options) {
      const std::string name = option.starts_with("--") ? shell.long_prefix + option.substr(2)
                                                        : shell.short_prefix + option.substr(1);
      EXPECT_NE(text.find(name), std::string::npos) << shell.file << " lacks " << option;
    }
    if (!on_path(shell.program)) continue;
    const ProcessResult r = run_process(find_on_path(shell.program).string(),
                                        {"-n", (COMPLETIONS / shell.file).string()});
    EXPECT_EQ(r.status, 0) << shell.file << ": " << r.err;
  }
}

}  // namespace
}  // namespace tollmark::test
