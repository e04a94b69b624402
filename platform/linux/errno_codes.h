// Linux's error numbers as the program's result codes, and back: the codes
// a failed read or write is recorded as, and the number whose text explains
// one (system_error_text.cpp); and the one that is no failure at all.
#pragma once

#include <errno.h>

namespace powersum::platform {

// Whether `error` says that a non-blocking descriptor has no room or
// nothing to give now: no failure of the stream, a wait for it.
inline bool IsWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// The result code of a failed read or write: Linux's error number, except
// where that number is a row of the I/O message table with another meaning
// (EIO is 5, the code of "access denied"); those take the Windows code of
// the same meaning, or the negated number where Windows has none.
int ResultCodeOfErrno(int error, bool reading);

// The error number a result code stands for: ResultCodeOfErrno undone.
int ErrnoOfResultCode(int code);

}  // namespace powersum::platform
