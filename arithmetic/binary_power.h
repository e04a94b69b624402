// The power loop every scalar path of the power sum shares: binary
// exponentiation, with the rounded product left to the caller.
#pragma once

#include <cstdint>

namespace powersum {

// base^exponent by binary exponentiation, the exponent's bits taken from the
// lowest up: `power` runs through base^(2^i), each one the square of the one
// before, and the result takes in the power of every set bit, in that order.
// `multiply(result, power)` and `square(power)` are the caller's rounded
// products; whatever one of them does on an overflow (raise, or give a value
// that stays an overflow) carries through. `one` is the result of exponent 0.
//
// The result starts as the power of the lowest set bit rather than as `one`
// times it: a product by 1 is exact under every rounding and cannot
// overflow, so leaving it out changes no bit and no raising step.
template <class Value, class Multiply, class Square>
inline Value BinaryPower(Value one, Value base, std::int32_t exponent, Multiply multiply,
                         Square square) {
  Value result = one;
  bool result_is_one = true;
  Value power = base;
  for (;;) {
    if (exponent % 2 != 0) {
      result = result_is_one ? power : multiply(result, power);
      result_is_one = false;
    }
    exponent /= 2;
    if (exponent == 0) return result;
    power = square(power);
  }
}

}  // namespace powersum
