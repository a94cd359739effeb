#include "dump/lines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/fd.h"
#include "support/process.h"

namespace tollmark {
namespace {

using test::TempDir;
using test::write_file;

std::vector<std::string> split(const std::string& bytes, size_t block) {
  TempDir dir;
  write_file(dir.path() / "f", bytes);
  const UniqueFd fd_owner(::open((dir.path() / "f").c_str(), O_RDONLY));
  const int fd = fd_owner.get();
  LineReader reader(fd, {}, block);
  std::vector<std::string> lines;
  std::string_view line;
  while (true) {
    Result<bool> more = reader.next(line);
    EXPECT_TRUE(more.ok());
    if (!more || !*more) break;
    lines.emplace_back(line);
  }
  return lines;
}

TEST(LineReader, SplitsLikeTheDumpIsWritten) {
  using Lines = std::vector<std::string>;
  const std::pair<std::string, Lines> cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\r\nb\n", {"a", "b"}},
      {"a\r\r\n", {"a\r"}},
      {"last\r", {"last\r"}},
      {"x\ny", {"x", "y"}},
      {"\r\n\r\n", {"", ""}},
      {"one\rtwo\n", {"one\rtwo"}},
  };
  for (const auto& [bytes, expected] : cases) {
    for (const size_t block : {size_t{1}, size_t{3}, READ_BLOCK}) {
      EXPECT_EQ(split(bytes, block), expected)
          << ::testing::PrintToString(bytes) << " block " << block;
    }
  }
  // Lines longer than the block grow the buffer.
  const std::string long_line(700000, 'q');
  EXPECT_EQ(split(long_line + "\r\n" + long_line, 4096), (Lines{long_line, long_line}));
}

// What the reader says of a line's bytes from the search for its end: whether
// they are ASCII, and a bound on its back-quotes. Lines with a byte above 0x7F
// or a back-quote at either side of 64-byte steps and of line feeds, in
// blocks that split them anywhere.
TEST(LineReader, TellsWhatTheSearchForALinesEndSaw) {
  const std::string plain(150, 'a');
  std::vector<std::string> inputs;
  for (const size_t at :
       {size_t{0}, size_t{31}, size_t{63}, size_t{64}, size_t{127}, size_t{149}}) {
    for (const char mark : {'\xC3', '`'}) {
      std::string line = plain;
      line[at] = mark;
      inputs.push_back(plain + "\n" + line + "\n" + plain + "\n" + line);
      inputs.push_back(line.substr(0, at + 1) + "\n" + plain);
    }
  }
#if defined(__x86_64__)
  const bool searched_with_avx2 = __builtin_cpu_supports("avx2");
#else
  const bool searched_with_avx2 = false;
#endif
  for (const std::string& bytes : inputs) {
    for (const size_t block : {size_t{1}, size_t{3}, size_t{64}, size_t{100}, READ_BLOCK}) {
      TempDir dir;
      write_file(dir.path() / "f", bytes);
      const UniqueFd fd(::open((dir.path() / "f").c_str(), O_RDONLY));
      LineReader reader(fd.get(), {}, block);
      std::string_view line;
      while (true) {
        Result<bool> more = reader.next(line);
        ASSERT_TRUE(more.ok());
        if (!*more) break;
        const bool ascii = line.find('\xC3') == std::string_view::npos;
        EXPECT_EQ(reader.last_line_ascii(), ascii && searched_with_avx2)
            << "block " << block << " line of " << line.size();
        // Every back-quote before the bound, which is no further than the
        // end of the 64 bytes that hold the last one.
        const size_t last = line.rfind('`');
        const size_t bound = reader.last_line_quotes_end();
        EXPECT_LE(bound, line.size());
        if (last != std::string_view::npos) {
          EXPECT_GT(bound, last) << "block " << block;
        }
        if (searched_with_avx2) {
          EXPECT_LE(bound, last == std::string_view::npos ? 0 : last + 64) << "block " << block;
        }
      }
    }
  }
}

// The lines of `fd` until the first error, which `error` receives.
std::vector<std::string> read_until_error(LineReader& reader, std::string& error) {
  std::vector<std::string> lines;
  std::string_view line;
  while (true) {
    Result<bool> more = reader.next(line);
    if (!more) {
      error = more.error().message;
      return lines;
    }
    if (!*more) return lines;
    lines.emplace_back(line);
  }
}

extern "C" void on_alarm(int) {}

TEST(LineReader, ReadsInterruptedBySignalsAreRetried) {
  // A timer signal without SA_RESTART interrupts every read that waits.
  struct sigaction action = {};
  action.sa_handler = on_alarm;
  struct sigaction previous = {};
  ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
  const itimerval every_5ms{{0, 5000}, {0, 5000}};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &every_5ms, nullptr), 0);

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  // The lines arrive late, so the reader waits (and is interrupted) first.
  std::thread writer([fd = write_end.release()] {
    // Only the reading thread takes the signal.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (void)write_all(fd, "first\nsecond\n");
    ::close(fd);
  });
  LineReader reader(read_end.get(), {}, 4);
  std::string error;
  const std::vector<std::string> lines = read_until_error(reader, error);
  writer.join();
  const itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(error, "");
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second"}));
}

TEST(LineReader, LinesUpToTheLimit) {
  struct Case {
    std::string bytes;
    uint64_t max_line;
    size_t lines_read;  // before the error, if any
    bool fails;
  };
  const std::string ten(10, 'x');
  const Case cases[] = {
      {ten + "\n" + ten, 10, 2, false},
      // The limit counts the bytes before the line feed, a CR among them.
      {ten + "\r\n", 10, 0, true},
      {ten + "x\nshort\n", 10, 0, true},
      {"short\n" + ten + "x", 10, 1, true},
      {std::string(5000, 'y'), 4999, 0, true},
      {std::string(5000, 'y'), 5000, 1, false},
  };
  for (const Case& c : cases) {
    for (const size_t block : {size_t{1}, size_t{7}, size_t{4096}}) {
      TempDir dir;
      write_file(dir.path() / "f", c.bytes);
      const UniqueFd fd_owner(::open((dir.path() / "f").c_str(), O_RDONLY));
      const int fd = fd_owner.get();
      LineReader reader(fd, {.max_line = c.max_line, .limit_name = "TOLLMARK_MAX_LINE"}, block);
      std::string error;
      EXPECT_EQ(read_until_error(reader, error).size(), c.lines_read) << c.max_line;
      EXPECT_EQ(error, c.fails ? "a line is longer than the limit of " +
                                     std::to_string(c.max_line) + " bytes (TOLLMARK_MAX_LINE)"
                               : "")
          << c.max_line << " block " << block;
    }
  }
}

TEST(LineReader, AFileThatShrinksOrGrowsWhileReadFails) {
  const std::string text = [] {
    std::string t;
    for (int i = 0; i < 1000; ++i) t += "line " + std::to_string(i) + "\n";
    return t;
  }();
  const std::string changed = "the file changed size while it was read (it had " +
                              std::to_string(text.size()) + " bytes when opened)";
  for (const bool shrink : {true, false}) {
    TempDir dir;
    write_file(dir.path() / "f", text);
    const UniqueFd fd_owner(::open((dir.path() / "f").c_str(), O_RDWR));
    const int fd = fd_owner.get();
    LineReader reader(fd, {.expected_size = text.size()}, 64);
    std::string_view line;
    ASSERT_TRUE(reader.next(line).ok());
    if (shrink) {
      ASSERT_EQ(::ftruncate(fd, 1000), 0);
    } else {
      ASSERT_EQ(::pwrite(fd, "more\n", 5, static_cast<off_t>(text.size())), 5);
    }
    std::string error;
    read_until_error(reader, error);
    EXPECT_EQ(error, changed) << (shrink ? "shrunk" : "grown");
  }
}

}  // namespace
}  // namespace tollmark
