// The dialogue's texts as the user receives them: the tests' one record of
// their Shift_JIS bytes, kept apart from the program's own dialogue/texts.h
// (dialogue_texts_test holds the two against each other).
//
// tests/windows/run_wine_tests.sh reads the hexadecimal strings from this
// file by name: keep each one as `kName[] = "..." "...";` with nothing but
// hexadecimal pairs and spaces inside the quotes.
#pragma once

#include <string>
#include <string_view>

#include "tests/support/hex.h"

namespace powersum::testing {

namespace dialogue_hex {
// 累乗の和　Σｋ^m（ｋ=１～ n）
inline constexpr char kTitle[] =
    "97 DD 8F E6 82 CC 98 61 81 40 83 B0 82 8B 5E 6D 81 69 82 8B 3D 82 50 81 60 20 6E 81 6A";
// 何乗の和 (0 を入れると終了) [ｍ] ?
inline constexpr char kExponentPrompt[] =
    "89 BD 8F E6 82 CC 98 61 20 28 30 20 82 F0 93 FC 82 EA 82 E9 82 C6 8F 49 97 B9 29 20 5B 82 "
    "8D 5D 20 3F 20";
// １からいくつまでの和 [ｎ] ?
inline constexpr char kLimitPrompt[] =
    "82 50 82 A9 82 E7 82 A2 82 AD 82 C2 82 DC 82 C5 82 CC 98 61 20 5B 82 8E 5D 20 3F 20";
// Σｋ^ before m
inline constexpr char kResultHead[] = "83 B0 82 8B 5E";
// （ｋ＝１～ between m and n
inline constexpr char kResultMiddle[] = "81 69 82 8B 81 81 82 50 81 60";
// ）＝ and a plain space, before the sum
inline constexpr char kResultTail[] = "81 6A 81 81 20";
}  // namespace dialogue_hex

namespace dialogue_bytes {
inline const std::string kTitle = FromHex(dialogue_hex::kTitle);
inline const std::string kExponentPrompt = FromHex(dialogue_hex::kExponentPrompt);
inline const std::string kLimitPrompt = FromHex(dialogue_hex::kLimitPrompt);
inline const std::string kResultHead = FromHex(dialogue_hex::kResultHead);
inline const std::string kResultMiddle = FromHex(dialogue_hex::kResultMiddle);
inline const std::string kResultTail = FromHex(dialogue_hex::kResultTail);
inline const std::string kLineEnd = "\r\n";

// The title line, the first cycle's empty line and the exponent prompt: what
// every run shows before it reads anything.
inline const std::string kOpening = kTitle + kLineEnd + kLineEnd + kExponentPrompt;

// One result line as typed m and n produce it.
inline std::string ResultLine(std::string_view m, std::string_view n, std::string_view sum) {
  std::string line = kResultHead;
  line.append(m).append(kResultMiddle).append(n).append(kResultTail).append(sum).append(kLineEnd);
  return line;
}
}  // namespace dialogue_bytes

}  // namespace powersum::testing
