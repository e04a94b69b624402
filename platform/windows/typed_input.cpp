#include "platform/windows/typed_input.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/result_codes.h"
#include "platform/windows/code_page_text.h"

namespace powersum::platform {
namespace {

bool IsHighSurrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// One read of the console into `into`; 0, or the system's code of a failed
// read. Ctrl+C or Ctrl+Break typed during the read cuts it short: it
// succeeds with no characters and says it was aborted. That is no end of
// input: the console's control handler ends the run (or, where the process
// was told to ignore the key, the line is typed again), so the console is
// read again.
int ReadTyped(HANDLE console, wchar_t* into, DWORD capacity, DWORD& count) {
  for (;;) {
    count = 0;
    SetLastError(ERROR_SUCCESS);
    if (!ReadConsoleW(console, into, capacity, &count, nullptr)) {
      const DWORD error = GetLastError();
      return error != ERROR_SUCCESS ? static_cast<int>(error) : kReadFault;
    }
    if (count != 0 || GetLastError() != ERROR_OPERATION_ABORTED) return 0;
  }
}

}  // namespace

ReadResult TypedInput::Read(HANDLE console, std::uint8_t* buffer, std::size_t capacity) {
  if (start_ == end_) {
    const std::size_t held = holds_high_surrogate_ ? 1 : 0;
    DWORD count = 0;
    if (const int error =
            ReadTyped(console, wide_.data() + held, static_cast<DWORD>(kCharacters), count);
        error != 0) {
      return {0, error};
    }
    if (count == 0) return {0, 0};
    std::size_t size = held + count;
    holds_high_surrogate_ = IsHighSurrogate(wide_[size - 1]);
    if (holds_high_surrogate_) --size;
    std::string typed = WideToCp932({wide_.data(), size});
    // A system without the converter: ASCII as it is, anything else a mark.
    if (typed.empty()) {
      for (std::size_t i = 0; i < size; ++i)
        typed += wide_[i] < 0x80 ? static_cast<char>(wide_[i]) : '?';
    }
    if (holds_high_surrogate_) wide_[0] = wide_[size];
    end_ = std::min(typed.size(), bytes_.size());
    std::memcpy(bytes_.data(), typed.data(), end_);
    start_ = 0;
    if (end_ == 0) return Read(console, buffer, capacity);  // only a high surrogate came
  }
  const std::size_t count = std::min(capacity, end_ - start_);
  std::memcpy(buffer, bytes_.data() + start_, count);
  start_ += count;
  return {count, 0};
}

}  // namespace powersum::platform
