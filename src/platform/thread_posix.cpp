#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <system_error>

#include "platform/thread.h"

namespace tollmark {

std::optional<std::thread> start_quiet_thread(std::function<void()> work) {
  // A new thread starts with the mask of the one that makes it. Faults of
  // its own still reach it, for the crash report.
  sigset_t quiet;
  sigset_t previous;
  sigfillset(&quiet);
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) {
    sigdelset(&quiet, fault);
  }
  ::pthread_sigmask(SIG_BLOCK, &quiet, &previous);
  std::optional<std::thread> started;
  try {
    started.emplace(std::move(work));
  } catch (const std::system_error&) {
    started.reset();
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started;
}

unsigned available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

}  // namespace tollmark
