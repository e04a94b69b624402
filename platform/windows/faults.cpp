// Processor faults on Windows: structured exceptions that no one handles,
// named by their status codes as the system gives them.
#include <windows.h>

#include "platform/ending.h"
#include "platform/process.h"
#include "platform/windows/ending_watch.h"

namespace powersum::platform {
namespace {

// Stack kept back for the handler when the stack runs out, so that a stack
// overflow can still be reported. It has to hold the whole report path,
// whose texts live in static memory.
constexpr ULONG kStackReserveForHandler = 64u << 10;

FaultHandler fault_handler = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER previous_filter = nullptr;
bool installed = false;

// The system calls this filter only after its own unhandled-exception
// filter has decided that the search goes on no further: with a debugger
// attached the exception goes to the debugger and never comes here.
//
// It runs on the faulting thread, which may hold the heap's lock, so it
// allocates nothing; neither does the fault handler it calls, which
// composes the report in static memory.
LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers) {
  if (fault_handler == nullptr || pointers == nullptr || pointers->ExceptionRecord == nullptr) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  // The report is claimed first: an exception inside the report path ends
  // the run at once, and one on another thread waits for the report under
  // way to end the process.
  ClaimFatalReportOrStop();
  // Each write of the report that takes nothing for a second is given up.
  WatchReportWrites();
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  ProcessorFault fault;
  fault.status_code = record.ExceptionCode;
  fault.code_address = record.ExceptionAddress;
  // An access violation says what was tried (0 read, 1 write, 8 execute)
  // and where.
  if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
    fault.is_write = record.ExceptionInformation[0] != 0;
    fault.accessed = reinterpret_cast<const void*>(record.ExceptionInformation[1]);
  }
  // The handler ends the process; should it ever return, the system ends
  // the process with the status code as its exit status.
  fault_handler(fault);
  return EXCEPTION_EXECUTE_HANDLER;
}

void GuaranteeStack() {
  ULONG reserve = kStackReserveForHandler;
  SetThreadStackGuarantee(&reserve);
}

}  // namespace

void InstallFaultHandler(FaultHandler handler) {
  fault_handler = handler;
  if (installed) return;
  GuaranteeStack();
  ProgramFileName();  // asked now, so that the report need not
  previous_filter = SetUnhandledExceptionFilter(&OnUnhandledException);
  installed = true;
}

// Every thread's stack keeps the same reserve for the handler. The
// guarantee ends with the thread.
void AttachFaultStack() { GuaranteeStack(); }

void DetachFaultStack() {}

void RemoveFaultHandler() {
  if (!installed) return;
  SetUnhandledExceptionFilter(previous_filter);
  fault_handler = nullptr;
  installed = false;
}

}  // namespace powersum::platform
