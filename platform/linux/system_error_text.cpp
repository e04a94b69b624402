#include "platform/system_error_text.h"

#include <errno.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/linux/errno_codes.h"
#include "platform/result_codes.h"

namespace powersum::platform {
namespace {

// Linux's error numbers that are, by number, result codes of another
// meaning with a message of their own, and the codes they are recorded as
// instead: Windows' code of the same meaning (its winsock codes for the
// network), or the negated number where Windows has none. ENOENT is 2,
// "file not found", on both systems and is kept like every other number.
struct ErrnoTranslation {
  int error;
  std::int32_t same_number;  // the code the number would be taken for
  std::int32_t when_reading;
  std::int32_t when_writing;
};

constexpr ErrnoTranslation kErrnoTranslations[] = {
    // A device or terminal failed.
    {EIO, kAccessDenied, kReadFault, kWriteFault},
    // Retried where it comes, so never recorded; named all the same.
    {EINTR, kTooManyOpenFiles, kInterrupted, kInterrupted},
    {ESRCH, kInvalidFileName, -ESRCH, -ESRCH},
    {ENETDOWN, kReadPastEnd, kNetworkDown, kNetworkDown},
    {ENETUNREACH, kDiskFull, kNetworkUnreachable, kNetworkUnreachable},
    {EISCONN, kInvalidNumber, kAlreadyConnected, kAlreadyConnected},
};

constexpr bool EveryTranslationMeetsItsCode() {
  for (const ErrnoTranslation& row : kErrnoTranslations) {
    if (row.error != row.same_number) return false;
  }
  return true;
}
static_assert(EveryTranslationMeetsItsCode(), "a translated error number is its code's number");

}  // namespace

int ResultCodeOfErrno(int error, bool reading) {
  for (const ErrnoTranslation& row : kErrnoTranslations) {
    if (row.error == error) return reading ? row.when_reading : row.when_writing;
  }
  return error;
}

int ErrnoOfResultCode(int code) {
  for (const ErrnoTranslation& row : kErrnoTranslations) {
    if (row.when_reading == code || row.when_writing == code) return row.error;
  }
  return code;
}

std::string SystemErrorText(std::int32_t error) {
  const int number = ErrnoOfResultCode(error);
  // strerror would speak the user's language where LC_MESSAGES is set;
  // glibc's description is the untranslated English one.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
  const char* text = strerrordesc_np(number);
#else
  const char* text = std::strerror(number);
#endif
  if (text == nullptr) return "error " + std::to_string(error);
  return text;
}

}  // namespace powersum::platform
