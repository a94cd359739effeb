#include <fcntl.h>

#include <cstdlib>

#include "platform/process.h"
#include "platform/windows_internal.h"

namespace tollmark {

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

}  // namespace tollmark
