#include "platform/system_error_text.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/linux_error_codes.h"

namespace powersum::platform {

std::string SystemErrorText(std::int32_t error) {
  const int number = LinuxErrorOfResultCode(error);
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
