/*
 * Starts the binary in a child whose controlling terminal is a new pseudo-terminal, and collects
 * what it writes there and to two pipes. The parent drops its copies of the writing ends, reads
 * all three sources to their end and then reaps the child. Two helpers turn captured bytes into
 * what a viewer would see and how wide it is.
 */
#include "support/terminal.h"

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "support/process.h"

namespace tollmark::test {

TerminalResult run_tollmark_on_terminal(const std::vector<std::string>& args,
                                        const TerminalOptions& options) {
  termios raw{};
  cfmakeraw(&raw);
  winsize size{};
  size.ws_col = options.columns;
  size.ws_row = options.rows;
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, &raw, &size) != 0) throw std::runtime_error("openpty");
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe");

  const std::vector<std::string> unset = tollmark_environment();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // A process must lead a session without a terminal before TIOCSCTTY can give it one, so this
    // comes first.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, STDIN_FILENO);
    dup2(options.stdout_on_terminal ? slave : out_pipe[1], STDOUT_FILENO);
    dup2(options.stderr_on_terminal ? slave : err_pipe[1], STDERR_FILENO);
    // The standard streams are duplicates by now; a spare writing end kept here would outlive them
    // and delay the end of input for the parent.
    for (const int fd : {master, slave, out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      close(fd);
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    // The defaults of every setting, as in run_tollmark.
    for (const std::string& name : unset) unsetenv(name.c_str());
    // A terminal that takes colours and redraws, whatever the test's own is.
    setenv("TERM", "xterm-256color", 1);
    unsetenv("NO_COLOR");
    // Applied after the defaults above, so that a test can override TERM or set NO_COLOR.
    for (const auto& [key, value] : options.env) setenv(key.c_str(), value.c_str(), 1);
    std::vector<std::string> copies(args);
    copies.insert(copies.begin(), TOLLMARK_BIN);
    std::vector<char*> argv;
    for (auto& s : copies) argv.push_back(s.data());
    argv.push_back(nullptr);
    execv(TOLLMARK_BIN, argv.data());
    _exit(127);
  }
  // While the parent held these open, its own reads would never reach an end.
  close(slave);
  close(out_pipe[1]);
  close(err_pipe[1]);

  TerminalResult result;
  // The terminal's end reads EIO once the child and all it started are gone.
  read_until_closed(
      {{master, &result.terminal}, {out_pipe[0], &result.out}, {err_pipe[0], &result.err}});
  // Waiting comes after reading: a child blocked on a full pipe could not exit.
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

std::string shown(std::string_view line) {
  std::string text;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b') {
      i = line.find('m', i);
      continue;
    }
    text += line[i];
  }
  return text;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): the three bytes E2 A0 8B
// count as one.
size_t columns(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace tollmark::test
