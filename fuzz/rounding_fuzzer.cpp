// The exact 64-bit-significand core against the x87 unit: the two-step
// product and sum of doubles, and the extended product, quotient, rounding
// to an integer and store to a double.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "arithmetic/extended.h"
#include "tests/support/oracle.h"

namespace {

using powersum::Extended;
using powersum::StoredDouble;
namespace oracle = powersum::testing;

// Reads the input front to back; missing bytes read as 0.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  template <typename T>
  T Take() {
    T value{};
    const std::size_t part = size_ < sizeof value ? size_ : sizeof value;
    std::memcpy(&value, data_, part);
    data_ += part;
    size_ -= part;
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

bool Same(StoredDouble a, StoredDouble b) {
  if (a.overflow || b.overflow) return a.overflow == b.overflow;
  return std::memcmp(&a.value, &b.value, sizeof a.value) == 0;
}

// A finite double of 0 or more from any bit pattern.
double OperandFrom(std::uint64_t bits) {
  bits &= ~(std::uint64_t{1} << 63);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  if (!std::isfinite(value)) value = 1.7976931348623157e308;
  return value;
}

// A non-zero extended value whose exponent lies in [low, low + span).
Extended ExtendedFrom(std::uint64_t significand, std::uint16_t exponent_bits, int low, int span) {
  return {significand | (std::uint64_t{1} << 63), low + static_cast<int>(exponent_bits % span)};
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The reference needs the x87 unit's 64-bit precision (Linux's default).
  if (oracle::X87PrecisionControl() != 3) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes bytes(data, size);
  const auto a_bits = bytes.Take<std::uint64_t>();
  const auto b_bits = bytes.Take<std::uint64_t>();
  const auto a_exponent = bytes.Take<std::uint16_t>();
  const auto b_exponent = bytes.Take<std::uint16_t>();

  // The rounding rule on two doubles.
  const double a = OperandFrom(a_bits);
  const double b = OperandFrom(b_bits);
  Check(Same(powersum::MultiplyDoubles(a, b), oracle::X87MultiplyDoubles(a, b)));
  Check(Same(powersum::AddDoubles(a, b), oracle::X87AddDoubles(a, b)));

  // Extended operands well inside the 80-bit range, so that no product or
  // quotient leaves it.
  const Extended x = ExtendedFrom(a_bits, a_exponent, -8000, 16000);
  const Extended y = ExtendedFrom(b_bits, b_exponent, -8000, 16000);
  const long double lx = oracle::ToLongDouble(x);
  const long double ly = oracle::ToLongDouble(y);
  Check(powersum::MultiplyExtended(x, y) == oracle::FromLongDouble(oracle::X87Multiply(lx, ly)));
  Check(powersum::DivideExtended(x, y) == oracle::FromLongDouble(oracle::X87Divide(lx, ly)));

  // Rounding to an integer, for values below 2^64.
  const Extended below = ExtendedFrom(a_bits, a_exponent, -3, 67);
  const long double rounded = oracle::X87RoundToInteger(oracle::ToLongDouble(below));
  const auto expected_integer = static_cast<std::uint64_t>(rounded);
  Check(powersum::RoundToInteger(below) == expected_integer);

  // The store to a double, over the double's range and past both of its ends.
  const Extended stored = ExtendedFrom(b_bits, b_exponent, -1160, 2200);
  Check(Same(powersum::StoreDouble(stored), oracle::X87StoreDouble(oracle::ToLongDouble(stored))));
  return 0;
}
