// Exact software arithmetic with a 64-bit significand, rounded to nearest
// with ties to even: the precision the whole run computes in.
//
// Every result here is the one an x87 unit gives under the control word
// 0x1332 (64-bit precision, round to nearest, overflow trapped), computed
// with integer arithmetic only, so every CPU gives the same bits.
#pragma once

#include <cstdint>

namespace powersum {

// A value of 0 or more in the 80-bit extended format's precision:
// significand * 2^(exponent - 63). A non-zero value has bit 63 of its
// significand set; zero has significand 0. The exponent range is wider than
// the 80-bit format's, so nothing here ever overflows or underflows.
struct Extended {
  std::uint64_t significand = 0;
  std::int32_t exponent = 0;

  friend bool operator==(const Extended&, const Extended&) = default;
};

// The exact value of a finite double of 0 or more (the sign is ignored).
Extended ToExtended(double value);

// a * b and a / b, rounded once to a 64-bit significand. b must not be 0.
Extended MultiplyExtended(Extended a, Extended b);
Extended DivideExtended(Extended a, Extended b);

// The value rounded to an integer, ties to even. The value must be below 2^64.
std::uint64_t RoundToInteger(Extended value);

// A double produced by a store: the value, or the news that it overflowed.
struct StoredDouble {
  double value = 0;
  bool overflow = false;  // the rounded magnitude exceeds the largest double
};

// The value rounded to a double (53-bit significand, ties to even, with
// subnormal results rounded at their fixed place).
StoredDouble StoreDouble(Extended value);

// The two-step rule of the power sum: the exact a * b or a + b, rounded to
// a 64-bit significand, then stored as a double. Operands are 0 or more.
StoredDouble MultiplyDoubles(double a, double b);
StoredDouble AddDoubles(double a, double b);

}  // namespace powersum
