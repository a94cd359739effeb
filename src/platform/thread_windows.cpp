#include <bit>
#include <system_error>

#include "platform/thread.h"
#include "platform/windows_internal.h"

namespace tollmark {

std::optional<std::thread> start_quiet_thread(std::function<void()> work) {
  // Windows delivers a console's interrupt on a thread of its own: no mask.
  try {
    return std::thread(std::move(work));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

unsigned available_processors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
  return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
}

}  // namespace tollmark
