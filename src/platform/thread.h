// Threads of the program's own, which leave signals to the main thread, and
// the word two of them pass news through.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tollmark {

// Starts `work` on a new thread that takes no asynchronous signal, so that
// the clean-up on a signal runs where the program blocks it around its
// renames (its own faults still reach it); nothing when the system cannot
// start one (the caller then does the work itself).
std::optional<std::thread> start_quiet_thread(std::function<void()> work);

// How many processors this process may run on (its affinity), at least 1:
// where there is one, a second thread only takes turns with the first.
unsigned available_processors();

// A value one thread sets and another waits to see change. The waiter polls
// for a while before it sleeps: waking a sleeping thread is a system call
// and an interrupt between processors, which some hypervisors make cost tens
// of microseconds, and news comes every fraction of a millisecond.
class NewsWord {
 public:
  uint64_t get() const { return value_.load(std::memory_order_acquire); }

  void set(uint64_t value) {
    value_.store(value, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0) value_.notify_all();
  }

  // Returns the value once it is no longer `seen`.
  uint64_t await_change(uint64_t seen) {
    const auto poll_until = std::chrono::steady_clock::now() + POLL;
    for (unsigned spins = 0;; ++spins) {
      if (const uint64_t now = get(); now != seen) return now;
      if (spins % 64 == 63 && std::chrono::steady_clock::now() > poll_until) break;
#if defined(__x86_64__) || defined(__i386__)
      _mm_pause();
#endif
    }
    for (;;) {
      sleepers_.fetch_add(1, std::memory_order_seq_cst);
      // Seen after the count: a setter either sees the sleeper or was seen.
      if (value_.load(std::memory_order_seq_cst) == seen) value_.wait(seen);
      sleepers_.fetch_sub(1, std::memory_order_seq_cst);
      if (const uint64_t now = get(); now != seen) return now;
    }
  }

 private:
  static constexpr std::chrono::microseconds POLL{500};

  std::atomic<uint64_t> value_{0};
  std::atomic<int> sleepers_{0};
};

}  // namespace tollmark
