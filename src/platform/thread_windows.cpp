#include <system_error>

#include "platform/thread.h"

namespace tollmark {

std::optional<std::thread> start_quiet_thread(std::function<void()> work) {
  // Windows delivers a console's interrupt on a thread of its own: no mask.
  try {
    return std::thread(std::move(work));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace tollmark
