#include "platform/linux_error_codes.h"

#include <cstdint>

#include "platform/result_codes.h"

namespace powersum::platform {
namespace {

// Linux's error numbers that are, by number, result codes of another
// meaning with a message of their own, and the codes they are recorded as
// instead: Windows' code of the same meaning (its winsock codes for the
// network), or the negated number where Windows has none. ENOENT is 2,
// "file not found", on both systems and is kept like every other number.
struct LinuxErrorTranslation {
  int number;
  std::int32_t same_number;  // the code the number would be taken for
  std::int32_t when_reading;
  std::int32_t when_writing;
};

constexpr LinuxErrorTranslation kLinuxErrorTranslations[] = {
    {5, kAccessDenied, kReadFault, kWriteFault},  // EIO: a device or terminal failed
    // EINTR: retried where it comes, so never recorded; named all the same.
    {4, kTooManyOpenFiles, kInterrupted, kInterrupted},
    {3, kInvalidFileName, -3, -3},                                // ESRCH
    {100, kReadPastEnd, kNetworkDown, kNetworkDown},              // ENETDOWN
    {101, kDiskFull, kNetworkUnreachable, kNetworkUnreachable},   // ENETUNREACH
    {106, kInvalidNumber, kAlreadyConnected, kAlreadyConnected},  // EISCONN
};

constexpr bool EveryTranslationMeetsItsCode() {
  for (const LinuxErrorTranslation& row : kLinuxErrorTranslations) {
    if (row.number != row.same_number) return false;
  }
  return true;
}
static_assert(EveryTranslationMeetsItsCode(), "a translated error number is its code's number");

#ifdef __linux__
constexpr bool EveryStreamErrorHasLinuxNumber() {
  for (const StreamError& row : kStreamErrors) {
    if (row.error != row.linux_number) return false;
  }
  return true;
}
static_assert(EveryStreamErrorHasLinuxNumber(), "the table's Linux numbers are this system's");
#endif

}  // namespace

int ResultCodeOfLinuxError(int number, bool reading) {
  for (const LinuxErrorTranslation& row : kLinuxErrorTranslations) {
    if (row.number == number) return reading ? row.when_reading : row.when_writing;
  }
  return number;
}

int LinuxErrorOfResultCode(int code) {
  for (const LinuxErrorTranslation& row : kLinuxErrorTranslations) {
    if (row.when_reading == code || row.when_writing == code) return row.number;
  }
  return code;
}

}  // namespace powersum::platform
