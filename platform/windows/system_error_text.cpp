#include "platform/system_error_text.h"

#include <windows.h>

#include <array>
#include <string>

namespace powersum::platform {

std::string SystemErrorText(std::int32_t error) {
  // The system's message in US English; a Windows without English messages
  // installed has none, and the number stands alone.
  std::array<char, 512> text{};
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
      nullptr, static_cast<DWORD>(error), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text.data(),
      static_cast<DWORD>(text.size()), nullptr);
  std::string message(text.data(), length);
  while (!message.empty() && (message.back() == ' ' || message.back() == '\r' ||
                              message.back() == '\n' || message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) return "error " + std::to_string(error);
  return message;
}

}  // namespace powersum::platform
