/* A test-only library, loaded with LD_PRELOAD: before the program starts,
   it leaves the floating-point unit as a careless library might, with the
   inexact trap unmasked, rounding upward and subnormals flushed to zero. */
#define _GNU_SOURCE
#include <fenv.h>

__attribute__((constructor)) static void SpoilFloatingPoint(void) {
  fesetround(FE_UPWARD);
  /* Processors that cannot trap (most 64-bit ARM cores) refuse this. */
  feenableexcept(FE_INEXACT);
#if defined(__x86_64__) || defined(__i386__)
  unsigned mxcsr = 0;
  __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
  mxcsr |= 0x8040u; /* flush to zero, denormals are zero */
  __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
#elif defined(__aarch64__)
  unsigned long fpcr = 0;
  __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
  fpcr |= 1ul << 24; /* flush to zero */
  __asm__ volatile("msr fpcr, %0" : : "r"(fpcr));
#endif
}
