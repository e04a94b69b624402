// The processor's own floating-point unit.
//
// The program's arithmetic is exact integer code and needs no setting of the
// processor, but the floating-point state a process inherits is whatever its
// parent or a preloaded library left: a trap unmasked, another rounding,
// subnormals flushed to zero. The run puts the unit into its own state
// first. Where doubles still pass through an x87 unit (32-bit x86, whose
// calling convention returns doubles in x87 registers), that unit gets the
// control word the program is made for, so that a stray x87 operation
// computes and traps as the arithmetic itself would.
#pragma once

#include <cstdint>

namespace powersum::platform {

// Puts the processor's floating-point units into their initial state: no
// flag raised, round to nearest, subnormals kept, every trap masked (SSE on
// x86, FPCR on 64-bit ARM, FPC on s390x). On 32-bit x86 the x87 unit then
// gets `x87_control_word`; elsewhere it is unused. Only processor
// instructions: safe in a fault handler.
void ResetFloatingPointUnit(std::uint16_t x87_control_word);

}  // namespace powersum::platform
