// The runtime's error numbers as the program's result codes, and back.
//
// The WebAssembly runtime numbers its errors its own way (EPIPE is 64
// there, 32 on Linux). The program records the number Linux gives the same
// error, so that a run under Node reports what the native program reports.
#pragma once

namespace powersum::platform {

// The result code of a failed read or write: Linux's number for the
// runtime's `error`, taken through the same translation as on Linux where
// that number is a row of the I/O message table with another meaning (EIO
// is 5, "access denied"). An error Linux has no number for in the table
// goes through negated, so that it meets no row.
int ResultCodeOfRuntimeError(int error, bool reading);

// The runtime's error number a result code stands for: the above undone.
int RuntimeErrorOfResultCode(int code);

}  // namespace powersum::platform
