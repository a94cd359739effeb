// Windows: descriptors are the C runtime's, wrapping handles that the Win32
// API opens and reads, so that errors carry the system's own codes and texts.
// Before windows.h, which would bring the old socket header curl.h cannot
// stand.
#include <winsock2.h>
// After winsock2.h.
#include <windows.h>
// After windows.h, which they need.
#include <archive.h>
#include <bcrypt.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "util/platform.h"

namespace tollmark {

namespace {

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

HANDLE handle_of(int fd) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// Reads and writes are split so that the 32-bit counts of the API suffice.
constexpr DWORD MOST_PER_CALL = 1u << 30;

DWORD clamp_size(size_t size) {
  return static_cast<DWORD>(std::min<size_t>(size, MOST_PER_CALL));
}

// Errors that only say a pipe's writer is gone or a file has ended.
bool is_end_of_input(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF;
}

}  // namespace

// --- The process ----------------------------------------------------------

namespace {

// The console's settings before the run, put back at exit: the console
// outlives the program and belongs to the shell.
UINT original_code_page = 0;
struct ConsoleMode {
  HANDLE console;
  DWORD mode;
};
ConsoleMode original_modes[2];
int changed_modes = 0;

void restore_console() {
  if (original_code_page != 0) ::SetConsoleOutputCP(original_code_page);
  for (int i = 0; i < changed_modes; ++i) {
    ::SetConsoleMode(original_modes[i].console, original_modes[i].mode);
  }
}

}  // namespace

void prepare_process() {
  // A standard stream the process was started without is taken by NUL,
  // opened for reading only, so that no file the run opens gets its number
  // and a result written to a missing standard output still fails.
  constexpr DWORD STD_HANDLES[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int fd = 0; fd <= 2; ++fd) {
    const HANDLE handle = ::GetStdHandle(STD_HANDLES[fd]);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) continue;
    const int null_fd = ::_open("NUL", _O_RDONLY | _O_BINARY);
    if (null_fd > fd) {
      ::_dup2(null_fd, fd);
      ::_close(null_fd);
    }
  }
  // Bytes go out as written: no CR before every LF.
  ::_setmode(STDOUT_FD, _O_BINARY);
  ::_setmode(STDERR_FD, _O_BINARY);
  // Messages are UTF-8, and the progress bar draws with escape sequences.
  const UINT code_page = ::GetConsoleOutputCP();
  if (code_page != 0 && code_page != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
    original_code_page = code_page;
  }
  for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE console = ::GetStdHandle(which);
    DWORD mode = 0;
    if (!::GetConsoleMode(console, &mode) || (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
      continue;
    }
    if (::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
      original_modes[changed_modes++] = {console, mode};
    }
  }
  if (original_code_page != 0 || changed_modes > 0) std::atexit(restore_console);
}

std::optional<std::string> environment_variable(std::string_view name) {
  const std::wstring wide_name = wide(name);
  const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  value.resize(length);
  return narrow(value);
}

std::vector<std::string> utf8_arguments(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(narrow(argv[i]));
  return arguments;
}

Result<int> descriptor_of_handle(void* handle, int flags) {
  if (handle == INVALID_HANDLE_VALUE) return last_os_error();
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    return Error("too many open files");
  }
  return fd;
}

std::string capture_backtrace() {
  // The static build carries no symbolizer.
  return {};
}

std::string os_error_text(int code) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string description = length > 0 ? narrow(std::wstring_view(text, length)) : "Unknown error";
  if (text != nullptr) ::LocalFree(text);
  while (!description.empty() &&
         (description.back() == '\n' || description.back() == '\r' || description.back() == ' ')) {
    description.pop_back();
  }
  return description + " (os error " + std::to_string(code) + ")";
}

Error last_os_error() {
  return os_error(static_cast<int>(::GetLastError()));
}

// --- Files ----------------------------------------------------------------

void close_fd(int fd) {
  ::_close(fd);
}

Result<size_t> read_some(int fd, void* buffer, size_t size) {
  DWORD n = 0;
  if (!::ReadFile(handle_of(fd), buffer, clamp_size(size), &n, nullptr)) {
    if (is_end_of_input(::GetLastError())) return size_t{0};
    return last_os_error();
  }
  return static_cast<size_t>(n);
}

Result<size_t> read_some_at(int fd, uint64_t offset, void* buffer, size_t size) {
  // Positioned reads on a synchronous handle also move its position; the
  // program never mixes them with reads by position on one descriptor.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  if (!::ReadFile(handle_of(fd), buffer, clamp_size(size), &n, &at)) {
    if (is_end_of_input(::GetLastError())) return size_t{0};
    return last_os_error();
  }
  return static_cast<size_t>(n);
}

Result<size_t> write_some(int fd, const void* data, size_t size) {
  DWORD n = 0;
  if (!::WriteFile(handle_of(fd), data, clamp_size(size), &n, nullptr)) return last_os_error();
  return static_cast<size_t>(n);
}

Status seek_to_start(int fd) {
  if (!::SetFilePointerEx(handle_of(fd), LARGE_INTEGER{}, nullptr, FILE_BEGIN)) {
    return last_os_error();
  }
  return {};
}

namespace {

// Every file is shared for reading, writing and deletion, as POSIX files
// are: the run renames and removes files it holds open.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

Result<int> open_read(const std::filesystem::path& path) {
  return descriptor_of_handle(::CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                              _O_RDONLY);
}

std::optional<int> open_read_no_follow(const std::filesystem::path& path) {
  const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    ::CloseHandle(handle);
    return std::nullopt;
  }
  Result<int> fd = descriptor_of_handle(handle, _O_RDONLY);
  if (!fd) return std::nullopt;
  return *fd;
}

Result<int> create_truncate(const std::filesystem::path& path) {
  return descriptor_of_handle(::CreateFileW(path.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr,
                                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
                              _O_WRONLY);
}

namespace {

Result<FileInfo> info_of(HANDLE handle) {
  FileInfo info;
  if (::GetFileType(handle) != FILE_TYPE_DISK) return info;  // pipes, consoles, NUL
  BY_HANDLE_FILE_INFORMATION data{};
  if (!::GetFileInformationByHandle(handle, &data)) return last_os_error();
  info.size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  info.regular = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  info.device = data.dwVolumeSerialNumber;
  info.inode = (uint64_t{data.nFileIndexHigh} << 32) | data.nFileIndexLow;
  info.links = data.nNumberOfLinks;
  return info;
}

}  // namespace

Result<FileInfo> file_info(int fd) {
  return info_of(handle_of(fd));
}

std::optional<FileInfo> file_info(const std::filesystem::path& path, bool follow) {
  // No access beyond the attributes; directories open only with the
  // backup flag.
  const HANDLE handle = ::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  Result<FileInfo> info = info_of(handle);
  ::CloseHandle(handle);
  if (!info) return std::nullopt;
  return *info;
}

bool same_file(const FileInfo& a, const FileInfo& b) {
  // Wine reports volume 0 for a handle whose file was renamed while open
  // (as every staged file is): the file index alone decides then.
  return a.inode == b.inode && (a.device == b.device || a.device == 0 || b.device == 0);
}

// --- Memory ---------------------------------------------------------------

void* allocate_large_buffer(size_t size) {
  // Large pages need a privilege that users do not have.
  return std::malloc(size);
}

// --- Names ----------------------------------------------------------------

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(wide(text));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  return narrow(path.native());
}

bool same_path_name(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::wstring& x = a.native();
  const std::wstring& y = b.native();
  return ::CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(),
                                static_cast<int>(y.size()), TRUE) == CSTR_EQUAL;
}

bool is_path_separator(char c) {
  return c == '/' || c == '\\';
}

// --- Terminals ------------------------------------------------------------

bool is_terminal(int fd) {
  DWORD mode = 0;
  return ::GetConsoleMode(handle_of(fd), &mode) != 0;
}

std::optional<unsigned> terminal_columns(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(handle_of(fd), &info)) return std::nullopt;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  if (columns <= 0) return std::nullopt;
  return static_cast<unsigned>(columns);
}

// --- Libraries ------------------------------------------------------------

namespace {

// The libraries are linked into the program: the functions the program
// looks up, by name.
const std::pair<const char*, void*> LINKED_FUNCTIONS[] = {
    {"curl_easy_init", reinterpret_cast<void*>(&curl_easy_init)},
    {"curl_easy_setopt", reinterpret_cast<void*>(&curl_easy_setopt)},
    {"curl_easy_perform", reinterpret_cast<void*>(&curl_easy_perform)},
    {"curl_easy_cleanup", reinterpret_cast<void*>(&curl_easy_cleanup)},
    {"curl_easy_strerror", reinterpret_cast<void*>(&curl_easy_strerror)},
    {"curl_slist_append", reinterpret_cast<void*>(&curl_slist_append)},
    {"curl_slist_free_all", reinterpret_cast<void*>(&curl_slist_free_all)},
    {"archive_read_new", reinterpret_cast<void*>(&archive_read_new)},
    {"archive_read_free", reinterpret_cast<void*>(&archive_read_free)},
    {"archive_read_support_format_zip_streamable",
     reinterpret_cast<void*>(&archive_read_support_format_zip_streamable)},
    {"archive_read_open", reinterpret_cast<void*>(&archive_read_open)},
    {"archive_read_next_header", reinterpret_cast<void*>(&archive_read_next_header)},
    {"archive_read_data_block", reinterpret_cast<void*>(&archive_read_data_block)},
    {"archive_error_string", reinterpret_cast<void*>(&archive_error_string)},
    {"archive_set_error", reinterpret_cast<void*>(&archive_set_error)},
};

const char* last_missing_symbol = nullptr;

}  // namespace

Result<void*> load_library(const char*) {
  return static_cast<void*>(::GetModuleHandleW(nullptr));
}

void* load_symbol(void*, const char* name) {
  for (const auto& [linked, function] : LINKED_FUNCTIONS) {
    if (std::strcmp(linked, name) == 0) return function;
  }
  last_missing_symbol = name;
  return nullptr;
}

std::string load_error() {
  return last_missing_symbol == nullptr ? std::string()
                                        : std::string("undefined symbol: ") + last_missing_symbol;
}

// --- SHA-256 --------------------------------------------------------------

namespace {

Error hash_error(std::string reason) {
  return Error("error computing SHA-256", {std::move(reason)});
}

// The system's SHA-256 provider, opened once.
BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (::BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
      return BCRYPT_ALG_HANDLE{nullptr};
    }
    return opened;
  }();
  return provider;
}

}  // namespace

void Sha256StateFree::operator()(void* state) const {
  ::BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state));
}

Result<Sha256> sha256_begin() {
  const BCRYPT_ALG_HANDLE provider = sha256_provider();
  if (provider == nullptr) return hash_error("the system offers no SHA-256");
  BCRYPT_HASH_HANDLE state = nullptr;
  if (::BCryptCreateHash(provider, &state, nullptr, 0, nullptr, 0, 0) != 0) {
    return hash_error("the system could not start a digest");
  }
  return Sha256{std::unique_ptr<void, Sha256StateFree>(state)};
}

Status sha256_update(Sha256& hash, std::string_view bytes) {
  while (!bytes.empty()) {
    const ULONG size = static_cast<ULONG>(std::min<size_t>(bytes.size(), MOST_PER_CALL));
    if (::BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(hash.state.get()),
                         reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), size, 0) != 0) {
      return hash_error("the system could not digest the data");
    }
    bytes.remove_prefix(size);
  }
  return {};
}

Result<std::string> sha256_finish(Sha256& hash) {
  unsigned char digest[32];
  if (::BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(hash.state.get()), digest, sizeof digest,
                         0) != 0) {
    return hash_error("the system could not finish the digest");
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : digest) {
    text += HEX[byte >> 4];
    text += HEX[byte & 0x0F];
  }
  return text;
}

}  // namespace tollmark
