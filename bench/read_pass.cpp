// The least a scan of a dump can cost on this machine: reads the file the
// way the scan does (2 MiB at a time into one huge page) and looks at every
// byte once, counting line feeds (32 bytes a step where the processor has
// AVX2), and nothing else. bench/run.sh times it beside `cat` and tollmark.
//   read_pass FILE     prints the number of line feeds
// Built by bench/run.sh with the system's C++ compiler; not part of tollmark.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

[[gnu::target("avx2,popcnt")]] static size_t count_feeds_avx2(const char* p, size_t n) {
  const __m256i feed = _mm256_set1_epi8('\n');
  size_t count = 0;
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    count += static_cast<size_t>(__builtin_popcount(
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, feed)))));
  }
  for (; i < n; ++i) count += p[i] == '\n';
  return count;
}
#endif

static size_t count_feeds_plain(const char* p, size_t n) {
  size_t count = 0;
  for (const char* end = p + n; (p = static_cast<const char*>(std::memchr(p, '\n', end - p)));
       ++p) {
    ++count;
  }
  return count;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_pass FILE\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  constexpr size_t BLOCK = 2 * 1024 * 1024;
  void* memory = nullptr;
  if (posix_memalign(&memory, BLOCK, BLOCK) != 0) return 1;
  (void)madvise(memory, BLOCK, MADV_HUGEPAGE);
  char* buffer = static_cast<char*>(memory);
  size_t (*count_feeds)(const char*, size_t) = count_feeds_plain;
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) {
    count_feeds = count_feeds_avx2;
  }
#endif
  size_t feeds = 0;
  for (;;) {
    const ssize_t n = read(fd, buffer, BLOCK);
    if (n < 0) {
      std::perror(argv[1]);
      return 1;
    }
    if (n == 0) break;
    feeds += count_feeds(buffer, static_cast<size_t>(n));
  }
  std::printf("%zu\n", feeds);
  return 0;
}
