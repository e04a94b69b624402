#include "platform/windows/typed_input.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/result_codes.h"
#include "platform/windows/code_page_text.h"

namespace powersum::platform {
namespace {

bool IsHighSurrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

}  // namespace

ReadResult TypedInput::Read(HANDLE console, std::uint8_t* buffer, std::size_t capacity) {
  if (start_ == end_) {
    const std::size_t held = holds_high_surrogate_ ? 1 : 0;
    DWORD count = 0;
    if (!ReadConsoleW(console, wide_.data() + held, static_cast<DWORD>(kCharacters), &count,
                      nullptr)) {
      const DWORD error = GetLastError();
      return {0, error != ERROR_SUCCESS ? static_cast<int>(error) : kReadFault};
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
