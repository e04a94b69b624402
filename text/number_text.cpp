// The result number's text. The value is scaled by powers of ten to
// a ≈ s × 10^E with 1 ≤ s < 16, and every digit of the text is then taken
// from one integer t = round(s × 10^17), so that the text depends on nothing
// but the 64-bit-significand arithmetic and the constant table of powers.
#include "text/number_text.h"

#include <array>
#include <cmath>
#include <cstdint>

#include "arithmetic/extended.h"
#include "text/powers_of_ten.h"

namespace powersum {
namespace {

// 10^0 .. 10^19 as integers.
constexpr std::array<std::uint64_t, 20> kIntegerPowersOfTen = [] {
  std::array<std::uint64_t, 20> powers{};
  std::uint64_t power = 1;
  for (std::uint64_t& entry : powers) {
    entry = power;
    power *= 10;
  }
  return powers;
}();

// The last digit of t stands at the place of 10^(E - 17).
constexpr int kPlacesBelowLeadingDigit = 17;

// Up to this decimal exponent the text is the whole number (at most
// 19 + 18 = 37 digits); above it, which after scaling is exactly the values
// from 2^120 on, it is the exponent form.
constexpr int kLargestFixedFormExponent = 35;

// a ≈ s × 10^E.
struct ScaledValue {
  int decimal_exponent = 0;  // E
  Extended scaled;           // s
};

// V = t × 10^(E - 17), the decimal approximation every digit comes from.
struct DecimalApproximation {
  std::uint64_t digits = 0;  // t, below 1.6 × 10^18
  int decimal_exponent = 0;  // E
};

// ⌊b × log10 2⌋ with log10 2 taken as 19728 / 65536. The shift is
// arithmetic, so a negative b floors too.
int DecimalStep(int binary_exponent) { return (binary_exponent * 19728) >> 16; }

// s × 10^-k: a division for k above 0, a multiplication for k below 0, by up
// to three factors from the table and with a rounding after each.
Extended ScaleByTenToTheMinus(Extended s, int k) {
  const int p = k > 0 ? k : -k;
  const auto apply = [k](Extended value, Extended factor) {
    return k > 0 ? DivideExtended(value, factor) : MultiplyExtended(value, factor);
  };
  s = apply(s, TenToThe(p % 32));
  if ((p / 32) % 16 != 0) s = apply(s, TenToThe32Times((p / 32) % 16));
  if (p >= 512) s = apply(s, TenToThe512Times(p / 512));
  return s;
}

// Values below 10 stay as they are (E = 0); larger ones are scaled until
// the estimate of the decimal step is 0, which leaves 1 ≤ s < 16.
ScaledValue Scale(double magnitude) {
  ScaledValue value{0, ToExtended(magnitude)};
  if (magnitude < 10) return value;
  for (;;) {
    // A non-zero s lies in [2^exponent, 2^(exponent + 1)).
    const int k = DecimalStep(value.scaled.exponent);
    if (k == 0) return value;
    value.decimal_exponent += k;
    value.scaled = ScaleByTenToTheMinus(value.scaled, k);
  }
}

DecimalApproximation Approximate(const ScaledValue& value) {
  const Extended shifted = MultiplyExtended(value.scaled, TenToThe(kPlacesBelowLeadingDigit));
  return {RoundToInteger(shifted), value.decimal_exponent};
}

// value / 10^places rounded to a whole number, a half going up.
std::uint64_t DropPlacesHalfUp(std::uint64_t value, int places) {
  const std::uint64_t divisor = kIntegerPowersOfTen[places];
  const std::uint64_t quotient = value / divisor;
  const std::uint64_t remainder = value % divisor;
  return remainder >= divisor - remainder ? quotient + 1 : quotient;
}

int DigitCount(std::uint64_t value) {
  int count = 1;
  while (count < 20 && value >= kIntegerPowersOfTen[count]) ++count;
  return count;
}

void Append(RealText& text, char byte) { text.bytes[text.size++] = byte; }

// The decimal digits of value, with leading zeros up to min_width.
void AppendDigits(RealText& text, std::uint64_t value, int min_width = 1) {
  char reversed[20];
  int count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 || count < min_width);
  while (count > 0) Append(text, reversed[--count]);
}

// V rounded to a whole number, a half going up.
RealText FixedForm(const DecimalApproximation& v) {
  RealText text{};
  const int places_after_point = kPlacesBelowLeadingDigit - v.decimal_exponent;
  if (places_after_point > 0) {
    AppendDigits(text, DropPlacesHalfUp(v.digits, places_after_point));
  } else {
    AppendDigits(text, v.digits);
    if (v.digits != 0) {
      for (int zero = 0; zero < -places_after_point; ++zero) Append(text, '0');
    }
  }
  return text;
}

// V rounded to two significant digits, a half going up: " d.dE+XXXX".
RealText ExponentForm(const DecimalApproximation& v) {
  const int digit_count = DigitCount(v.digits);
  std::uint64_t leading = DropPlacesHalfUp(v.digits, digit_count - 2);
  int exponent = v.decimal_exponent + (digit_count - 1) - kPlacesBelowLeadingDigit;
  if (leading == 100) {  // 9.96 became 10.0
    leading = 10;
    ++exponent;
  }
  RealText text{};
  Append(text, ' ');
  Append(text, static_cast<char>('0' + leading / 10));
  Append(text, '.');
  Append(text, static_cast<char>('0' + leading % 10));
  Append(text, 'E');
  Append(text, '+');
  AppendDigits(text, static_cast<std::uint64_t>(exponent), 4);
  return text;
}

}  // namespace

// The value must be finite. Its sign is ignored, as the exact conversion
// ignores it, so that a negative argument cannot leave the ranges the
// steps rely on.
RealText FormatReal(double value) {
  const DecimalApproximation v = Approximate(Scale(std::fabs(value)));
  return v.decimal_exponent > kLargestFixedFormExponent ? ExponentForm(v) : FixedForm(v);
}

}  // namespace powersum
