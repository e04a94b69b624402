// The Windows status codes by which processor and system exceptions are
// known. Windows reports them itself; Linux's fault signals are translated
// into them, and the error classes are keyed on them.
#pragma once

#include <cstdint>

namespace powersum::platform {

// A breakpoint instruction: what __builtin_trap() is on 64-bit ARM (brk),
// where x86 and s390x have an illegal instruction instead.
inline constexpr std::uint32_t kStatusBreakpoint = 0x80000003;
inline constexpr std::uint32_t kStatusAccessViolation = 0xC0000005;
inline constexpr std::uint32_t kStatusIllegalInstruction = 0xC000001D;
inline constexpr std::uint32_t kStatusArrayBoundsExceeded = 0xC000008C;
inline constexpr std::uint32_t kStatusFloatDenormalOperand = 0xC000008D;
inline constexpr std::uint32_t kStatusFloatDivideByZero = 0xC000008E;
inline constexpr std::uint32_t kStatusFloatInexactResult = 0xC000008F;
inline constexpr std::uint32_t kStatusFloatInvalidOperation = 0xC0000090;
inline constexpr std::uint32_t kStatusFloatOverflow = 0xC0000091;
inline constexpr std::uint32_t kStatusFloatStackCheck = 0xC0000092;
inline constexpr std::uint32_t kStatusFloatUnderflow = 0xC0000093;
inline constexpr std::uint32_t kStatusIntegerDivideByZero = 0xC0000094;
inline constexpr std::uint32_t kStatusIntegerOverflow = 0xC0000095;
inline constexpr std::uint32_t kStatusPrivilegedInstruction = 0xC0000096;
inline constexpr std::uint32_t kStatusStackOverflow = 0xC00000FD;
inline constexpr std::uint32_t kStatusControlCExit = 0xC000013A;

}  // namespace powersum::platform
