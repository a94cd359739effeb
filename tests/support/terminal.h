// Running the built tool with a pseudo-terminal for some of its streams, as
// it runs in an interactive shell.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tollmark::test {

struct TerminalOptions {
  std::filesystem::path cwd;  // empty: the test's own
  // Added to the environment, where TERM is "xterm-256color" and NO_COLOR
  // unset unless set here.
  std::map<std::string, std::string> env;
  unsigned short columns = 80;  // the terminal's size
  unsigned short rows = 24;
  bool stdout_on_terminal = true;   // else a pipe, captured in `out`
  bool stderr_on_terminal = false;  // else a pipe, captured in `err`
};

struct TerminalResult {
  int status = -1;       // exit status, or 128 + signal number
  std::string terminal;  // every byte written to the terminal, as written
  std::string out;       // standard output when it is not the terminal
  std::string err;       // standard error when it is not the terminal
};

// Runs the tollmark binary under test with `args` in a new session whose
// controlling terminal is a fresh pseudo-terminal in raw mode (no line-feed
// translation), standard input on it and the other streams as chosen.
TerminalResult run_tollmark_on_terminal(const std::vector<std::string>& args,
                                        const TerminalOptions& options = {});

// A line as the terminal shows it: colour sequences dropped.
std::string shown(std::string_view line);

// Columns that UTF-8 text takes, one per character.
size_t columns(std::string_view text);

}  // namespace tollmark::test
