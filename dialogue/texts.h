// The dialogue's texts, as the Shift_JIS bytes that are written. None holds
// a line end; the prompts end in a plain space so the answer follows on the
// same line.
#pragma once

#include <string_view>

namespace powersum::texts {

// 累乗の和　Σｋ^m（ｋ=１～ n）
inline constexpr std::string_view kTitle =
    "\x97\xDD\x8F\xE6\x82\xCC\x98\x61\x81\x40\x83\xB0\x82\x8B\x5E\x6D\x81\x69\x82\x8B\x3D\x82\x50"
    "\x81\x60\x20\x6E\x81\x6A";

// 何乗の和 (0 を入れると終了) [ｍ] ?
inline constexpr std::string_view kExponentPrompt =
    "\x89\xBD\x8F\xE6\x82\xCC\x98\x61\x20\x28\x30\x20\x82\xF0\x93\xFC\x82\xEA\x82\xE9\x82\xC6\x8F"
    "\x49\x97\xB9\x29\x20\x5B\x82\x8D\x5D\x20\x3F\x20";

// １からいくつまでの和 [ｎ] ?
inline constexpr std::string_view kLimitPrompt =
    "\x82\x50\x82\xA9\x82\xE7\x82\xA2\x82\xAD\x82\xC2\x82\xDC\x82\xC5\x82\xCC\x98\x61\x20\x5B\x82"
    "\x8E\x5D\x20\x3F\x20";

// Σｋ^
inline constexpr std::string_view kResultHead = "\x83\xB0\x82\x8B\x5E";

// （ｋ＝１～
inline constexpr std::string_view kResultMiddle = "\x81\x69\x82\x8B\x81\x81\x82\x50\x81\x60";

// ）＝ (with a plain space)
inline constexpr std::string_view kResultTail = "\x81\x6A\x81\x81\x20";

}  // namespace powersum::texts
