// Linux's error numbers as the program's result codes, and back: the code a
// failed read or write is recorded as, and the number whose text explains
// one. Shared by the systems whose C library numbers errors the POSIX way:
// Linux, whose numbers these are, and the WebAssembly runtime, which numbers
// them its own way (EPIPE is 64 there, 32 on Linux) and records Linux's
// number for the same error, so that a run under Node reports what the
// native program reports.
#pragma once

#include <errno.h>

namespace powersum::platform {

// The result code of a failed read or write whose error Linux numbers
// `number`: the number itself, except where it is a row of the I/O message
// table with another meaning (EIO is 5, the code of "access denied"); those
// take the Windows code of the same meaning, or the negated number where
// Windows has none.
int ResultCodeOfLinuxError(int number, bool reading);

// Linux's error number a result code stands for: ResultCodeOfLinuxError
// undone.
int LinuxErrorOfResultCode(int code);

// An error a read or write of a standard stream can meet: this system's
// number for it and Linux's.
struct StreamError {
  int error;
  int linux_number;
};

// Every such error, in the order of Linux's numbers. On Linux the two
// numbers of a row are one (linux_error_codes.cpp checks it there).
inline constexpr StreamError kStreamErrors[] = {
    {EPERM, 1},         {ENOENT, 2},       {EINTR, 4},     {EIO, 5},        {ENXIO, 6},
    {EBADF, 9},         {EAGAIN, 11},      {ENOMEM, 12},   {EACCES, 13},    {EFAULT, 14},
    {EBUSY, 16},        {ENODEV, 19},      {ENOTDIR, 20},  {EISDIR, 21},    {EINVAL, 22},
    {ENFILE, 23},       {EMFILE, 24},      {ENOTTY, 25},   {EFBIG, 27},     {ENOSPC, 28},
    {ESPIPE, 29},       {EROFS, 30},       {EPIPE, 32},    {ENOSYS, 38},    {ENETDOWN, 100},
    {ENETUNREACH, 101}, {ECONNRESET, 104}, {EISCONN, 106}, {ENOTCONN, 107}, {ETIMEDOUT, 110},
    {EDQUOT, 122},
};

}  // namespace powersum::platform
