/*
 * Runs programs for the tests and captures their output, with helpers for temporary folders, files
 * and PATH lookup. run_process is the core: it forks, applies the options in the child, drains
 * both pipes through read_until_closed and then reaps the child. The run_tollmark functions add an
 * environment cleared of the caller's settings before calling it.
 */
#include "support/process.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/environment.h"

namespace tollmark::test {

// Takes over the descriptors, closing each at its EOF or read error. fds and sources are parallel
// arrays, so an entry must leave both at the same index.
void read_until_closed(std::vector<std::pair<int, std::string*>> sources,
                       const std::function<void(int fd)>& on_read) {
  std::vector<pollfd> fds;
  for (const auto& [fd, sink] : sources) fds.push_back({fd, POLLIN, 0});
  char buf[65536];
  while (!fds.empty()) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The index does not advance after an erase, because the next entry has moved into its place.
    for (size_t i = 0; i < fds.size();) {
      // poll also reports hang-ups and errors, which were not asked for; they go on to read, which
      // then returns the end or the error.
      if (fds[i].revents == 0) {
        ++i;
        continue;
      }
      // One read per ready descriptor and round keeps both streams moving, so a child filling one
      // pipe is not stuck behind the other.
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sources[i].second->append(buf, static_cast<size_t>(n));
        if (on_read) on_read(fds[i].fd);
        ++i;
      } else if (n < 0 && errno == EINTR) {
        ++i;
      } else {
        close(fds[i].fd);
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
        sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  // Closed before the fork so that no process holds a read end; the child's writes to stdout then
  // fail with a broken pipe.
  if (options.close_stdout_early) close(out_pipe[0]);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    // Only the standard streams stay: a program that leaves a daemon behind
    // (mount.exfat-fuse) must not hold the pipes open past its own end.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (!options.close_stdout_early) close(out_pipe[0]);
    close(err_pipe[0]);
    // The folder changes before exec, so a relative program path is resolved from the new one.
    // Status 126 means this setup failed and 127 that exec did.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    for (const auto& [key, value] : options.env) setenv(key.c_str(), value.c_str(), 1);
    // Unsetting comes after setting, so a name in both lists ends up unset.
    for (const auto& key : options.unset_env) unsetenv(key.c_str());
    if (options.umask) ::umask(*options.umask);
    // Runs after the dup2 calls, so the list can name the standard streams themselves.
    for (const int fd : options.closed_fds) close(fd);
    if (options.file_size_limit) {
      // Soft and hard limits are equal, so an unprivileged program cannot raise its own; the limit
      // survives exec.
      const rlimit limit{*options.file_size_limit, *options.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    std::vector<char*> argv;
    std::vector<std::string> copies(args);
    copies.insert(copies.begin(), program);
    for (auto& s : copies) argv.push_back(s.data());
    argv.push_back(nullptr);
    // execv does not search PATH, so callers resolve bare names with find_on_path first.
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent's write ends must go, or the pipes would never reach EOF and the read below would
  // not finish.
  close(out_pipe[1]);
  close(err_pipe[1]);

  ProcessResult result;
  std::vector<std::pair<int, std::string*>> sources;
  if (!options.close_stdout_early) sources.emplace_back(out_pipe[0], &result.out);
  sources.emplace_back(err_pipe[0], &result.err);
  read_until_closed(sources, [&](int fd) {
    // The callback gets all of stderr so far, not just the new piece, while the child may still be
    // running.
    if (fd == err_pipe[0] && options.on_stderr) options.on_stderr(pid, result.err);
  });
  int wstatus = 0;
  rusage usage{};
  // Waiting comes after draining: a child blocked on a full pipe would never exit. wait4 is used
  // because it also returns the child's resource usage.
  wait4(pid, &wstatus, 0, &usage);
  result.max_rss_kb = usage.ru_maxrss;
  // Death by a signal is reported the way shells do it: SIGKILL (9) gives 137.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

namespace {

// Tests see the defaults of every setting unless they ask.
ProcessOptions with_default_env(ProcessOptions options) {
  for (const std::string& name : tollmark_environment()) {
    // Names the caller set are skipped, since run_process would otherwise unset them again.
    if (!options.env.count(name)) options.unset_env.push_back(name);
  }
  return options;
}

}  // namespace

namespace {

// In-process tests build HTTP clients too: the caller's proxies and tokens
// reach none of them either.
[[maybe_unused]] const bool CALLERS_SETTINGS_CLEARED = [] {
  // This runs during static initialization and changes the test process itself, so children
  // started by plain run_process inherit the cleared environment too.
  for (const std::string& name : tollmark_environment()) unsetenv(name.c_str());
  return true;
}();

}  // namespace

std::vector<std::string> tollmark_environment() {
  std::vector<std::string> names(std::begin(ENVIRONMENT), std::end(ENVIRONMENT));
  names.insert(names.end(), std::begin(PROXY_ENV), std::end(PROXY_ENV));
  names.insert(names.end(), {"no_proxy", "NO_PROXY"});
  return names;
}

ProcessResult run_tollmark(const std::vector<std::string>& args, const ProcessOptions& options) {
  return run_process(TOLLMARK_BIN, args, with_default_env(options));
}

ProcessResult run_tollmark_via(const std::vector<std::string>& prefix,
                               const std::vector<std::string>& args,
                               const ProcessOptions& options) {
  // at(0) throws on an empty prefix, before the iterator arithmetic below. A first word not found
  // on PATH, such as an absolute path, is used as given.
  const std::filesystem::path found = find_on_path(prefix.at(0));
  const std::string program = found.empty() ? prefix[0] : found.string();
  std::vector<std::string> all(prefix.begin() + 1, prefix.end());
  all.push_back(TOLLMARK_BIN);
  all.insert(all.end(), args.begin(), args.end());
  return run_process(program, all, with_default_env(options));
}

std::string sha256_of(const std::filesystem::path& file) {
  // sha256sum prints the 64 hex digits first, then the file name. If it prints nothing, the result
  // is empty.
  return run_process("/usr/bin/sha256sum", {file.string()}).out.substr(0, 64);
}

bool on_path(const std::string& program) {
  return !find_on_path(program).empty();
}

std::filesystem::path find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // Empty PATH entries are skipped here, although shells read them as the current directory.
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) {
      return dir + "/" + program;
    }
  }
  return {};
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tollmark-test-XXXXXX").string();
  // mkdtemp overwrites the X characters in this buffer with the name it created, so the string
  // must be writable.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::list() const {
  return list_dir(path_);
}

std::vector<std::string> list_dir(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order; sorting lets tests compare against fixed lists.
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // The stream closes on return, so the bytes have left its buffer before a caller reads the file
  // or starts a program on it.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path shared_world_zip() {
  const std::filesystem::path zip =
      std::filesystem::path(TOLLMARK_SHARED_DATA) / "ace-world-16py.sql.zip";
  // An empty path tells the caller that the shared data is absent.
  return std::filesystem::exists(zip) ? zip : std::filesystem::path();
}

}  // namespace tollmark::test
