#include "platform/floating_point_unit.h"

#include <cstdint>

namespace powersum::platform {

void ResetFloatingPointUnit(std::uint16_t x87_control_word) {
#if defined(__i386__)
  // fninit: empty stack, all flags and pending exceptions cleared, without
  // first raising an exception that may be pending; then the control word.
  __asm__ volatile("fninit\n\tfldcw %0" : : "m"(x87_control_word));
#else
  (void)x87_control_word;
#endif
}

}  // namespace powersum::platform
