/*
 * Turns Win32 error codes into the program's errors, with the system's description and the number.
 */
#include "platform/os_error.h"
#include "platform/windows_internal.h"

namespace tollmark {

std::string os_error_text(int code) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string description = length > 0 ? narrow(std::wstring_view(text, length)) : "Unknown error";
  // FormatMessageW allocated this buffer itself, so it must go back through LocalFree; the
  // description is already a copy.
  if (text != nullptr) ::LocalFree(text);
  // System messages end in a line break, which would split the text: "Access is denied.\r\n" for
  // code 5 becomes "Access is denied. (os error 5)".
  while (!description.empty() &&
         (description.back() == '\n' || description.back() == '\r' || description.back() == ' ')) {
    description.pop_back();
  }
  return description + " (os error " + std::to_string(code) + ")";
}

Error os_error(int code) {
  return Error(os_error_text(code));
}

Error last_os_error() {
  return os_error(static_cast<int>(::GetLastError()));
}

}  // namespace tollmark
