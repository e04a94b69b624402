#include "platform/floating_point_unit.h"

#include <cstdint>
#if defined(__i386__)
#include <cpuid.h>
#endif
#if !defined(__i386__) && !defined(__x86_64__) && !defined(__aarch64__) && !defined(__s390x__)
#include <cfenv>
#endif

namespace powersum::platform {
namespace {

#if defined(__i386__) || defined(__x86_64__)
// The SSE unit's state at power-on: every exception masked, its flags
// clear, round to nearest, denormals neither flushed to zero nor read as
// zero.
constexpr std::uint32_t kSseDefault = 0x1F80;

void LoadSseDefault() {
  const std::uint32_t mxcsr = kSseDefault;
  __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
}
#endif

#if defined(__i386__)
// Whether this processor has the SSE unit (CPUID leaf 1, EDX bit 25); a
// 32-bit program may run on one without it.
bool HasSse() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (edx & (1u << 25)) != 0;
}
#endif

}  // namespace

// Each processor's control register is written directly: the state the
// process inherits (a preloaded library, a parent that changed the rounding
// or unmasked a trap) must not reach the run, and the fault handler calls
// this too, so it makes no call into the C library.
void ResetFloatingPointUnit(std::uint16_t x87_control_word) {
#if defined(__i386__)
  // fninit: empty stack, all flags and pending exceptions cleared, without
  // first raising an exception that may be pending; then the run's control
  // word, since doubles pass through this unit here.
  __asm__ volatile("fninit\n\tfldcw %0" : : "m"(x87_control_word));
  if (HasSse()) LoadSseDefault();
#elif defined(__x86_64__)
  // Doubles are computed by the SSE unit; the x87 unit, used by nothing of
  // the program, is left in its initial state, all its traps masked.
  (void)x87_control_word;
  __asm__ volatile("fninit");
  LoadSseDefault();
#elif defined(__aarch64__)
  // FPCR 0: round to nearest, no trap enabled, no flush to zero, no
  // default NaN; FPSR 0: no flag raised.
  (void)x87_control_word;
  __asm__ volatile("msr fpcr, %0\n\tmsr fpsr, %0" : : "r"(std::uint64_t{0}));
#elif defined(__s390x__)
  // FPC 0: every trap masked, no flag raised, round to nearest.
  (void)x87_control_word;
  __asm__ volatile("sfpc %0" : : "d"(std::uint32_t{0}));
#else
  (void)x87_control_word;
  std::fesetenv(FE_DFL_ENV);
#endif
}

}  // namespace powersum::platform
