// The products and powers of the kernel: PowerOf(k, m) in every lane, by
// the same binary exponentiation as the rest of the program, each product
// either rounded once (plain) or under the two-step rule (exact).
//
// Why the exact products are exact: the two-step result differs from the
// hardware product p only where the first rounding lands the exact product
// on the midpoint beside p (two_step_fma.h), which the product's error
// a * b - p shows. Where the instruction set has a fused multiply-add it
// gives that error exactly; elsewhere Dekker's product of Veltkamp-split
// halves gives the same error, exactly. The kernel is compiled without
// contraction, so no product and sum become one rounding behind the code's
// back.

// Highway's include guard, flipped for each target.
#if defined(POWERSUM_FAST_SUM_SUM_KERNEL_PRODUCTS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef POWERSUM_FAST_SUM_SUM_KERNEL_PRODUCTS_INL_H_
#undef POWERSUM_FAST_SUM_SUM_KERNEL_PRODUCTS_INL_H_
#else
#define POWERSUM_FAST_SUM_SUM_KERNEL_PRODUCTS_INL_H_
#endif

#include <hwy/highway.h>

#include <cstdint>

#include "fast_sum/product_bounds.h"
#include "fast_sum/sum_kernel_lanes-inl.h"
#include "fast_sum/two_step_fma.h"

HWY_BEFORE_NAMESPACE();
namespace powersum::fast_sum {
namespace HWY_NAMESPACE {
namespace {

#if !HWY_NATIVE_FMA
// x = high + low, each half with at most 26 significant bits (Veltkamp's
// split, kSplitter), so that products of halves are exact.
HWY_INLINE void Split(V x, V& high, V& low) {
  const V scaled = hn::Mul(x, hn::Set(D(), kSplitter));
  high = hn::Sub(scaled, hn::Sub(scaled, x));
  low = hn::Sub(x, high);
}

// Dekker's product: a * b - product exactly, from the products of the
// halves, when no step overflows (a, b of 1 or more never underflow). When
// one does, the error is infinite or NaN, never a wrong finite number.
template <bool kSquare>
HWY_INLINE V DekkerError(V a, V b, V product) {
  V a_high, a_low;
  Split(a, a_high, a_low);
  V error;
  if constexpr (kSquare) {
    const V cross = hn::Mul(a_high, a_low);
    error = hn::Sub(hn::Mul(a_high, a_high), product);
    error = hn::Add(error, hn::Add(cross, cross));
    error = hn::Add(error, hn::Mul(a_low, a_low));
  } else {
    V b_high, b_low;
    Split(b, b_high, b_low);
    error = hn::Sub(hn::Mul(a_high, b_high), product);
    error = hn::Add(error, hn::Mul(a_high, b_low));
    error = hn::Add(error, hn::Mul(a_low, b_high));
    error = hn::Add(error, hn::Mul(a_low, b_low));
  }
  return error;
}
#endif

// The error a * b - product of the product rounded once, for a, b of 1 or
// more, exactly, for any product.
template <bool kSquare>
HWY_INLINE V ProductError(V a, V b, [[maybe_unused]] V product) {
#if HWY_NATIVE_FMA
  return hn::MulSub(a, b, product);
#else
  // The split multiplies by 2^27 + 1, and the products of the high halves
  // may exceed the product, so both factors are first scaled by 2^-60:
  // exact for numbers of 1 or more, far from overflow and underflow, and
  // it scales the rounded product and its error by exactly 2^-120. Any
  // scale of 2^-28 or less keeps a factor below 2^1024 finite in the split,
  // so half the scale's exponent gives the same errors: no product tells
  // them apart, only the powers near the top of the range (k^65) tell a
  // product without the scale.
  const D d;
  const V down = hn::Set(d, kDekkerScaleDown);
  const V as = hn::Mul(a, down);
  const V bs = kSquare ? as : hn::Mul(b, down);
  const V error = DekkerError<kSquare>(as, bs, hn::Mul(as, bs));
  return hn::Mul(error, hn::Set(d, kDekkerScaleUp));
#endif
}

// The two-step product in every lane (as TwoStepProduct).
template <bool kSquare>
HWY_INLINE V ExactProduct(V a, V b) {
  const D d;
  const DU du;
  const V product = hn::Mul(a, b);
  const V error = ProductError<kSquare>(a, b, product);
  const VU bits = hn::BitCast(du, product);
  const VU one = hn::Set(du, 1);
  const auto odd = hn::RebindMask(d, hn::Eq(hn::And(bits, one), one));
  const V half_unit = hn::BitCast(
      d, hn::Sub(hn::And(bits, hn::Set(du, kExponentMask)), hn::Set(du, kHalfUnitShift)));
  const V distance = hn::Abs(error);
  const auto near_half = hn::And(hn::Ge(distance, hn::Mul(half_unit, hn::Set(d, kNearHalf))),
                                 hn::Lt(distance, half_unit));
  const auto to_even = hn::RebindMask(du, hn::And(odd, near_half));
  // +1 for a positive error, -1 for a negative one.
  const auto below = hn::RebindMask(du, hn::Lt(error, hn::Zero(d)));
  const VU step = hn::IfThenElse(below, hn::Set(du, ~std::uint64_t{0}), one);
  return hn::BitCast(d, hn::IfThenElse(to_even, hn::Add(bits, step), bits));
}

// PowerOf(k, m) for every k of `k`, as TwoStepPower (kExact) or with every
// product rounded once (plain: within a few units in the last place of the
// term), m of 1 or more: the same products in the same order, written so
// that no lane needs a flag of its own.
template <bool kExact, int kCount>
HWY_INLINE void Powers(const V (&k)[kCount], std::int32_t m, V (&terms)[kCount]) {
  V power[kCount];
  POWERSUM_UNROLL
  for (int j = 0; j < kCount; ++j) power[j] = k[j];
  // The square of an integer k below 2^32 is exact in 64 bits.
  bool square_is_exact = true;
  const auto square = [&] {
    POWERSUM_UNROLL
    for (int j = 0; j < kCount; ++j) {
      power[j] = kExact && !square_is_exact ? ExactProduct<true>(power[j], power[j])
                                            : hn::Mul(power[j], power[j]);
    }
    square_is_exact = false;
  };
  // k^(2^z) for the lowest bit 2^z of m is the first factor of the term.
  for (; m % 2 == 0 && m != 0; m /= 2) square();
  POWERSUM_UNROLL
  for (int j = 0; j < kCount; ++j) terms[j] = power[j];
  for (m /= 2; m != 0; m /= 2) {
    square();
    if (m % 2 != 0) {
      POWERSUM_UNROLL
      for (int j = 0; j < kCount; ++j) {
        terms[j] = kExact ? ExactProduct<false>(terms[j], power[j]) : hn::Mul(terms[j], power[j]);
      }
    }
  }
}

// The plain terms of a batch.
template <int kCount>
HWY_INLINE void PlainPowers(const V (&k)[kCount], std::int32_t m, V (&terms)[kCount]) {
  Powers<false>(k, m, terms);
}

// PowerOf(k, m) for one vector with the second look in every product:
// needed rarely, so kept out of line.
HWY_NOINLINE V ExactPowers(V k, std::int32_t m) {
  const V one_k[1] = {k};
  V one_term[1];
  Powers<true>(one_k, m, one_term);
  return one_term[0];
}

// The plain term k^m, m of 2 or more known when compiling, as x * w: its
// last product is left to the caller, which rounds it only once, in the
// grid's addition. The products are those of Powers: the slack of plain
// terms (sum_kernel_counts-inl.h) holds for a term rounded in one product
// fewer.
template <std::int32_t kM>
HWY_INLINE void LastFactors(V k, V& x, V& w) {
  static_assert(kM >= 2);
  V power = k;     // k^(2^i)
  V previous = k;  // k^(2^(i-1))
  V term = k;      // k to the bits of m below 2^i
  bool has_term = false;
#pragma GCC unroll 32
  for (std::int32_t m = kM; m != 1; m /= 2) {
    if (m % 2 != 0) {
      term = has_term ? hn::Mul(term, power) : power;
      has_term = true;
    }
    previous = power;
    power = hn::Mul(power, power);
  }
  // The top bit: term * power, or the last square for a power of 2.
  x = has_term ? term : previous;
  w = has_term ? power : previous;
}

}  // namespace
}  // namespace HWY_NAMESPACE
}  // namespace powersum::fast_sum
HWY_AFTER_NAMESPACE();

#endif  // per-target include guard
