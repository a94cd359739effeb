/*
 * Runs the Python test server as a child process and provides loopback sockets for connection
 * failures. Both start functions only build an argument list; launch forks, learns the port from
 * the child's first output line and hands the pid to a LocalServer, whose destructor kills and
 * reaps it. The log named at start is what requests() later parses.
 */
#include "support/local_server.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <vector>

namespace tollmark::test {

std::unique_ptr<LocalServer> LocalServer::start(const std::filesystem::path& root,
                                                const std::filesystem::path& tls_dir,
                                                const std::string& cert_san,
                                                const std::filesystem::path& log) {
  std::vector<std::string> args = {"python3", TOLLMARK_TEST_SERVER, "--root", root.string()};
  // cert_san has an effect only together with tls_dir, which also decides the URL scheme below.
  if (!tls_dir.empty()) {
    args.push_back("--tls-dir");
    args.push_back(tls_dir.string());
    args.push_back("--cert-san");
    args.push_back(cert_san);
  }
  if (!log.empty()) {
    args.push_back("--log");
    args.push_back(log.string());
  }
  return launch(args, tls_dir.empty() ? "http" : "https");
}

std::unique_ptr<LocalServer> LocalServer::start_proxy(const std::filesystem::path& log) {
  return launch({"python3", TOLLMARK_TEST_SERVER, "--root", ".", "--proxy", "--log", log.string()},
                "http");
}

std::unique_ptr<LocalServer> LocalServer::launch(std::vector<std::string> args,
                                                 const std::string& scheme) {
  int out[2];
  if (pipe(out) != 0) return nullptr;
  const pid_t pid = fork();
  if (pid < 0) return nullptr;
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    // The pointers refer into args, this function's own copy, which stays alive until exec
    // replaces the process.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // _exit skips the exit handlers and stdio buffers inherited from the test process. Ending the
    // child also closes its pipe end, so the parent sees EOF.
    _exit(127);
  }
  // While the parent held its own write end, a dead child would never produce EOF and the read
  // loop would hang.
  close(out[1]);
  // The server prints its port once it listens; EOF means it failed.
  std::string port;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') port += c;
  close(out[0]);
  if (port.empty()) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return nullptr;
  }
  return std::unique_ptr<LocalServer>(new LocalServer(pid, scheme + "://127.0.0.1:" + port));
}

LocalServer::~LocalServer() {
  // SIGKILL cannot be caught, so the wait that follows ends without the server's cooperation and
  // leaves no zombie.
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

std::string LocalServer::url(const std::string& path) const {
  return base_ + path;
}

std::string LocalServer::port() const {
  // The last colon is the one before the port; an earlier one belongs to the scheme.
  return base_.substr(base_.rfind(':') + 1);
}

// The current directory belongs to the whole process, so relative paths in other threads change
// too. Nested scopes restore correctly because they unwind in reverse.
ScopedCwd::ScopedCwd(const std::filesystem::path& dir) : saved_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
  std::filesystem::current_path(saved_);
}

namespace {

// A TCP socket bound to a free port on 127.0.0.1; returns the port.
int bind_loopback(int fd) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port is still 0 here, which asks the kernel to choose one; getsockname then reads the
  // choice back.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

}  // namespace

int closed_port() {
  // A port the kernel just handed out and that is closed again at once.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int port = bind_loopback(fd);
  close(fd);
  return port;
}

SilentListener::SilentListener() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
  port_ = bind_loopback(fd_);
  listen(fd_, 16);
}

SilentListener::~SilentListener() {
  close(fd_);
}

std::vector<std::pair<std::string, std::string>> requests(const std::filesystem::path& log) {
  std::vector<std::pair<std::string, std::string>> seen;
  std::ifstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // The split is at the first tab. Without one, npos + 1 wraps to 0 and both halves hold the
    // whole line.
    const size_t tab = line.find('\t');
    seen.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  return seen;
}

}  // namespace tollmark::test
