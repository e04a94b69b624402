#include "frame/program.h"

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>

#include "console/console.h"
#include "dialogue/dialogue.h"
#include "errors/errors.h"
#include "frame/report.h"
#include "platform/ending.h"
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

// More than any exception of the program or the C++ library takes with the
// runtime's own header around it.
constexpr std::size_t kExceptionAllocationProbe = 1024;

// Whether the heap can give a block of `size` bytes now.
bool HeapCanGive(std::size_t size) {
  void* block = std::malloc(size);
  // Seen as used, so that the compiler cannot take the pair away.
  asm volatile("" : : "r"(block) : "memory");
  std::free(block);
  return block != nullptr;
}

// Running out of memory, as the top-level handler reports it: with the
// prepared heap error, or without the heap before the error support stands.
[[noreturn]] void ReportOutOfMemory() {
  if (!out_of_memory) ReportOutOfMemoryWithoutHeap();
  ReportFatalError(*out_of_memory, nullptr);
}

// An error of no class of the program's (nothing in the program raises
// one) is reported as the root class, with the C++ library's description
// of it where there is one (plain ASCII, which Shift_JIS keeps as it is).
[[noreturn]] void ReportForeignError(const char* description) {
  const Exception error(description);
  ReportFatalError(error, nullptr);
}

// Reports the error being handled as the top-level handler reports it:
// an error of the program's own by its report; the heap's exhaustion by
// the heap error's report (composed without the error support where that
// does not stand yet); anything else as the root class, with the C++
// library's description where there is one; with no error at hand, the
// root class without a message.
[[noreturn]] void ReportErrorAtHand() {
  try {
    if (const std::exception_ptr current = std::current_exception()) {
      std::rethrow_exception(current);
    }
  } catch (const Exception& error) {
    ReportFatalError(error, error.ErrorAddress());
  } catch (const std::bad_alloc&) {
    ReportOutOfMemory();
  } catch (const std::exception& error) {
    ReportForeignError(error.what());
  } catch (...) {
  }
  ReportForeignError("");
}

// What std::terminate ends the run with. The C++ runtime calls it when it
// cannot allocate even the exception that says the heap is exhausted (it
// then has no exception at hand), when an exception leaves a thread or a
// function that may not throw, or when the program calls it. A heap that
// cannot give a small block tells the first: the heap error's report,
// made without the heap. Otherwise the error at hand is reported.
[[noreturn]] void ReportTermination() {
  if (!HeapCanGive(kExceptionAllocationProbe)) ReportOutOfMemoryWithoutHeap();
  ReportErrorAtHand();
}

// The ending's write-out: what finished statements wrote.
void WriteOutFinishedStatements() { WriteOutFinishedFromSignal(); }

// Writes out the rest of standard output; a failure is reported on standard
// error, unless a report has been made already. Not inlined, so that the
// report's error address is the code just behind its call in EndRun.
// Returns the system's error number, 0 when all went out.
[[gnu::noinline]] std::int32_t WriteOutTheRest() {
  const std::int32_t error = CloseConsole();
  if (error != 0) ReportFailedWriteOut(error, __builtin_return_address(0));
  return error;
}

}  // namespace

void RunProgram() {
  RunProgramWith(platform::SystemStandardIo(platform::LineEditing::kAtATerminal), &RunDialogue);
}

void InstallRunHandlers() {
  if (fault_handler_installed) return;
  // The C++ runtime ends the process through std::terminate, for example
  // when it cannot allocate even the exception that says so (bad_alloc
  // itself): the run then ends with a report of what it was.
  std::set_terminate(&ReportTermination);
  // The handlers come first, before anything that could fault or run out
  // of stack (reading the command line, examining a terminal, loading a
  // locale): a fault from here on is reported, and a signal that ends the
  // run writes out what is finished. The ending starts its thread before
  // any other thread starts.
  platform::StartEnding(&WriteOutFinishedStatements);
  platform::InstallFaultHandler(&ReportProcessorFault);
  fault_handler_installed = true;
}

void RunProgramWith(platform::StandardIo& io, const RunBody& body, BrokenPipe broken_pipe) {
  InstallRunHandlers();
  if (broken_pipe == BrokenPipe::kFailedWrite) platform::MakeBrokenPipeAFailedWrite();
  exit_status = platform::kExitNormal;
  ResetFloatingPoint();
  try {
    platform::PrepareProcess();
    PrepareFaultReport();
    io.Prepare();
  } catch (const std::bad_alloc&) {
    ReportOutOfMemoryWithoutHeap();
  }
  BindConsole(io);
  console_bound = true;
  try {
    StartErrorSupport();
    body();
  } catch (...) {
    // Nothing in the program raises anything but its own errors and the
    // heap's; should anything else come, the run still ends with a report
    // rather than an abort.
    ReportErrorAtHand();
  }
  EndRun(platform::kExitNormal);
}

void ResetFloatingPoint() {
  // The run's arithmetic does not take its results from the floating-point
  // unit: the exact software core (arithmetic/extended.h) gives what the x87
  // control word 0x1332 would (64-bit significand, ties to even, overflow
  // raised as EOverflow at the step that overflows). The unit is still put
  // into its initial state, whatever the process inherited: the fast sum's
  // kernel and the C++ runtime compute with doubles under it. Only where
  // doubles pass through an x87 unit (32-bit x86) is the control word
  // loaded, so that a stray x87 operation behaves as the arithmetic does.
  platform::ResetFloatingPointUnit(kStartupControlWord);
}

void EndRun(std::uint32_t status) {
  // Entered once; a fault during the end sequence ends the process at once.
  if (end_entered) platform::ExitProcess(status);
  end_entered = 1;
  exit_status = status;
  StopErrorSupport();
  if (console_bound) {
    CloseInput();
    // Results that never reach the file are lost data: a failed write-out
    // is reported like a failed write during the run, and the run fails.
    if (WriteOutTheRest() != 0) exit_status = platform::kExitFatalError;
  }
  if (fault_handler_installed) platform::RemoveFaultHandler();
  platform::ExitProcess(exit_status);
}

}  // namespace powersum
