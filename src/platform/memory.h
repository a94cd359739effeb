// Memory for the few large buffers the program fills whole.
#pragma once

#include <cstddef>

namespace tollmark {

// Memory for a large buffer that is filled whole, released with std::free
// and grown with std::realloc; null when there is none. Where the system has
// transparent huge pages it is laid out for them, so that filling 2 MiB
// costs one page fault instead of 512 (each takes microseconds, and many
// more on some virtual machines).
void* allocate_large_buffer(size_t size);

}  // namespace tollmark
