#include <sys/mman.h>

#include <cstdlib>

#include "platform/memory.h"

namespace tollmark {

void* allocate_large_buffer(size_t size) {
  constexpr size_t HUGE_PAGE = 2 * 1024 * 1024;
  if (size < HUGE_PAGE) return std::malloc(size);
  void* memory = nullptr;
  if (posix_memalign(&memory, HUGE_PAGE, size) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
  // Advice only: without huge pages the buffer is simply made of small ones.
  (void)madvise(memory, size / HUGE_PAGE * HUGE_PAGE, MADV_HUGEPAGE);
#endif
  return memory;
}

}  // namespace tollmark
