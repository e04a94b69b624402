// Linux's error numbers as the program's result codes, and back: the codes
// a failed read or write is recorded as, and the number whose text explains
// one (system_error_text.cpp).
#pragma once

namespace powersum::platform {

// The result code of a failed read or write: Linux's error number, except
// where that number is a row of the I/O message table with another meaning
// (EIO is 5, the code of "access denied"); those take the Windows code of
// the same meaning, or the negated number where Windows has none.
int ResultCodeOfErrno(int error, bool reading);

// The error number a result code stands for: ResultCodeOfErrno undone.
int ErrnoOfResultCode(int code);

}  // namespace powersum::platform
