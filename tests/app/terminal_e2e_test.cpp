// The built binary at an interactive terminal (a pseudo-terminal the test
// opens): the binary table never goes to the screen, and the progress bar
// keeps to one row of the terminal's width.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "console/progress.h"
#include "support/local_server.h"
#include "support/process.h"
#include "support/sample.h"
#include "support/terminal.h"

namespace tollmark::test {
namespace {

constexpr const char* REFUSED =
    "Error: refusing to write the binary table to a terminal; redirect standard output to a "
    "file or a pipe (tollmark -b - > resists.bin), or give --binary a file name\n";
constexpr const char* COUNTED = "Writing 3 creatures (filtered out 1 with no resists or all 1.0)\n";
// What starts each redraw of the bar: back to the row's start, row cleared.
constexpr std::string_view REDRAW = "\r\x1b[K";

TEST(Terminal, TheBinaryTableNeverGoesToTheScreen) {
  const std::string compact = read_file(DATA / "sample.compact.json");
  const std::string table = read_file(DATA / "sample.bin");
  struct Case {
    const char* label;
    const char* input;  // copied from the test data first, if any
    std::vector<std::string> args;
    int status;
    std::string terminal;  // standard output, the terminal
    std::string err;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"table to the screen",
       "sample.sql",
       {"-i", "sample.sql", "-b", "-"},
       1,
       "",
       REFUSED,
       {"sample.sql"}},
      {"both to the screen",
       "sample.sql",
       {"-i", "sample.sql", "-o", "-", "-b", "-"},
       1,
       "",
       REFUSED,
       {"sample.sql"}},
      {"an archive: refused before it is extracted",
       "sample.zip",
       {"-i", "sample.zip", "-o", "r.json", "--binary=-"},
       1,
       "",
       REFUSED,
       {"sample.zip"}},
      // The terminal by any of its names.
      {"the table to /dev/stdout",
       "sample.sql",
       {"-i", "sample.sql", "-b", "/dev/stdout"},
       1,
       "",
       REFUSED,
       {"sample.sql"}},
      {"the table to /dev/tty",
       "sample.sql",
       {"-i", "sample.sql", "-b", "/dev/tty"},
       1,
       "",
       REFUSED,
       {"sample.sql"}},
      // Nothing listens on port 1: a lookup would fail differently.
      {"download mode: refused before the lookup", nullptr, {"-kb", "-"}, 1, "", REFUSED, {}},
      {"json to the screen stays allowed",
       "sample.sql",
       {"-i", "sample.sql", "-o", "-"},
       0,
       compact,
       std::string("Parsing SQL file: sample.sql\n") + COUNTED + CLOSING,
       {"sample.sql"}},
      {"table to a file",
       "sample.sql",
       {"-i", "sample.sql", "-b", "t.bin"},
       0,
       "",
       std::string("Parsing SQL file: sample.sql\n") + COUNTED +
           "Writing JSON to creature_resists.json...\nWriting compact binary to t.bin...\n" +
           CLOSING,
       {"creature_resists.json", "sample.sql", "t.bin"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.input) std::filesystem::copy_file(DATA / c.input, dir.path() / c.input);
    const TerminalResult r = run_tollmark_on_terminal(
        c.args,
        {.cwd = dir.path(),
         .env = {{"TOLLMARK_API_BASE", "http://127.0.0.1:1"}, {"TOLLMARK_HTTP_TIMEOUT", "1"}}});
    EXPECT_EQ(r.status, c.status) << c.label;
    EXPECT_EQ(r.terminal, c.terminal) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
    EXPECT_EQ(dir.list(), c.files) << c.label;
  }
  // With standard output redirected, the table goes there while the bar
  // and the messages stay on the terminal.
  TempDir dir;
  std::filesystem::copy_file(DATA / "sample.sql", dir.path() / "sample.sql");
  const TerminalResult r = run_tollmark_on_terminal(
      {"-i", "sample.sql", "-o", "/dev/null", "-b", "-"},
      {.cwd = dir.path(), .stdout_on_terminal = false, .stderr_on_terminal = true});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, table);
  EXPECT_TRUE(r.terminal.ends_with(std::string("Writing JSON to /dev/null...\n") + CLOSING))
      << r.terminal;
}

// What the terminal got between the line `head` and the lines `tail`: the
// bar's drawings, each of which must stay on one row of `width` columns
// (one line feed ends the last). Returns the last drawing as shown.
std::string last_drawing(const std::string& terminal, const std::string& head,
                         const std::string& tail, size_t width) {
  EXPECT_TRUE(terminal.starts_with(head)) << terminal;
  EXPECT_TRUE(terminal.ends_with("\n" + tail)) << terminal;
  if (terminal.size() < head.size() + tail.size() + 1) return "";
  const std::string_view draws(terminal.data() + head.size(),
                               terminal.size() - head.size() - tail.size() - 1);
  EXPECT_TRUE(draws.starts_with(REDRAW)) << terminal;
  std::string last;
  for (size_t start = 0; start < draws.size();) {
    size_t end = draws.find(REDRAW, start + REDRAW.size());
    if (end == std::string_view::npos) end = draws.size();
    last = shown(draws.substr(start + REDRAW.size(), end - start - REDRAW.size()));
    EXPECT_LE(columns(last), width) << last;
    EXPECT_EQ(last.find_first_of("\r\n"), std::string::npos) << last;
    start = end;
  }
  return last;
}

TEST(Terminal, TheBarKeepsToOneRowOfTheWidth) {
  struct Case {
    unsigned short columns;
    std::string finished;  // the last drawing, as shown
  };
  const Case cases[] = {
      // The fixed fields alone are 35 columns: the line is cut.
      {30, "  [00:00:00] [] 100% Parsing S"},
      {35, "  [00:00:00] [] 100% Parsing SQL..."},
      {120, "  [00:00:00] [" + std::string(85, '#') + "] 100% Parsing SQL..."},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::filesystem::copy_file(DATA / "sample.sql", dir.path() / "sample.sql");
    const TerminalResult r = run_tollmark_on_terminal({"-i", "sample.sql", "-o", "r.json"},
                                                      {.cwd = dir.path(),
                                                       .columns = c.columns,
                                                       .stdout_on_terminal = false,
                                                       .stderr_on_terminal = true});
    EXPECT_EQ(r.status, 0) << c.columns;
    EXPECT_EQ(r.out, "") << c.columns;
    const std::string tail = std::string(COUNTED) + "Writing JSON to r.json...\n" + CLOSING;
    EXPECT_EQ(last_drawing(r.terminal, "Parsing SQL file: sample.sql\n", tail, c.columns),
              c.finished)
        << c.columns;
  }
}

TEST(Terminal, AFailedStageClearsItsBarBeforeTheReport) {
  // A line longer than the limit fails the scan once its bar is drawn:
  // after the first buffer of lines.
  TempDir dir;
  std::string lines;
  while (lines.size() < (8u << 20)) lines += "-- a comment line of the dump\n";
  write_file(dir.path() / "long.sql", lines + std::string(4096, 'x') + "\n");
  const TerminalResult r = run_tollmark_on_terminal({"-i", "long.sql", "-o", "r.json"},
                                                    {.cwd = dir.path(),
                                                     .env = {{"TOLLMARK_MAX_LINE", "1K"}},
                                                     .stdout_on_terminal = false,
                                                     .stderr_on_terminal = true});
  EXPECT_EQ(r.status, 1);
  const size_t report = r.terminal.find("Error: ");
  ASSERT_NE(report, std::string::npos) << r.terminal;
  EXPECT_NE(r.terminal.find("Parsing SQL..."), std::string::npos) << r.terminal;
  // The row is cleared and the report starts at its beginning.
  EXPECT_EQ(r.terminal.substr(report - 4),
            "\r\x1b[KError: a line is longer than the limit of 1024 "
            "bytes (TOLLMARK_MAX_LINE)\n")
      << r.terminal;
}

TEST(Terminal, AFifoGetsAByteCountNotAShare) {
  TempDir dir;
  const std::filesystem::path fifo = dir.path() / "dump.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Line feeds alone, so that the bytes the scan counts, line by line, are
  // the bytes written.
  std::string dump = read_file(DATA / "sample.sql");
  std::erase(dump, '\r');
  // Opening the writer's end waits for the run to open the reader's.
  std::thread writer([&] {
    // A run that stops reading early must not end the test with SIGPIPE.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    (void)!write(fd, dump.data(), dump.size());
    close(fd);
  });
  const TerminalResult r = run_tollmark_on_terminal(
      {"-i", "dump.fifo", "-o", "-"},
      {.cwd = dir.path(), .stdout_on_terminal = false, .stderr_on_terminal = true});
  // Frees the writer if the run never opened the FIFO.
  const int unblock = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  writer.join();
  if (unblock >= 0) close(unblock);

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, read_file(DATA / "sample.compact.json"));
  const std::string finished =
      last_drawing(r.terminal, "Parsing SQL file: dump.fifo\n", std::string(COUNTED) + CLOSING, 80);
  EXPECT_EQ(finished, "  [00:00:00] " + human_bytes(dump.size()) + " Parsing SQL...");
  EXPECT_EQ(r.terminal.find('%'), std::string::npos) << r.terminal;
}

// NO_COLOR and TERM=dumb, as the terminal sees them, in both modes.
TEST(Terminal, NoColourAndDumbTerminals) {
  const std::string tail = std::string(COUNTED) + "Writing JSON to r.json...\n" + CLOSING;
  struct Case {
    std::map<std::string, std::string> env;
    bool bar;      // a bar is drawn
    bool colours;  // with colour sequences
  };
  const Case cases[] = {
      {{}, true, true},
      {{{"NO_COLOR", "1"}}, true, false},
      // Set but empty counts as unset.
      {{{"NO_COLOR", ""}}, true, true},
      {{{"TERM", "dumb"}}, false, false},
      {{{"TERM", "dumb"}, {"NO_COLOR", "1"}}, false, false},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& [name, value] : c.env) label += name + "=" + value + " ";
    TempDir dir;
    std::filesystem::copy_file(DATA / "sample.sql", dir.path() / "sample.sql");
    const TerminalResult r = run_tollmark_on_terminal(
        {"-i", "sample.sql", "-o", "r.json"},
        {.cwd = dir.path(), .env = c.env, .stdout_on_terminal = false, .stderr_on_terminal = true});
    EXPECT_EQ(r.status, 0) << label;
    const std::string head = "Parsing SQL file: sample.sql\n";
    if (!c.bar) {
      // The message lines alone, as on a pipe: not one escape sequence.
      EXPECT_EQ(r.terminal, head + tail) << label;
      continue;
    }
    EXPECT_EQ(last_drawing(r.terminal, head, tail, 80),
              "  [00:00:00] [" + std::string(45, '#') + "] 100% Parsing SQL...")
        << label;
    // Every escape sequence is the redraw's own unless colours are on.
    size_t escapes = 0;
    size_t redraws = 0;
    for (size_t at = r.terminal.find('\x1b'); at != std::string::npos;
         at = r.terminal.find('\x1b', at + 1)) {
      ++escapes;
    }
    for (size_t at = r.terminal.find(REDRAW); at != std::string::npos;
         at = r.terminal.find(REDRAW, at + 1)) {
      ++redraws;
    }
    EXPECT_GT(redraws, 0u) << label;
    EXPECT_EQ(escapes > redraws, c.colours) << label << r.terminal;
  }
}

// The download's bar follows the same conventions.
TEST(Terminal, TheDownloadBarFollowsThem) {
  if (!on_path("python3")) GTEST_SKIP() << "python3 is not installed";
  TempDir root;
  std::filesystem::copy_file(DATA / "sample.zip", root.path() / "world.zip");
  const auto server = LocalServer::start(root.path());
  ASSERT_NE(server, nullptr);
  // Slow enough for the bar to be drawn more than once.
  write_file(root.path() / "release.json", R"({"assets":[{"browser_download_url":")" +
                                               server->url("/slow/20/world.zip") +
                                               R"(","name":"world.zip"}]})");
  const std::string done = "Parsing SQL file: ";
  struct Case {
    std::map<std::string, std::string> env;
    bool escapes;  // any escape sequence at all
    bool colours;
  };
  const Case cases[] = {
      {{}, true, true},
      {{{"NO_COLOR", "1"}}, true, false},
      {{{"TERM", "dumb"}}, false, false},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& [name, value] : c.env) label += name + "=" + value + " ";
    std::map<std::string, std::string> env = c.env;
    env["TOLLMARK_API_BASE"] = server->url("/file/200/release.json");
    TempDir dir;
    const TerminalResult r = run_tollmark_on_terminal(
        {"-o", "r.json"},
        {.cwd = dir.path(), .env = env, .stdout_on_terminal = false, .stderr_on_terminal = true});
    EXPECT_EQ(r.status, 0) << label << r.terminal;
    const std::string download = r.terminal.substr(0, r.terminal.find(done));
    EXPECT_TRUE(download.starts_with("Looking up latest release")) << label << download;
    EXPECT_EQ(download.find('\x1b') != std::string::npos, c.escapes) << label << download;
    // Colours are the only sequences besides the redraw's.
    bool coloured = false;
    for (size_t at = download.find('\x1b'); at != std::string::npos;
         at = download.find('\x1b', at + 1)) {
      coloured |= download.compare(at, REDRAW.size() - 1, REDRAW.substr(1)) != 0;
    }
    EXPECT_EQ(coloured, c.colours) << label << download;
  }
}

}  // namespace
}  // namespace tollmark::test
