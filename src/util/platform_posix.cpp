#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/stacktrace.hpp>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "util/library.h"
#include "util/platform.h"
#include "util/utf8.h"

namespace tollmark {

// --- The process ----------------------------------------------------------

void prepare_process() {
  // A closed standard stream is taken by /dev/null, opened for reading only,
  // so that no file the run opens gets its number (messages or the JSON
  // would land in that file) and a result written to a closed standard
  // output still fails. Taken in order, each gets the lowest free number.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd > fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    }
  }
  // A reader that closes stdout early makes writes fail with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);
  // A write past the file-size limit then fails with EFBIG and is reported.
  std::signal(SIGXFSZ, SIG_IGN);
}

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string capture_backtrace() {
  std::ostringstream trace;
  trace << boost::stacktrace::stacktrace();
  return trace.str();
}

std::string os_error_text(int code) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* description = strerror_r(code, buf, sizeof buf);
  return std::string(description) + " (os error " + std::to_string(code) + ")";
}

Error last_os_error() {
  return os_error(errno);
}

// --- Files ----------------------------------------------------------------

void close_fd(int fd) {
  ::close(fd);
}

Result<size_t> read_some(int fd, void* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return os_error(errno);
  }
}

Result<size_t> read_some_at(int fd, uint64_t offset, void* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return os_error(errno);
  }
}

Result<size_t> write_some(int fd, const void* data, size_t size) {
  for (;;) {
    const ssize_t n = ::write(fd, data, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return os_error(errno);
  }
}

Status seek_to_start(int fd) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return os_error(errno);
  return {};
}

Result<int> open_read(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  return fd;
}

std::optional<int> open_read_no_follow(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return fd;
}

Result<int> create_truncate(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return os_error(errno);
  return fd;
}

namespace {

FileInfo info_of(const struct stat& st) {
  return FileInfo{static_cast<uint64_t>(st.st_size), S_ISREG(st.st_mode),
                  static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                  static_cast<uint64_t>(st.st_nlink)};
}

}  // namespace

Result<FileInfo> file_info(int fd) {
  struct stat st = {};
  if (::fstat(fd, &st) != 0) return os_error(errno);
  return info_of(st);
}

std::optional<FileInfo> file_info(const std::filesystem::path& path, bool follow) {
  struct stat st = {};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
  return info_of(st);
}

bool same_file(const FileInfo& a, const FileInfo& b) {
  return a.device == b.device && a.inode == b.inode;
}

// --- Memory ---------------------------------------------------------------

void* allocate_large_buffer(size_t size) {
  constexpr size_t HUGE_PAGE = 2 * 1024 * 1024;
  if (size < HUGE_PAGE) return std::malloc(size);
  void* memory = nullptr;
  if (posix_memalign(&memory, HUGE_PAGE, size) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
  // Advice only: without huge pages the buffer is simply made of small ones.
  (void)madvise(memory, size / HUGE_PAGE * HUGE_PAGE, MADV_HUGEPAGE);
#endif
  return memory;
}

// --- Names ----------------------------------------------------------------

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  return utf8_lossy(path.native());
}

bool same_path_name(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a == b;
}

bool is_path_separator(char c) {
  return c == '/';
}

// --- Terminals ------------------------------------------------------------

bool is_terminal(int fd) {
  return ::isatty(fd) == 1;
}

std::optional<unsigned> terminal_columns(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return std::nullopt;
}

// --- Libraries loaded when first needed -----------------------------------

Result<void*> load_library(const char* soname) {
  void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return Error(::dlerror());
  return library;
}

void* load_symbol(void* library, const char* name) {
  return ::dlsym(library, name);
}

std::string load_error() {
  const char* text = ::dlerror();
  return text == nullptr ? std::string() : std::string(text);
}

// --- SHA-256 --------------------------------------------------------------

namespace {

// OpenSSL 3's libcrypto, as the headers describe it. It is loaded only when
// a download is to be verified, like libcurl (see util/library.h): linked,
// it would be mapped and relocated at every start.
constexpr const char* CRYPTO_LIBRARY = "libcrypto.so.3";

struct CryptoApi {
  decltype(EVP_MD_CTX_new)* ctx_new = nullptr;
  decltype(EVP_MD_CTX_free)* ctx_free = nullptr;
  decltype(EVP_sha256)* sha256 = nullptr;
  decltype(EVP_DigestInit_ex)* init = nullptr;
  decltype(EVP_DigestUpdate)* update = nullptr;
  decltype(EVP_DigestFinal_ex)* final = nullptr;
};

Result<const CryptoApi*> load_crypto() {
  static const Result<CryptoApi> api = load_api<CryptoApi>(
      CRYPTO_LIBRARY, std::pair{&CryptoApi::ctx_new, "EVP_MD_CTX_new"},
      std::pair{&CryptoApi::ctx_free, "EVP_MD_CTX_free"},
      std::pair{&CryptoApi::sha256, "EVP_sha256"}, std::pair{&CryptoApi::init, "EVP_DigestInit_ex"},
      std::pair{&CryptoApi::update, "EVP_DigestUpdate"},
      std::pair{&CryptoApi::final, "EVP_DigestFinal_ex"});
  if (!api.ok()) return api.error();
  return &api.value();
}

Error hash_error(std::string reason) {
  return Error("error computing SHA-256", {std::move(reason)});
}

EVP_MD_CTX* context_of(Sha256& hash) {
  return static_cast<EVP_MD_CTX*>(hash.state.get());
}

}  // namespace

void Sha256StateFree::operator()(void* state) const {
  // A state exists only once the library has loaded.
  (*load_crypto())->ctx_free(static_cast<EVP_MD_CTX*>(state));
}

Result<Sha256> sha256_begin() {
  Result<const CryptoApi*> api = load_crypto();
  if (!api) return hash_error("failed to load libcrypto: " + api.error().message);
  Sha256 hash{std::unique_ptr<void, Sha256StateFree>((*api)->ctx_new())};
  if (hash.state == nullptr || (*api)->init(context_of(hash), (*api)->sha256(), nullptr) != 1) {
    return hash_error("libcrypto could not start a digest");
  }
  return hash;
}

Status sha256_update(Sha256& hash, std::string_view bytes) {
  if ((*load_crypto())->update(context_of(hash), bytes.data(), bytes.size()) != 1) {
    return hash_error("libcrypto could not digest the data");
  }
  return {};
}

Result<std::string> sha256_finish(Sha256& hash) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if ((*load_crypto())->final(context_of(hash), digest, &length) != 1) {
    return hash_error("libcrypto could not finish the digest");
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += HEX[digest[i] >> 4];
    text += HEX[digest[i] & 0x0F];
  }
  return text;
}

}  // namespace tollmark
