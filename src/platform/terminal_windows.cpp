/*
 * Asks the console API: a handle counts as a terminal when GetConsoleMode accepts it.
 */
#include "platform/terminal.h"
#include "platform/windows_internal.h"

namespace tollmark {

bool is_terminal(int fd) {
  DWORD mode = 0;
  return ::GetConsoleMode(handle_of(fd), &mode) != 0;
}

bool names_terminal(const std::filesystem::path& path) {
  // The console's own names; a console handle says so by its mode.
  const HANDLE handle =
      ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  // The file type alone would not do, since NUL is a character device too.
  const bool terminal = ::GetFileType(handle) == FILE_TYPE_CHAR && ::GetConsoleMode(handle, &mode);
  ::CloseHandle(handle);
  return terminal;
}

std::optional<unsigned> terminal_columns(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(handle_of(fd), &info)) return std::nullopt;
  // Both edges are inclusive, hence the + 1: Left 0 and Right 119 give 120 columns. This measures
  // the visible window, not the screen buffer, which can be wider.
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  if (columns <= 0) return std::nullopt;
  return static_cast<unsigned>(columns);
}

}  // namespace tollmark
