// Helpers of the Windows halves of the platform: text between UTF-8 and
// UTF-16, and the handle behind a C runtime descriptor. Included by the
// _windows.cpp sources alone.
#pragma once

// Before windows.h, which would bring the old socket header curl.h cannot
// stand.
#include <winsock2.h>
// After winsock2.h.
#include <windows.h>
// After windows.h, which it needs.
#include <io.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace tollmark {

inline std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

inline std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

inline HANDLE handle_of(int fd) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// Reads and writes are split so that the 32-bit counts of the API suffice.
inline constexpr DWORD MOST_PER_CALL = 1u << 30;

inline DWORD clamp_size(size_t size) {
  return static_cast<DWORD>(std::min<size_t>(size, MOST_PER_CALL));
}

// Errors that only say a pipe's writer is gone or a file has ended.
inline bool is_end_of_input(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF;
}

}  // namespace tollmark
