// The program frame: start-up, the floating-point setting and the orderly end.
#pragma once

#include <cstdint>

#include "platform/standard_io.h"

namespace powersum {

// The x87 control word in force for the whole run: 64-bit significand,
// round to nearest (ties to even), invalid operation, zero divide and
// overflow raise errors; denormal, underflow and inexact pass silently.
// The arithmetic obeys it through the exact software core (extended.h).
inline constexpr std::uint16_t kStartupControlWord = 0x1332;

// The process entry: start-up, RunDialogue, then EndRun(0). Arguments and
// environment are not read.
[[noreturn]] void RunProgram();

// What a run does between its start-up and its end: a function, or any
// callable with the context it needs (the command line's sums). Refers to
// the callable without copying it; the run never returns to its caller,
// so the callable outlives it.
class RunBody {
 public:
  template <typename Callable>
  RunBody(const Callable& callable)  // NOLINT(google-explicit-constructor): a body is passed as is
      : callable_(&callable), call_([](const void* c) { (*static_cast<const Callable*>(c))(); }) {}

  void operator()() const { call_(callable_); }

 private:
  const void* callable_;
  void (*call_)(const void* callable);
};

// What a pipe whose reader has gone does to a write: it fails, and the
// dialogue reports it; or the process keeps the action it inherited for the
// system's signal (the plain-text modes, as the standard tools do).
enum class BrokenPipe { kFailedWrite, kAsInherited };

// The same start-up and end around another body than the dialogue, with the
// console bound to `io`: for the command line, test programs and in-process
// tests of the frame.
[[noreturn]] void RunProgramWith(platform::StandardIo& io, const RunBody& body,
                                 BrokenPipe broken_pipe = BrokenPipe::kFailedWrite);

// The first step of every run, before any other start-up work: the
// handlers of faults, of terminating signals and of std::terminate (a
// report of what ended the run: the heap error when the heap is
// exhausted). Later calls do nothing; RunProgramWith makes the first one unless
// the command line's reading has.
void InstallRunHandlers();

// Puts the floating-point environment into its start-up state.
void ResetFloatingPoint();

// The end sequence: error support down, standard input closed, the rest of
// standard output written out (failure ignored), then the process ends.
[[noreturn]] void EndRun(std::uint32_t exit_status);

}  // namespace powersum
