/* A test-only library, loaded with LD_PRELOAD: its constructor creates the
   file that POWERSUM_START_MARKER names. The dynamic loader runs the
   constructors of the libraries it loaded once it has mapped and relocated
   them all, and only then hands over to the program, which runs its own
   constructors and main: a run that has the file got through the loader,
   one killed without it died before any of the program's code ran. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void MarkStart(void) {
  const char* path = getenv("POWERSUM_START_MARKER");
  if (path == NULL) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}
