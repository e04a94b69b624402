// The decimal text of a 32-bit integer as the console writes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/fixed_text.h"

namespace powersum {

// "-2147483648" is the longest.
inline constexpr std::size_t kMaxIntegerText = 11;

using IntegerText = FixedText<kMaxIntegerText>;

// A minus sign when negative, then the digits without leading zeros (0 is
// "0"); no plus sign, no separators. Pure.
IntegerText FormatInteger(std::int32_t value);

}  // namespace powersum
