// Processor faults on Windows: structured exceptions that no one handles,
// named by their status codes as the system gives them.
#include <windows.h>

#include "platform/process.h"

namespace powersum::platform {
namespace {

// Stack kept back for the handler when the stack runs out, so that a stack
// overflow can still be reported. It has to hold the whole report path.
constexpr ULONG kStackReserveForHandler = 64u << 10;

FaultHandler fault_handler = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER previous_filter = nullptr;
bool installed = false;

// The system calls this filter only after its own unhandled-exception
// filter has decided that the search goes on no further: with a debugger
// attached the exception goes to the debugger and never comes here.
LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers) {
  if (fault_handler == nullptr || pointers == nullptr || pointers->ExceptionRecord == nullptr) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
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

}  // namespace

void InstallFaultHandler(FaultHandler handler) {
  fault_handler = handler;
  if (installed) return;
  ULONG reserve = kStackReserveForHandler;
  SetThreadStackGuarantee(&reserve);
  previous_filter = SetUnhandledExceptionFilter(&OnUnhandledException);
  installed = true;
}

void RemoveFaultHandler() {
  if (!installed) return;
  SetUnhandledExceptionFilter(previous_filter);
  fault_handler = nullptr;
  installed = false;
}

}  // namespace powersum::platform
