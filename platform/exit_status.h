// The statuses the process ends with.
#pragma once

#include <cstdint>

namespace powersum::platform {

// The dialogue has ended normally: an exponent below 1, or the end of input.
inline constexpr std::uint32_t kExitNormal = 0;
// A fatal error has ended the run: after its report, or at once when the
// report path itself failed.
inline constexpr std::uint32_t kExitFatalError = 1;
// A command line the program cannot follow: an unknown option, an argument
// that is not an integer, an exponent below 1 or without its upper limit.
inline constexpr std::uint32_t kExitUsageError = 2;

// Ended by `signal`, as a shell reports it, should the signal's own
// default action not end the process first.
constexpr std::uint32_t ExitStatusOfSignal(int signal) {
  constexpr std::uint32_t kSignalBase = 128;
  return kSignalBase + static_cast<std::uint32_t>(signal);
}

}  // namespace powersum::platform
