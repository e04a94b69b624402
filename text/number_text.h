// The text in which a result number is written: exact digits below 10^17,
// 18 or 19 significant digits followed by zeros up to 2^120, and the
// ten-character exponent form " d.dE+dddd" from 2^120 on.
#pragma once

#include <cstddef>

#include "text/fixed_text.h"

namespace powersum {

// Longest text: 37 digits.
inline constexpr std::size_t kMaxRealText = 37;

using RealText = FixedText<kMaxRealText>;

// The text of a finite double of 0 or more. Pure; never fails.
RealText FormatReal(double value);

}  // namespace powersum
