/* A test-only iconv_open, loaded with LD_PRELOAD: every conversion fails to
 * open, as in a C library without the converter (EINVAL) or a process
 * without memory for it (ENOMEM, when POWERSUM_TEST_ICONV_ERROR says so). */
#include <errno.h>
#include <iconv.h>
#include <stdlib.h>
#include <string.h>

iconv_t iconv_open(const char* to, const char* from) {
  (void)to;
  (void)from;
  const char* error = getenv("POWERSUM_TEST_ICONV_ERROR");
  errno = error != NULL && strcmp(error, "ENOMEM") == 0 ? ENOMEM : EINVAL;
  return (iconv_t)-1;
}
