/* An LD_PRELOAD library that reports every heap allocation of a process.
   Each call to malloc, calloc, realloc, memalign, aligned_alloc or
   posix_memalign writes one line "name size" to the descriptor named by
   ALLOC_COUNT_FD (default 2). A line per call, written at once, still counts
   in a program that ends with _exit and so never runs a destructor. */
#define _GNU_SOURCE
#include <stddef.h>
#include <stdlib.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* old, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static int report_fd(void) {
  const char* text = getenv("ALLOC_COUNT_FD");
  int fd = 0;
  if (text == NULL || *text == '\0') return 2;
  while (*text >= '0' && *text <= '9') fd = fd * 10 + (*text++ - '0');
  return fd;
}

static void report(const char* name, size_t size) {
  char line[64];
  int length = 0;
  char digits[24];
  int count = 0;
  while (*name != '\0') line[length++] = *name++;
  line[length++] = ' ';
  do {
    digits[count++] = (char)('0' + size % 10);
    size /= 10;
  } while (size != 0);
  while (count > 0) line[length++] = digits[--count];
  line[length++] = '\n';
  if (write(report_fd(), line, (size_t)length) < 0) _exit(99);
}

void* malloc(size_t size) {
  report("malloc", size);
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  report("calloc", count * size);
  return __libc_calloc(count, size);
}

void* realloc(void* old, size_t size) {
  report("realloc", size);
  return __libc_realloc(old, size);
}

void* memalign(size_t alignment, size_t size) {
  report("memalign", size);
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  report("aligned_alloc", size);
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size) {
  report("posix_memalign", size);
  *result = __libc_memalign(alignment, size);
  return *result == NULL ? 12 : 0;
}
