/* A test-only iconv_open, loaded with LD_PRELOAD: every conversion fails to
 * open, as in a C library without the converter (EINVAL) or a process
 * without memory for it (ENOMEM, when POWERSUM_TEST_ICONV_ERROR says so).
 * Built with POWERSUM_HEAP_ENDS_WITH_THE_CONVERTER, the heap gives nothing
 * from that ENOMEM failure on, as in a process whose memory has run out:
 * whatever the program then writes must do without it. */
#include <errno.h>
#include <iconv.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#ifdef POWERSUM_HEAP_ENDS_WITH_THE_CONVERTER
static int heap_ended = 0;
#endif

iconv_t iconv_open(const char* to, const char* from) {
  (void)to;
  (void)from;
  const char* error = getenv("POWERSUM_TEST_ICONV_ERROR");
  errno = error != NULL && strcmp(error, "ENOMEM") == 0 ? ENOMEM : EINVAL;
#ifdef POWERSUM_HEAP_ENDS_WITH_THE_CONVERTER
  heap_ended = errno == ENOMEM;
#endif
  return (iconv_t)-1;
}

#ifdef POWERSUM_HEAP_ENDS_WITH_THE_CONVERTER
/* The C library's own allocator, behind the names this library takes. */
extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);

void* malloc(size_t size) {
  if (!heap_ended) return __libc_malloc(size);
  errno = ENOMEM;
  return NULL;
}

void* calloc(size_t count, size_t size) {
  if (!heap_ended) return __libc_calloc(count, size);
  errno = ENOMEM;
  return NULL;
}

void* realloc(void* block, size_t size) {
  if (!heap_ended) return __libc_realloc(block, size);
  errno = ENOMEM;
  return NULL;
}
#endif
