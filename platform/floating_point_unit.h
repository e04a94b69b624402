// The processor's own floating-point unit.
//
// The program's arithmetic is exact integer code and needs no setting of the
// processor. Where its doubles still pass through an x87 unit (32-bit x86,
// whose calling convention returns doubles in x87 registers), the unit is
// put into the state the program is made for, so that a stray x87 operation
// computes and traps as the arithmetic itself would.
#pragma once

#include <cstdint>

namespace powersum::platform {

// Empties the x87 register stack, clears its flags and pending exceptions
// and loads `x87_control_word`, on 32-bit x86; elsewhere does nothing, as
// doubles there never pass through the x87 unit.
void ResetFloatingPointUnit(std::uint16_t x87_control_word);

}  // namespace powersum::platform
