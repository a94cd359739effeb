#include <pthread.h>
#include <signal.h>

#include <system_error>

#include "platform/thread.h"

namespace tollmark {

std::optional<std::thread> start_quiet_thread(std::function<void()> work) {
  // A new thread starts with the mask of the one that makes it.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &previous);
  std::optional<std::thread> started;
  try {
    started.emplace(std::move(work));
  } catch (const std::system_error&) {
    started.reset();
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started;
}

}  // namespace tollmark
