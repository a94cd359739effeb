// Running the built tool as a child process and capturing what it does.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tollmark::test {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
  long max_rss_kb = 0;  // peak resident memory of the child
};

struct ProcessOptions {
  std::filesystem::path cwd;               // empty: the test's own
  std::map<std::string, std::string> env;  // added to the environment
  std::vector<std::string> unset_env;      // removed from it
  bool close_stdout_early = false;         // reader closes stdout at once
  std::vector<int> closed_fds;             // standard streams the child starts without (2>&-)
  std::optional<mode_t> umask;             // the child's file-creation mask
  std::optional<rlim_t> file_size_limit;   // RLIMIT_FSIZE in bytes, as `ulimit -f`
  // Called with the child's pid and all of its stderr so far each time more
  // arrives, e.g. to signal it at a chosen moment.
  std::function<void(pid_t pid, const std::string& err)> on_stderr;
};

// Reads each descriptor of `sources` into its string until every one has
// ended (a read error, such as a terminal's EIO once its last user is gone,
// ends it too) and closes it; `on_read` hears of each read.
void read_until_closed(std::vector<std::pair<int, std::string*>> sources,
                       const std::function<void(int fd)>& on_read = {});

// Runs `program` with `args` (argv[0] is `program`), capturing both streams.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

// Every variable the program or its HTTP client reads: runs of the binary
// start without them, unless a test sets one, so that a caller's proxy or
// token changes no result.
std::vector<std::string> tollmark_environment();

// Runs the tollmark binary under test; with `prefix`, through that command
// (e.g. {"setpriv", "--reuid=65534", ...}), which is looked up on PATH.
ProcessResult run_tollmark_via(const std::vector<std::string>& prefix,
                               const std::vector<std::string>& args,
                               const ProcessOptions& options = {});

// Runs the tollmark binary under test.
ProcessResult run_tollmark(const std::vector<std::string>& args,
                           const ProcessOptions& options = {});

// A fresh empty directory, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Names of the entries directly inside, sorted.
  std::vector<std::string> list() const;

 private:
  std::filesystem::path path_;
};

// Names of the entries directly inside `dir`, sorted.
std::vector<std::string> list_dir(const std::filesystem::path& dir);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// The SHA-256 of a file as sha256sum gives it: 64 lower-case hex digits.
std::string sha256_of(const std::filesystem::path& file);

// Whether `program` is found on PATH.
bool on_path(const std::string& program);

// Where `program` is found on PATH, or an empty path.
std::filesystem::path find_on_path(const std::string& program);

// The shared real world database, or an empty path when it is absent.
std::filesystem::path shared_world_zip();

}  // namespace tollmark::test
