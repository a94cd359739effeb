// The acquisition tests' HTTP(S) server (test_server.py) run as a child
// process on 127.0.0.1, and the process state those tests change.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace tollmark::test {

// A running test_server.py; killed on destruction.
class LocalServer {
 public:
  // Serves the files of `root`; with `tls_dir`, over HTTPS with a fresh CA
  // whose certificate is tls_dir/ca.pem and a server certificate for
  // `cert_san` (an openssl subjectAltName). Null when it could not start.
  // With `log`, each request's path and Authorization header are appended
  // to that file (see test_server.py).
  static std::unique_ptr<LocalServer> start(const std::filesystem::path& root,
                                            const std::filesystem::path& tls_dir = {},
                                            const std::string& cert_san = "IP:127.0.0.1",
                                            const std::filesystem::path& log = {});
  // A plain-HTTP forward proxy that logs each address and its
  // Proxy-Authorization header to `log` (see test_server.py).
  static std::unique_ptr<LocalServer> start_proxy(const std::filesystem::path& log);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // "http://127.0.0.1:PORT" (or https) followed by `path`.
  std::string url(const std::string& path) const;
  // The port it listens on.
  std::string port() const;

 private:
  static std::unique_ptr<LocalServer> launch(std::vector<std::string> args,
                                             const std::string& scheme);
  LocalServer(pid_t pid, std::string base) : pid_(pid), base_(std::move(base)) {}
  pid_t pid_;
  std::string base_;
};

// Each request a server's log holds (see LocalServer::start): its path and
// the header logged ("-": none).
std::vector<std::pair<std::string, std::string>> requests(const std::filesystem::path& log);

// Makes `dir` the current directory for its lifetime.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path saved_;
};

// A port on 127.0.0.1 where nothing listens.
int closed_port();

// A socket on 127.0.0.1 that listens but never accepts: connections complete
// in the kernel's backlog and then hear nothing, not even a TLS greeting.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace tollmark::test
