/*
 * Both directions scan the same kStreamErrors rows, and the message lookup first turns a result
 * code back into the number strerror knows.
 */
#include "platform/web/error_numbers.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/linux_error_codes.h"
#include "platform/system_error_text.h"

namespace powersum::platform {

int ResultCodeOfRuntimeError(int error, bool reading) {
  for (const StreamError& row : kStreamErrors) {
    if (row.error == error) return ResultCodeOfLinuxError(row.linux_number, reading);
  }
  return -error;
}

int RuntimeErrorOfResultCode(int code) {
  for (const StreamError& row : kStreamErrors) {
    // The code does not say whether a read or a write failed, so both translations are tried; the
    // first matching row wins.
    if (ResultCodeOfLinuxError(row.linux_number, /*reading=*/true) == code ||
        ResultCodeOfLinuxError(row.linux_number, /*reading=*/false) == code) {
      return row.error;
    }
  }
  // Undoes the negation of an error without a row: -70 gives 70.
  return code < 0 ? -code : code;
}

std::string SystemErrorText(std::int32_t error) {
  // The runtime's C library speaks English, as glibc's descriptions do.
  const char* text = std::strerror(RuntimeErrorOfResultCode(error));
  if (text == nullptr || *text == '\0') return "error " + std::to_string(error);
  return text;
}

}  // namespace powersum::platform
