// How a run ends: everything the layers above see of it. The model (its
// states, its events and what each does) is platform/ending.cpp, the table
// beside the code; each system gives it a few primitives
// (platform/ending_system.h).
//
// A request to end the run (a terminating signal, a console's Ctrl+C) is
// taken by one thread of the program's own, in ordinary code: it waits for
// the output statement under way, writes out what finished statements
// hold, gives the terminal back, and ends the process as the request would
// have. A processor fault is reported on the thread that faulted, by a
// handler that makes only the calls a handler may make.
#pragma once

#include <cstdint>

#include "platform/processor_fault.h"

namespace powersum::platform {

// Writes out what finished statements hold and nothing more. Runs on the
// ending's thread, in ordinary code, while the thread that writes waits
// between statements (or for the end); its writes go out with the bounded
// write of a fault's report.
using WriteOutFinished = void (*)();

// Called first of all, before any other thread starts and before the first
// write: from here on a request to end the run ends it through the model,
// which runs `write_out` before the process ends by the request. Every
// thread started later is born with the requests kept away from it. Where
// no ending thread can be had, a request keeps the system's default
// effect: it ends the process at once, and nothing is written out.
// Later calls only change `write_out`.
void StartEnding(WriteOutFinished write_out);

// A pipe whose reader has gone makes the write fail (the dialogue reports
// it), instead of ending the process by the system's signal. The
// plain-text modes leave the action the process inherited. A write beyond
// the file-size limit always fails.
void MakeBrokenPipeAFailedWrite();

// Around every output statement and every write of the output buffer,
// nested: a request that comes meanwhile waits until the outermost hold
// ends, so that the statement under way is finished and no byte is written
// twice or mixed with the ending's. Once the ending writes out, a new hold
// waits for the end of the process. Only the thread that writes holds. A
// hold is an object: whatever leaves its scope, a return or an exception,
// lets it go.
void BeginHeldOutput();
void EndHeldOutput();
// A write of the stream failed inside the holds under way: as the
// outermost ends, a request that waits for it is left waiting, so that the
// statement's check (or the end's own report) reports the failure and the
// report notes the request.
void NoteHeldOutputFailed();
class HeldOutput {
 public:
  HeldOutput() { BeginHeldOutput(); }
  ~HeldOutput() { EndHeldOutput(); }
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;
};

// Called on the faulting thread, with the one report of the run claimed for
// it (ClaimFatalReport); must not return. It runs where the thread stopped:
// possibly holding the allocator's lock, so it may only make the calls a
// signal handler may make.
using FaultHandler = void (*)(const ProcessorFault& fault);

// Routes processor faults (division by zero, floating-point traps, access
// violations, illegal instructions, stack overflow) to `handler`, and gives
// the calling thread a stack of its own for the handler.
void InstallFaultHandler(FaultHandler handler);
void RemoveFaultHandler();

// Every other thread that runs program code holds one of these while it
// runs: it gives the thread a stack of its own for the fault handler, so
// that its stack overflow is reported like one on the main thread.
void AttachFaultStack();
void DetachFaultStack();
class ThreadFaultStack {
 public:
  ThreadFaultStack() { AttachFaultStack(); }
  ~ThreadFaultStack() { DetachFaultStack(); }
  ThreadFaultStack(const ThreadFaultStack&) = delete;
  ThreadFaultStack& operator=(const ThreadFaultStack&) = delete;
};

// The run makes at most one fatal report. The first caller claims it; a
// later claim on the same thread is an error or fault inside the report
// path, one on another thread a fault while the report is under way. Once
// the ending writes out no report is claimed: a fault on the ending's
// thread ends the process at once by the request, one on another thread
// waits for that end. Safe in a fault handler.
enum class ReportClaim { kClaimed, kSameThreadAgain, kOtherThread };
ReportClaim ClaimFatalReport();

// Waits, without end, for the thread making the report (or the ending) to
// end the process.
[[noreturn]] void WaitForTheEnd();

// The first step of every fatal report, a fault handler's or an error's:
// returns only to the thread that has just claimed the report. An error or
// fault inside the report path ends the run at once; a fault on another
// thread waits for the report under way to end it.
void ClaimFatalReportOrStop();

// Ends the process with `status`, once the ending has taken every request
// sent before (one of them ends the run instead, as the model says); never
// returns.
[[noreturn]] void ExitProcess(std::uint32_t status);

// Ends the process from a fault handler: nothing of the process runs again
// (no library's clean-up, which might wait for a lock the fault holds).
[[noreturn]] void ExitAtOnce(std::uint32_t status);

}  // namespace powersum::platform
