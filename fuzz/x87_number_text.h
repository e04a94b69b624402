// The number text's steps carried out by the x87 unit itself, in long
// double (x86-64 only): the reference the number-text fuzzer compares
// FormatReal with. Its powers of ten come from the C library's correctly
// rounded conversion, not from the program's table, so that the table is
// checked too.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/oracle.h"

namespace powersum::fuzz {

// 10^n, nearest in the 64-bit-significand format, for every n that one of
// the three scaling factors can be.
inline long double X87TenToThe(int n) {
  static const std::array<long double, 4609> table = [] {
    std::array<long double, 4609> powers{};
    for (int i = 0; i < static_cast<int>(powers.size()); ++i) {
      const std::string text = "1e" + std::to_string(i);
      powers[i] = std::strtold(text.c_str(), nullptr);
    }
    return powers;
  }();
  return table[n];
}

inline std::string DecimalText(std::uint64_t value) { return std::to_string(value); }

inline std::uint64_t PowerOfTenInteger(int n) {
  std::uint64_t power = 1;
  while (n-- > 0) power *= 10;
  return power;
}

// The text of a finite double of 0 or more.
inline std::string X87NumberText(double value) {
  using testing::X87Divide;
  using testing::X87Multiply;
  using testing::X87RoundToInteger;

  // Scaling: 1 <= s < 16 with value ~ s * 10^e.
  long double s = value;
  int e = 0;
  if (value >= 10) {
    for (;;) {
      const int b = std::ilogb(s);
      const int k = static_cast<int>(std::floor(static_cast<double>(b) * 19728.0 / 65536.0));
      if (k == 0) break;
      e += k;
      const int p = std::abs(k);
      const auto apply = [&](int exponent) {
        const long double factor = X87TenToThe(exponent);
        s = k > 0 ? X87Divide(s, factor) : X87Multiply(s, factor);
      };
      apply(p % 32);
      if ((p / 32) % 16 != 0) apply(32 * ((p / 32) % 16));
      if (p >= 512) apply(512 * (p / 512));
    }
  }

  // V = t * 10^(e - 17).
  const auto t = static_cast<std::uint64_t>(X87RoundToInteger(X87Multiply(s, X87TenToThe(17))));

  if (e > 35) {
    // Two significant digits, a half going up.
    const std::string digits = DecimalText(t);
    const int tail_places = static_cast<int>(digits.size()) - 2;
    const std::uint64_t unit = PowerOfTenInteger(tail_places);
    std::uint64_t leading = t / unit;
    if (2 * (t % unit) >= unit) ++leading;
    int x = e - 17 + static_cast<int>(digits.size()) - 1;
    if (leading == 100) {
      leading = 10;
      ++x;
    }
    char text[32];
    std::snprintf(text, sizeof text, " %d.%dE+%04d", static_cast<int>(leading / 10),
                  static_cast<int>(leading % 10), x);
    return text;
  }
  if (e >= 17) return DecimalText(t) + std::string(static_cast<std::size_t>(e - 17), '0');
  // The places below the units are rounded away, a half going up.
  const std::uint64_t unit = PowerOfTenInteger(17 - e);
  std::uint64_t whole = t / unit;
  if (2 * (t % unit) >= unit) ++whole;
  return DecimalText(whole);
}

}  // namespace powersum::fuzz
