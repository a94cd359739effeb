// Where the program meets the operating system: files by descriptor, file
// names, terminals, signals, libraries, hashing and backtraces. POSIX systems
// build platform_posix.cpp and staged_file_posix.cpp, Windows the _windows
// pair; no other source includes a system header. Descriptors are ints on
// both (the C runtime's on Windows), and names are UTF-8 inside the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace tollmark {

#ifdef _WIN32
inline constexpr bool WINDOWS = true;
#else
inline constexpr bool WINDOWS = false;
#endif

inline constexpr int STDOUT_FD = 1;
inline constexpr int STDERR_FD = 2;

// --- The process ----------------------------------------------------------

// Run once at start: a closed standard stream is occupied by a read-only
// null device, so that no file takes its place; failed writes to a closed
// pipe or past the file-size limit become errors instead of killing the
// process; on Windows standard output carries bytes untranslated and the
// console shows UTF-8 and colours.
void prepare_process();

// The value of an environment variable, none when unset.
std::optional<std::string> environment_variable(std::string_view name);

#ifdef _WIN32
// The command line as UTF-8, from the UTF-16 that wmain receives.
std::vector<std::string> utf8_arguments(int argc, wchar_t** argv);
// A C runtime descriptor (opened with `flags`, binary) for a handle that
// CreateFileW just returned, or the error of that call; the handle is closed
// when no descriptor can be made.
Result<int> descriptor_of_handle(void* handle, int flags);
#endif

// The symbolized stack of the caller, one frame per line; empty where the
// system offers none.
std::string capture_backtrace();

// "{description} (os error N)" for the system's error code N, and for the
// code of the last failed call.
std::string os_error_text(int code);
Error last_os_error();

// --- Files ----------------------------------------------------------------

void close_fd(int fd);

// Reads up to `size` bytes at the file position (0 at the end); retries
// interrupted reads.
Result<size_t> read_some(int fd, void* buffer, size_t size);
// Reads up to `size` bytes at `offset` without moving the file position.
Result<size_t> read_some_at(int fd, uint64_t offset, void* buffer, size_t size);
// Writes up to `size` bytes (at least one unless the system refuses);
// retries writes interrupted before any transfer.
Result<size_t> write_some(int fd, const void* data, size_t size);
Status seek_to_start(int fd);

// Opens an existing file for reading.
Result<int> open_read(const std::filesystem::path& path);
// Opens `path` for reading when it is not a link, without waiting on a
// FIFO or device; none when it cannot be opened.
std::optional<int> open_read_no_follow(const std::filesystem::path& path);
// Creates or truncates `path` for writing, mode 0666 less the umask.
Result<int> create_truncate(const std::filesystem::path& path);

// What the system says of an open file.
struct FileInfo {
  uint64_t size = 0;
  bool regular = false;  // a regular file, whose size is its length
  // Which file it is: equal for two names or descriptors of one file.
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t links = 1;  // names of the file (hard links)
};

Result<FileInfo> file_info(int fd);
// Of the file at `path`, through links unless `follow` is false; none when
// there is nothing there.
std::optional<FileInfo> file_info(const std::filesystem::path& path, bool follow);

// Whether two infos are of one file.
bool same_file(const FileInfo& a, const FileInfo& b);

// --- Memory ---------------------------------------------------------------

// Memory for a large buffer that is filled whole, released with std::free
// and grown with std::realloc; null when there is none. Where the system has
// transparent huge pages it is laid out for them, so that filling 2 MiB
// costs one page fault instead of 512 (each takes microseconds, and many
// more on some virtual machines).
void* allocate_large_buffer(size_t size);

// --- Names ----------------------------------------------------------------

// A path from UTF-8 text, and back (bytes that are not UTF-8 shown as U+FFFD).
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);
// Whether two normalized paths name the same place: byte for byte on POSIX,
// ignoring case on Windows, as its file systems do.
bool same_path_name(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether `c` separates the components of a path written by a user.
bool is_path_separator(char c);

// --- Terminals ------------------------------------------------------------

bool is_terminal(int fd);
// The width of the terminal on `fd`, none when it is no terminal.
std::optional<unsigned> terminal_columns(int fd);

// --- Libraries loaded when first needed -----------------------------------

// The library `soname` for the rest of the process (on Windows the libraries
// are linked into the program, which stands for every soname).
Result<void*> load_library(const char* soname);
// The function `name` of a library, null when it lacks it.
void* load_symbol(void* library, const char* name);
// Why the last load failed, in the loader's words.
std::string load_error();

// --- SHA-256 --------------------------------------------------------------

// Frees the system's digest state.
struct Sha256StateFree {
  void operator()(void* state) const;
};

// A SHA-256 being computed over bytes fed in order.
struct Sha256 {
  std::unique_ptr<void, Sha256StateFree> state;
};

// Starts a SHA-256; fails when the system's hashing cannot be loaded.
Result<Sha256> sha256_begin();
// Feeds the next bytes.
Status sha256_update(Sha256& hash, std::string_view bytes);
// The digest of everything fed, as 64 lower-case hex digits.
Result<std::string> sha256_finish(Sha256& hash);

}  // namespace tollmark
