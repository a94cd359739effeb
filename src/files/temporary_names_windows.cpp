// Windows: the temporary names alive are listed in fixed slots that the
// console control handler removes before the default handler ends the
// process.
#include <windows.h>

#include <cwchar>

#include "files/temporary_names.h"

namespace tollmark {

namespace {

// Hidden names alive at once: at most one file is staged at a time.
constexpr int SLOTS = 4;
constexpr size_t SLOT_CHARS = 32768;  // the longest path the API takes

// Names the console control handler removes; a slot is filled before it is
// marked used.
wchar_t slot_paths[SLOTS][SLOT_CHARS];
volatile LONG slot_used[SLOTS];

// Ctrl-C, Ctrl-Break, closing the console: remove the hidden names, then let
// the default handler end the process.
BOOL WINAPI remove_hidden(DWORD) {
  for (int i = 0; i < SLOTS; ++i) {
    if (slot_used[i]) ::DeleteFileW(slot_paths[i]);
  }
  return FALSE;
}

}  // namespace

int register_temporary_name(const std::filesystem::path& path, int /*dir_fd*/) {
  const std::wstring& text = path.native();
  if (text.size() >= SLOT_CHARS) return -1;  // left to the failure paths alone
  static const bool installed = ::SetConsoleCtrlHandler(remove_hidden, TRUE) != 0;
  (void)installed;
  for (int i = 0; i < SLOTS; ++i) {
    if (slot_used[i]) continue;
    std::wmemcpy(slot_paths[i], text.c_str(), text.size() + 1);
    slot_used[i] = 1;
    return i;
  }
  return -1;
}

void unregister_temporary_name(int slot) {
  if (slot >= 0) slot_used[slot] = 0;
}

void remove_temporary_name(const std::filesystem::path& path, int /*dir_fd*/, int slot) {
  ::DeleteFileW(path.c_str());
  unregister_temporary_name(slot);
}

}  // namespace tollmark
