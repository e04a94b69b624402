#include "platform/web/error_numbers.h"

#include <errno.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/result_codes.h"
#include "platform/system_error_text.h"

namespace powersum::platform {
namespace {

// The errors a read or write of a standard stream can meet, by the
// runtime's name, with the code the Linux program records for the same
// error: Linux's number, or, where that number is a result code of another
// meaning, the code the Linux program takes instead.
struct ErrorCode {
  int error;
  std::int32_t when_reading;
  std::int32_t when_writing;
};

constexpr ErrorCode kErrorCodes[] = {
    {EPERM, 1, 1},
    {ENOENT, 2, 2},
    {EINTR, kInterrupted, kInterrupted},
    {EIO, kReadFault, kWriteFault},
    {ENXIO, 6, 6},
    {EBADF, 9, 9},
    {EAGAIN, 11, 11},
    {ENOMEM, 12, 12},
    {EACCES, 13, 13},
    {EFAULT, 14, 14},
    {EBUSY, 16, 16},
    {ENODEV, 19, 19},
    {ENOTDIR, 20, 20},
    {EISDIR, 21, 21},
    {EINVAL, 22, 22},
    {ENFILE, 23, 23},
    {EMFILE, 24, 24},
    {ENOTTY, 25, 25},
    {EFBIG, 27, 27},
    {ENOSPC, 28, 28},
    {ESPIPE, 29, 29},
    {EROFS, 30, 30},
    {EPIPE, 32, 32},
    {ENOSYS, 38, 38},
    {ENETDOWN, kNetworkDown, kNetworkDown},
    {ENETUNREACH, kNetworkUnreachable, kNetworkUnreachable},
    {ECONNRESET, 104, 104},
    {EISCONN, kAlreadyConnected, kAlreadyConnected},
    {ENOTCONN, 107, 107},
    {ETIMEDOUT, 110, 110},
    {EDQUOT, 122, 122},
};

}  // namespace

int ResultCodeOfRuntimeError(int error, bool reading) {
  for (const ErrorCode& row : kErrorCodes) {
    if (row.error == error) return reading ? row.when_reading : row.when_writing;
  }
  return -error;
}

int RuntimeErrorOfResultCode(int code) {
  for (const ErrorCode& row : kErrorCodes) {
    if (row.when_reading == code || row.when_writing == code) return row.error;
  }
  return code < 0 ? -code : code;
}

std::string SystemErrorText(std::int32_t error) {
  // The runtime's C library speaks English, as glibc's descriptions do.
  const char* text = std::strerror(RuntimeErrorOfResultCode(error));
  if (text == nullptr || *text == '\0') return "error " + std::to_string(error);
  return text;
}

}  // namespace powersum::platform
