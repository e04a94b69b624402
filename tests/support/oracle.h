// The reference for the differential tests: the x87 extended format, which
// x86-64 compilers give as long double, computing under Linux's default
// precision control of a 64-bit significand with round to nearest, ties to
// even. Also the scale of a differential run, read from
// POWERSUM_ORACLE_SCALE.
//
// Header only and included by the oracle tests alone, so no other test
// carries x87 code.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "arithmetic/extended.h"

#if LDBL_MANT_DIG != 64
#error "the oracle needs long double to be the x87 extended format"
#endif

namespace powersum::testing {

// The multiplier of every differential run's iteration count: 1 when
// POWERSUM_ORACLE_SCALE is unset. A value that is not a positive integer
// stops the run, since a long run silently cut short would prove nothing.
inline std::uint64_t OracleScale() {
  const char* text = std::getenv("POWERSUM_ORACLE_SCALE");
  if (text == nullptr || *text == '\0') return 1;
  char* end = nullptr;
  const unsigned long long scale = std::strtoull(text, &end, 10);
  if (*end != '\0' || scale == 0 || text[0] == '-') {
    std::fprintf(stderr, "POWERSUM_ORACLE_SCALE must be a positive integer, not \"%s\"\n", text);
    std::abort();
  }
  return scale;
}

// `per_unit` iterations for every unit of the scale.
inline std::uint64_t ScaledCount(std::uint64_t per_unit) { return per_unit * OracleScale(); }

// Bits 8-9 of the x87 control word: 3 when every result is rounded to a
// 64-bit significand, which the oracle relies on.
inline unsigned X87PrecisionControl() {
  std::uint16_t control_word = 0;
  __asm__ volatile("fnstcw %0" : "=m"(control_word));
  return (control_word >> 8) & 3u;
}

// The 80-bit format: 64-bit significand with an explicit leading bit, then
// sign and a 15-bit exponent biased by 16383.
inline constexpr int kX87ExponentBias = 16383;

// The exact value as a long double. The exponent must lie in the 80-bit
// format's normal range, -16382 … 16383.
inline long double ToLongDouble(Extended value) {
  long double result = 0.0L;
  if (value.significand == 0) return result;
  const auto biased = static_cast<std::uint16_t>(value.exponent + kX87ExponentBias);
  unsigned char bytes[sizeof(long double)] = {};
  std::memcpy(bytes, &value.significand, 8);
  std::memcpy(bytes + 8, &biased, 2);
  std::memcpy(&result, bytes, sizeof result);
  return result;
}

// The exact magnitude of a finite long double (denormals included).
inline Extended FromLongDouble(long double value) {
  unsigned char bytes[sizeof(long double)];
  std::memcpy(bytes, &value, sizeof bytes);
  std::uint64_t significand = 0;
  std::uint16_t sign_and_exponent = 0;
  std::memcpy(&significand, bytes, 8);
  std::memcpy(&sign_and_exponent, bytes + 8, 2);
  if (significand == 0) return {};
  const int biased = sign_and_exponent & 0x7FFF;
  // A denormal has the exponent of biased 1 and no leading bit.
  int exponent = (biased == 0 ? 1 : biased) - kX87ExponentBias;
  while ((significand >> 63) == 0) {
    significand <<= 1;
    --exponent;
  }
  return {significand, exponent};
}

// One x87 operation each, its result rounded to the 64-bit significand and
// kept in memory, so that nothing is carried in a register in between.
inline long double X87Multiply(long double a, long double b) {
  volatile long double result = a * b;
  return result;
}
inline long double X87Divide(long double a, long double b) {
  volatile long double result = a / b;
  return result;
}
inline long double X87Add(long double a, long double b) {
  volatile long double result = a + b;
  return result;
}

// The value rounded to an integer under the current rounding (to nearest,
// ties to even).
inline long double X87RoundToInteger(long double value) {
  volatile long double result = std::nearbyint(value);
  return result;
}

// The store of an x87 value into a double: with the overflow masked (as
// Linux has it) an overflowing store gives infinity, reported here as the
// overflow flag with no value.
inline StoredDouble X87StoreDouble(long double value) {
  volatile double stored = static_cast<double>(value);
  if (std::isinf(stored)) return {0.0, true};
  return {stored, false};
}

// The rounding rule as the x87 unit realises it: exact operands, the
// operation rounded to 64 bits, then stored as a double.
inline StoredDouble X87MultiplyDoubles(double a, double b) {
  return X87StoreDouble(X87Multiply(a, b));
}
inline StoredDouble X87AddDoubles(double a, double b) { return X87StoreDouble(X87Add(a, b)); }

// Texts for failure messages.
inline std::string HexBits(std::uint64_t bits) {
  char text[19];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(bits));
  return text;
}
inline std::string Describe(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  char text[64];
  std::snprintf(text, sizeof text, "%a (%s)", value, HexBits(bits).c_str());
  return text;
}
inline std::string Describe(Extended value) {
  return HexBits(value.significand) + " * 2^(" + std::to_string(value.exponent) + " - 63)";
}
inline std::string Describe(StoredDouble stored) {
  return stored.overflow ? std::string("overflow") : Describe(stored.value);
}

// Whether two stored results are the same: both overflows, or the same
// bits.
inline bool Same(StoredDouble a, StoredDouble b) {
  if (a.overflow || b.overflow) return a.overflow == b.overflow;
  std::uint64_t a_bits, b_bits;
  std::memcpy(&a_bits, &a.value, sizeof a_bits);
  std::memcpy(&b_bits, &b.value, sizeof b_bits);
  return a_bits == b_bits;
}

}  // namespace powersum::testing
