// POSIX: the temporary names alive are listed in fixed slots that a signal
// handler can read without allocating; every signal that would end the
// process and can be caught removes them, then ends it as it would have.
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

#include "files/cleanup_signals_posix.h"
#include "files/temporary_names.h"

namespace tollmark {

namespace {

// Hidden names alive at once: at most one file is staged at a time, plus the
// moment a committed unnamed file spends under its hidden name, plus the
// intermediate files kept unnamed until the run decides.
constexpr int SLOTS = 8;

// Every signal whose default action ends the process and that can be caught,
// besides the real-time ones; SIGPIPE and SIGXFSZ are ignored instead (see
// prepare_process).
constexpr int CLEANUP_SIGNALS[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV,
    SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGPWR,  SIGSYS};

// Names the signal handler removes; a slot is filled before it is marked used.
struct Slot {
  int dir_fd;
  char path[PATH_MAX];
};
Slot slots[SLOTS];
volatile sig_atomic_t slot_used[SLOTS];

sigset_t cleanup_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : CLEANUP_SIGNALS) sigaddset(&set, signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    sigaddset(&set, signal_number);
  }
  return set;
}

extern "C" void remove_hidden_and_reraise(int signal_number) {
  for (int i = 0; i < SLOTS; ++i) {
    if (!slot_used[i]) continue;
    std::atomic_signal_fence(std::memory_order_acquire);
    ::unlinkat(slots[i].dir_fd, slots[i].path, 0);
  }
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  // Delivered once the handler returns, now with the default action.
  ::raise(signal_number);
}

void install_cleanup_handlers() {
  static const bool installed = [] {
    const sigset_t set = cleanup_signal_set();
    struct sigaction action = {};
    action.sa_handler = remove_hidden_and_reraise;
    action.sa_mask = set;  // one clean-up at a time
    // Each handler goes in with the action it replaces read back in the same
    // call, and that action is put back where it was not the default; held
    // back meanwhile, a signal the caller ignores never meets our handler.
    const CleanupSignalsBlocked blocked;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      if (sigismember(&set, signal_number) != 1) continue;
      struct sigaction previous = {};
      if (::sigaction(signal_number, &action, &previous) != 0) continue;
      // A signal the caller chose to ignore stays ignored, and a handler
      // already there (a sanitizer's) stays in charge.
      if (previous.sa_handler != SIG_DFL || (previous.sa_flags & SA_SIGINFO) != 0) {
        ::sigaction(signal_number, &previous, nullptr);
      }
    }
    return true;
  }();
  (void)installed;
}

int at_dir(int dir_fd) {
  return dir_fd < 0 ? AT_FDCWD : dir_fd;
}

}  // namespace

CleanupSignalsBlocked::CleanupSignalsBlocked() {
  const sigset_t set = cleanup_signal_set();
  ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

CleanupSignalsBlocked::~CleanupSignalsBlocked() {
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

int register_temporary_name(const std::filesystem::path& path, int dir_fd) {
  const std::string& text = path.native();
  if (text.size() >= PATH_MAX) return -1;  // left to the failure paths alone
  install_cleanup_handlers();
  for (int i = 0; i < SLOTS; ++i) {
    if (slot_used[i]) continue;
    slots[i].dir_fd = at_dir(dir_fd);
    std::memcpy(slots[i].path, text.c_str(), text.size() + 1);
    // The handler must never see the mark before the name.
    std::atomic_signal_fence(std::memory_order_release);
    slot_used[i] = 1;
    return i;
  }
  return -1;
}

void unregister_temporary_name(int slot) {
  if (slot >= 0) slot_used[slot] = 0;
  std::atomic_signal_fence(std::memory_order_release);
}

void remove_temporary_name(const std::filesystem::path& path, int dir_fd, int slot) {
  const CleanupSignalsBlocked blocked;
  ::unlinkat(at_dir(dir_fd), path.c_str(), 0);
  unregister_temporary_name(slot);
}

}  // namespace tollmark
