#include "frame/program.h"

#include <cfenv>
#include <csignal>
#include <new>
#include <optional>

#include "console/console.h"
#include "dialogue/dialogue.h"
#include "errors/errors.h"
#include "frame/report.h"
#include "platform/exit_status.h"
#include "platform/floating_point_unit.h"
#include "platform/process.h"

namespace powersum {
namespace {

std::uint32_t exit_status = platform::kExitNormal;

// Which start-up steps have been set up, so that the end undoes only those.
bool fault_handler_installed = false;
bool console_bound = false;

// The error support: the heap error, made before the dialogue starts so that
// running out of memory can be reported without allocating. Its companion
// EInvalidPointer gets no object: the C++ heap (operator delete, free)
// never tells the program of a block that is not its own (glibc aborts),
// so no step of the run could raise one.
std::optional<EOutOfMemory> out_of_memory;

volatile std::sig_atomic_t end_entered = 0;

void StartErrorSupport() { out_of_memory.emplace(MakeOutOfMemoryError()); }

void StopErrorSupport() { out_of_memory.reset(); }

}  // namespace

void RunProgram() { RunProgramWith(platform::SystemStandardIo(), &RunDialogue); }

void RunProgramWith(platform::StandardIo& io, void (*body)()) {
  platform::PrepareProcess();
  platform::InstallFaultHandler(&ReportProcessorFault);
  PrepareFaultReport();
  fault_handler_installed = true;
  exit_status = platform::kExitNormal;
  ResetFloatingPoint();
  BindConsole(io);
  console_bound = true;
  try {
    StartErrorSupport();
    body();
  } catch (const Exception& error) {
    ReportFatalError(error, error.ErrorAddress());
  } catch (const std::bad_alloc&) {
    // Before the error support stands there is nothing to report with.
    if (!out_of_memory) EndRun(platform::kExitFatalError);
    ReportFatalError(*out_of_memory, nullptr);
  } catch (...) {
    // Nothing in the program raises anything else; should it happen, the run
    // still ends with a report rather than an abort.
    const Exception unknown("");
    ReportFatalError(unknown, nullptr);
  }
  EndRun(platform::kExitNormal);
}

void ResetFloatingPoint() {
  // The run's arithmetic does not take its results from the floating-point
  // unit: the exact software core (arithmetic/extended.h) gives what the x87
  // control word 0x1332 would (64-bit significand, ties to even, overflow
  // raised as EOverflow at the step that overflows). Only where doubles
  // still pass through an x87 unit (32-bit x86) is the control word loaded,
  // so that a stray x87 operation behaves as the arithmetic does; elsewhere
  // the environment the C++ runtime relies on stays as it is, and only stale
  // exception flags are cleared and rounding to nearest is kept.
  platform::ResetFloatingPointUnit(kStartupControlWord);
  std::feclearexcept(FE_ALL_EXCEPT);
  std::fesetround(FE_TONEAREST);
}

void EndRun(std::uint32_t status) {
  // Entered once; a fault during the end sequence ends the process at once.
  if (end_entered) platform::ExitProcess(status);
  end_entered = 1;
  exit_status = status;
  StopErrorSupport();
  if (console_bound) {
    // A failure to write out the rest changes nothing: the status stands.
    try {
      CloseInput();
      CloseConsole();
    } catch (...) {
    }
  }
  if (fault_handler_installed) platform::RemoveFaultHandler();
  platform::ExitProcess(exit_status);
}

}  // namespace powersum
