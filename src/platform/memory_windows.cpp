#include <cstdlib>

#include "platform/memory.h"

namespace tollmark {

void* allocate_large_buffer(size_t size) {
  // Large pages need a privilege that users do not have.
  return std::malloc(size);
}

}  // namespace tollmark
