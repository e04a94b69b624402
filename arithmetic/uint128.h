// An unsigned 128-bit integer for compilers that have none built in (GCC on
// 32-bit x86): the operations the exact floating-point core uses, with the
// same results as unsigned __int128, arithmetic taken modulo 2^128.
#pragma once

#include <compare>
#include <cstdint>

namespace powersum {

class UInt128 {
 public:
  // Implicit, as the built-in type converts from its smaller integers.
  constexpr UInt128(std::uint64_t low = 0) : high_(0), low_(low) {}
  static constexpr UInt128 FromHalves(std::uint64_t high, std::uint64_t low) {
    UInt128 value(low);
    value.high_ = high;
    return value;
  }

  constexpr std::uint64_t High() const { return high_; }
  constexpr std::uint64_t Low() const { return low_; }
  // The low 64 bits, as a cast of the built-in type gives them.
  constexpr explicit operator std::uint64_t() const { return low_; }

  friend constexpr bool operator==(const UInt128&, const UInt128&) = default;
  // high_ is declared first, so it decides first.
  friend constexpr std::strong_ordering operator<=>(const UInt128&, const UInt128&) = default;

  // Shifts by 0 to 127 places.
  friend constexpr UInt128 operator<<(UInt128 value, int shift) {
    if (shift == 0) return value;
    if (shift >= 64) return FromHalves(value.low_ << (shift - 64), 0);
    return FromHalves((value.high_ << shift) | (value.low_ >> (64 - shift)), value.low_ << shift);
  }
  friend constexpr UInt128 operator>>(UInt128 value, int shift) {
    if (shift == 0) return value;
    if (shift >= 64) return UInt128(value.high_ >> (shift - 64));
    return FromHalves(value.high_ >> shift, (value.low_ >> shift) | (value.high_ << (64 - shift)));
  }
  constexpr UInt128& operator<<=(int shift) { return *this = *this << shift; }
  constexpr UInt128& operator>>=(int shift) { return *this = *this >> shift; }

  friend constexpr UInt128 operator&(UInt128 a, UInt128 b) {
    return FromHalves(a.high_ & b.high_, a.low_ & b.low_);
  }
  friend constexpr UInt128 operator+(UInt128 a, UInt128 b) {
    const std::uint64_t low = a.low_ + b.low_;
    return FromHalves(a.high_ + b.high_ + (low < a.low_ ? 1 : 0), low);
  }
  friend constexpr UInt128 operator-(UInt128 a, UInt128 b) {
    return FromHalves(a.high_ - b.high_ - (a.low_ < b.low_ ? 1 : 0), a.low_ - b.low_);
  }
  friend constexpr UInt128 operator*(UInt128 a, UInt128 b) {
    UInt128 product = WideProduct(a.low_, b.low_);
    product.high_ += a.high_ * b.low_ + a.low_ * b.high_;
    return product;
  }
  friend constexpr UInt128 operator/(UInt128 a, UInt128 b) {
    UInt128 quotient, remainder;
    Divide(a, b, quotient, remainder);
    return quotient;
  }
  friend constexpr UInt128 operator%(UInt128 a, UInt128 b) {
    UInt128 quotient, remainder;
    Divide(a, b, quotient, remainder);
    return remainder;
  }

 private:
  // The full 128-bit product of two 64-bit values, from 32-bit halves.
  static constexpr UInt128 WideProduct(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t kHalf = 0xFFFFFFFF;
    const std::uint64_t a_low = a & kHalf, a_high = a >> 32;
    const std::uint64_t b_low = b & kHalf, b_high = b >> 32;
    const std::uint64_t low_low = a_low * b_low;
    const std::uint64_t high_low = a_high * b_low;
    const std::uint64_t low_high = a_low * b_high;
    const std::uint64_t high_high = a_high * b_high;
    // The middle column, with the carry out of the low word's upper half.
    const std::uint64_t middle = (low_low >> 32) + (high_low & kHalf) + (low_high & kHalf);
    return FromHalves(high_high + (high_low >> 32) + (low_high >> 32) + (middle >> 32),
                      (middle << 32) | (low_low & kHalf));
  }

  // Long division, one bit at a time; the divisor must not be 0.
  static constexpr void Divide(UInt128 dividend, UInt128 divisor, UInt128& quotient,
                               UInt128& remainder) {
    quotient = 0;
    remainder = 0;
    for (int bit = 127; bit >= 0; --bit) {
      // The remainder stays below the divisor; a bit shifted out of it
      // means that it now exceeds the divisor.
      const bool carry = (remainder.high_ >> 63) != 0;
      remainder = (remainder << 1) + ((dividend >> bit) & 1);
      if (carry || remainder >= divisor) {
        remainder = remainder - divisor;
        quotient = quotient + (UInt128(1) << bit);
      }
    }
  }

  std::uint64_t high_;
  std::uint64_t low_;
};

}  // namespace powersum
