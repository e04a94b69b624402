// The hardware kernel, written once against Highway's portable vectors and
// compiled by Highway for each instruction set it targets (foreach_target.h
// includes this file again for each). Two vectors of lanes side by side,
// each vector at most 8 doubles, so a kernel has at most kMaxLanes lanes.
// See two_step_fma.h for the product rule and ulp_count.h for the counting
// of a lane.
//
// Where the instruction set has a fused multiply-add, it gives the error of
// a product; elsewhere Dekker's product of Veltkamp-split halves gives the
// same error, exactly. This file is compiled without contraction, so no
// product and sum become one rounding behind the code's back.

// Vectors are kept in arrays (the batches below), which the sizeless vectors
// of SVE and RISC-V cannot be; ARM has NEON.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128 | HWY_RVV)
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fast_sum/sum_kernel_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// foreach_target.h first: it includes this file once per target.
#include <hwy/highway.h>

#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#if HWY_ARCH_X86
#include <cpuid.h>
#endif

#include "fast_sum/sum_kernel.h"
#include "fast_sum/two_step_fma.h"
#include "fast_sum/ulp_count.h"

HWY_BEFORE_NAMESPACE();
namespace powersum::fast_sum {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

using D = hn::CappedTag<double, 8>;
using DU = hn::RebindToUnsigned<D>;
using V = hn::Vec<D>;
using VU = hn::Vec<DU>;
using DI = hn::RebindToSigned<D>;
using VI = hn::Vec<DI>;

constexpr std::size_t kMaxWidth = hn::MaxLanes(D());
// Lanes side by side: two vectors of them.
constexpr int kVectors = 2;
static_assert(kVectors * kMaxWidth <= kMaxLanes);
// Terms of each lane taken per round: the powers of kSteps * kVectors
// vectors are computed together, one exponent bit at a time. Instruction
// sets with narrower vectors have 16 registers, too few for four rounds
// (measured: two are faster there).
constexpr int kSteps = kMaxWidth >= 8 ? 4 : 2;
constexpr int kBatch = kSteps * kVectors;

inline double DoubleWithBits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

#if !HWY_NATIVE_FMA
// x = high + low, each half with at most 26 significant bits (Veltkamp's
// split), so that products of halves are exact.
HWY_INLINE void Split(V x, V& high, V& low) {
  const V scaled = hn::Mul(x, hn::Set(D(), 0x1p27 + 1));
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
// more. kExact: exactly, for any product; otherwise possibly infinite or
// NaN (never a wrong finite number) near the top of the double range.
template <bool kExact, bool kSquare>
HWY_INLINE V ProductError(V a, V b, V product) {
#if HWY_NATIVE_FMA
  return hn::MulSub(a, b, product);
#else
  if constexpr (!kExact) return DekkerError<kSquare>(a, b, product);
  // The split multiplies by 2^27 + 1, and the products of the high halves
  // may exceed the product, so both factors are first scaled by 2^-60:
  // exact for numbers of 1 or more, far from overflow and underflow, and
  // it scales the rounded product and its error by exactly 2^-120.
  const D d;
  const V down = hn::Set(d, 0x1p-60);
  const V as = hn::Mul(a, down);
  const V bs = kSquare ? as : hn::Mul(b, down);
  const V error = DekkerError<kSquare>(as, bs, hn::Mul(as, bs));
  return hn::Mul(error, hn::Set(d, 0x1p120));
#endif
}

// The hardware product. Where the probe, product + error * kSuspectScale,
// differs from the product, the error lies so close to half a unit that the
// product may need the second look of ExactProduct; those lanes get bits set
// in `suspect` (as do the infinite or NaN errors near an overflow). With a
// fused multiply-add the probe is rounded once (two_step_fma.h). Without,
// error * kSuspectScale is rounded first: its relative error of 2^-53 is far
// inside the margins,
// since (1 - 2^-11) * kSuspectScale exceeds 1 by 2^-22 and 1 / kSuspectScale
// lies below 1 - 2^-11 by 2^-22: every |error| >= h * kNearHalf still moves
// the probe, and every one that leaves it is below h * kNearHalf.
template <bool kSquare>
HWY_INLINE V FastProduct(V a, V b, VU& suspect) {
  const D d;
  const DU du;
  const V product = hn::Mul(a, b);
  const V error = ProductError<false, kSquare>(a, b, product);
  const V probe = hn::MulAdd(error, hn::Set(d, kSuspectScale), product);
  suspect = hn::Or(suspect, hn::Xor(hn::BitCast(du, probe), hn::BitCast(du, product)));
  return product;
}

// The two-step product in every lane (as TwoStepProduct).
template <bool kSquare>
HWY_INLINE V ExactProduct(V a, V b, VU&) {
  const D d;
  const DU du;
  const V product = hn::Mul(a, b);
  const V error = ProductError<true, kSquare>(a, b, product);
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

// How Powers forms each product that is not exact by itself.
enum class Rule {
  kPlain,   // rounded once: within a few units in the last place of the term
  kProbed,  // rounded once, suspect lanes marked for the second look
  kExact,   // the two-step product (ExactProduct)
};

template <Rule kRule, bool kSquare>
HWY_INLINE V RuleProduct(V a, V b, VU& suspect) {
  if constexpr (kRule == Rule::kPlain) return hn::Mul(a, b);
  if constexpr (kRule == Rule::kProbed) return FastProduct<kSquare>(a, b, suspect);
  return ExactProduct<kSquare>(a, b, suspect);
}

// PowerOf(k, m) for every k of `k`, as TwoStepPower (kPlain: nearly), m of
// 1 or more: the same products in the same order, written so that no lane
// needs a flag of its own.
template <Rule kRule, int kCount>
HWY_INLINE void Powers(const V (&k)[kCount], std::int32_t m, V (&terms)[kCount],
                       VU (&suspect)[kCount]) {
  V power[kCount];
#pragma GCC unroll 16
  for (int j = 0; j < kCount; ++j) power[j] = k[j];
  // The square of an integer k below 2^32 is exact in 64 bits.
  bool square_is_exact = true;
  const auto square = [&] {
#pragma GCC unroll 16
    for (int j = 0; j < kCount; ++j) {
      power[j] = square_is_exact ? hn::Mul(power[j], power[j])
                                 : RuleProduct<kRule, true>(power[j], power[j], suspect[j]);
    }
    square_is_exact = false;
  };
  // k^(2^z) for the lowest bit 2^z of m is the first factor of the term.
  for (; m % 2 == 0 && m != 0; m /= 2) square();
#pragma GCC unroll 16
  for (int j = 0; j < kCount; ++j) terms[j] = power[j];
  for (m /= 2; m != 0; m /= 2) {
    square();
    if (m % 2 != 0) {
#pragma GCC unroll 16
      for (int j = 0; j < kCount; ++j) {
        terms[j] = RuleProduct<kRule, false>(terms[j], power[j], suspect[j]);
      }
    }
  }
}

// PowerOf(k, m) for one vector with the second look in every product:
// needed rarely, so kept out of line.
HWY_NOINLINE V ExactPowers(V k, std::int32_t m) {
  const V one_k[1] = {k};
  V one_term[1];
  VU unused[1];
  Powers<Rule::kExact>(one_k, m, one_term, unused);
  return one_term[0];
}

// PowerOf(k, m) for every k of the batch: the hardware products, and the
// second look for the vectors where one of them may need it.
HWY_INLINE void BatchPowers(const V (&k)[kBatch], std::int32_t m, V (&terms)[kBatch]) {
  const DU du;
  VU suspect[kBatch];
#pragma GCC unroll 16
  for (int j = 0; j < kBatch; ++j) suspect[j] = hn::Zero(du);
  Powers<Rule::kProbed>(k, m, terms, suspect);
#pragma GCC unroll 16
  for (int j = 0; j < kBatch; ++j) {
    if (!hn::AllTrue(du, hn::Eq(suspect[j], hn::Zero(du)))) [[unlikely]]
      terms[j] = ExactPowers(k[j], m);
  }
}

// A value 0 … 2^63 rounded to an integer, ties to even, without a
// conversion to 64-bit integers (not every instruction set has one): the
// value is split at 2^32, the high part a whole number below 2^32 and the
// low part below 2^32 exact (the difference of two numbers within a factor
// of 2 of each other), and adding 2^52 rounds each to an integer in the low
// bits of the pattern.
HWY_INLINE VU RoundToInteger(V value) {
  const D d;
  const DU du;
  const V shift = hn::Set(d, 0x1p52);
  const V high = hn::Floor(hn::Mul(value, hn::Set(d, 0x1p-32)));
  const V low = hn::Sub(value, hn::Mul(high, hn::Set(d, 0x1p32)));
  const VU shift_bits = hn::BitCast(du, shift);
  const VU high_integer = hn::Sub(hn::BitCast(du, hn::Add(high, shift)), shift_bits);
  const VU low_integer = hn::Sub(hn::BitCast(du, hn::Add(low, shift)), shift_bits);
  return hn::Add(hn::ShiftLeft<32>(high_integer), low_integer);
}

// One step of a lane's count (StepCount), in every lane.
HWY_INLINE VU Step(VU count, VU units) {
  const DU du;
  const VU parity = hn::And(hn::Add(count, hn::ShiftRight<kExtraBits>(units)), hn::Set(du, 1));
  return hn::Add(count, hn::ShiftRight<kExtraBits>(
                            hn::Add(units, hn::Add(parity, hn::Set(du, kHalfUnitLessOne)))));
}

// The terms of the batch beyond the lane's end become 0, a term that
// changes nothing.
HWY_INLINE void DropBeyondEnd(int steps, V (&terms)[kBatch]) {
#pragma GCC unroll 16
  for (int j = 0; j < kBatch; ++j) {
    if (j / kVectors >= steps) terms[j] = hn::Zero(D());
  }
}

// The steps of each lane in the batch that starts `done` terms in: kSteps
// but in a lane's last batch.
HWY_INLINE int StepsAt(const LaneJob& job, std::int32_t done) {
  return job.lane_length - done < kSteps ? job.lane_length - done : kSteps;
}

// A job's lanes batch by batch, kSteps terms of each lane at a time, `done`
// of them before the batch. clear_batch(steps) takes each batch in a loop
// that holds no call, and says whether the batch is done with: false for a
// batch with a term near a tie (or, if it wants, a lane's last, short
// batch), which near_batch(done, steps) then takes, out of that loop. A
// call may change every vector register, and the loop's vectors would
// then be kept in memory (measured a third slower on AVX2).
template <class ClearBatch, class NearBatch>
HWY_INLINE void ForEachBatch(const LaneJob& job, const ClearBatch& clear_batch,
                             const NearBatch& near_batch) {
  std::int32_t done = 0;
  for (;;) {
    int steps = kSteps;
    for (; done < job.lane_length; done += kSteps) {
      steps = StepsAt(job, done);
      if (!clear_batch(steps)) break;
    }
    if (done >= job.lane_length) return;
    near_batch(done, steps);
    done += kSteps;
  }
}

// Whether any lane has its top bit set: the flag that a batch's rests less
// the band's end, ORed together, raise for a term near a tie.
HWY_INLINE bool AnySignBit(VU values) {
  const DI di;
  return !hn::AllFalse(di, hn::Lt(hn::BitCast(di, values), hn::Zero(di)));
}

// Terms clear of ties move the counts from both parities alike.
HWY_INLINE void MoveBoth(VU moved, VU& from_even, VU& from_odd) {
  from_even = hn::Add(from_even, moved);
  from_odd = hn::Add(from_odd, moved);
}

HWY_INLINE void MoveBoth(const VU (&moved)[kVectors], VU (&from_even)[kVectors],
                         VU (&from_odd)[kVectors]) {
#pragma GCC unroll 16
  for (int v = 0; v < kVectors; ++v) MoveBoth(moved[v], from_even[v], from_odd[v]);
}

// A term near a tie, `units` of the first rounding, steps each count by the
// rounding rule itself.
HWY_INLINE void StepBoth(VU units, VU& from_even, VU& from_odd) {
  from_even = Step(from_even, units);
  from_odd = Step(from_odd, units);
}

// The binade e of a positive finite double, 2^e <= value < 2^(e+1), for
// values of 1 or more.
inline int BinadeOf(double value) {
  return static_cast<int>(std::bit_cast<std::uint64_t>(value) >> kDoubleFractionBits) -
         kDoubleExponentBias;
}

// 2^power as a double, for powers of a double's exponent range.
inline double PowerOfTwo(int power) {
  return DoubleWithBits(static_cast<std::uint64_t>(power + kDoubleExponentBias)
                        << kDoubleFractionBits);
}

// A batch near a tie, vector by vector in turn: a vector clear of ties by
// the count's own test (ClearOne) moves both counts alike; the others step
// term by term with the exact terms (formed here unless the plain ones are
// exact) in units of the first rounding, 2^(E-63), at most 2^63, as
// StepCount. Terms beyond the lane's end are 0, always clear. Rare, so kept
// out of line.
template <bool kCapped, class Counter>
HWY_NOINLINE void StepNearTies(const Counter& count, const V (&k)[kBatch], const LaneJob& job,
                               bool plain_is_exact, const V (&terms)[kBatch],
                               VU (&from_even)[kVectors], VU (&from_odd)[kVectors]) {
  const D d;
  // 2^(63 - E): the unit of the first rounding as a divisor.
  const V unit_scale = hn::Set(d, PowerOfTwo(63 - job.binade));
  const V units_limit = hn::Set(d, 0x1p63);
  for (int j = 0; j < kBatch; ++j) {
    const int v = j % kVectors;
    VU moved;
    if (count.template ClearOne<kCapped>(terms[j], moved)) {
      MoveBoth(moved, from_even[v], from_odd[v]);
      continue;
    }
    const V exact = plain_is_exact ? terms[j] : ExactPowers(k[j], job.exponent);
    StepBoth(RoundToInteger(hn::Min(hn::Mul(exact, unit_scale), units_limit)), from_even[v],
             from_odd[v]);
  }
}

// The rare paths take copies of a hot loop's vectors: the loop never takes
// the address of its own, which then stay in registers.
template <class Vector, int kCount>
HWY_INLINE void Copy(const Vector (&from)[kCount], Vector (&to)[kCount]) {
#pragma GCC unroll 16
  for (int j = 0; j < kCount; ++j) to[j] = from[j];
}

// The steps of a batch of terms where none lies near a tie, in two ways
// that give the same bits. Clear() puts each lane's steps into `moved` and
// says whether every term is clear of a tie; if not, the batch is counted
// again by StepNearTies.
//
// Each term in whole units of the count, y = t * 2^(52-E), makes the step y
// rounded to nearest, unless y lies within 2^-12 of a half: only there can
// the first rounding make a tie of the second, whose step depends on the
// count's parity. A y of 2^52 or more leaves the binade whatever the count
// (as do an overflow's infinity and NaN) and is never clear. Plain terms
// (for m of 3 or more) may lie off the exact ones: by a relative `slack`,
// as both are products of m factors k, each product rounded with a
// relative error below 2^-53 (two steps: below 2^-53 + 2^-64), so each lies
// within about (m - 1) * 2^-53 of k^m, and the two within m * 2^-51 of each
// other with room to spare. That much more around a half is not clear.
// kCapped: the terms may reach 2^52 units (or be infinite or NaN) and are
// capped there first; without, every one must lie below 2^51 units.

// In doubles: adding 2^52 to y rounds it to an integer in the low bits of
// the pattern. The threshold keeps a further 2^-40 for the rounding of the
// test itself.
class FloatCount {
 public:
  FloatCount(int binade, std::int32_t m, bool plain_is_exact)
      : count_scale_(hn::Set(D(), PowerOfTwo(52 - binade))),
        slack_(hn::Set(D(), plain_is_exact ? 0.0 : m * 0x1p-51)),
        plain_is_exact_(plain_is_exact) {}

  template <bool kCapped>
  HWY_INLINE bool Clear(const V (&terms)[kBatch], VU (&moved)[kVectors]) const {
    const D d;
    const DU du;
    auto near_half = hn::FirstN(d, 0);
#pragma GCC unroll 16
    for (int v = 0; v < kVectors; ++v) moved[v] = hn::Zero(du);
#pragma GCC unroll 16
    for (int j = 0; j < kBatch; ++j) {
      near_half = hn::Or(near_half, NearHalf<kCapped>(terms[j], moved[j % kVectors]));
    }
    // The patterns of 2^52 are taken off once for the whole batch (the sums
    // wrap around in between, and come back).
    const VU shifts = hn::Set(du, kSteps * std::bit_cast<std::uint64_t>(0x1p52));
#pragma GCC unroll 16
    for (int v = 0; v < kVectors; ++v) moved[v] = hn::Sub(moved[v], shifts);
    return hn::AllFalse(d, near_half);
  }

  // Clear for one vector of terms.
  template <bool kCapped>
  HWY_INLINE bool ClearOne(V term, VU& moved) const {
    const DU du;
    moved = hn::Zero(du);
    const auto near_half = NearHalf<kCapped>(term, moved);
    moved = hn::Sub(moved, hn::Set(du, std::bit_cast<std::uint64_t>(0x1p52)));
    return hn::AllFalse(D(), near_half);
  }

 private:
  // Adds the steps of one vector of terms to `moved`, each as the pattern
  // of 2^52 plus the step; true in the lanes near a half.
  template <bool kCapped>
  HWY_INLINE hn::Mask<D> NearHalf(V term, VU& moved) const {
    const D d;
    const V shift = hn::Set(d, 0x1p52);
    // Min returns its second argument for a NaN on every target.
    const V scaled = hn::Mul(term, count_scale_);
    const V whole = kCapped ? hn::Min(scaled, shift) : scaled;
    const V shifted = hn::Add(whole, shift);
    moved = hn::Add(moved, hn::BitCast(DU(), shifted));
    const V rest = hn::Abs(hn::Sub(whole, hn::Sub(shifted, shift)));
    const V distance = plain_is_exact_ ? rest : hn::MulAdd(whole, slack_, rest);
    return hn::Ge(distance, hn::Set(d, 0.5 - 0x1p-12 - 0x1p-40));
  }

  V count_scale_;  // 2^(52 - E): the unit of the count, 2^(E-52), as a divisor
  V slack_;
  bool plain_is_exact_;
};

// In integers, from the term's pattern: t = s * 2^(e-52) with the
// significand s below 2^53, so y = s / 2^p with p = E - e places below the
// units; p of 0 or less is y of 2^52 or more. The rest r = s mod 2^p lies
// within 2^-12 of a half when |r - 2^(p-1)| <= 2^(p-12), and plain terms
// may move y by 4m / 2^p (s * m * 2^-51 with s below 2^53), one place more
// for terms of the neighbouring binade. p is kept to 63 at most, where y is
// below 2^-10 and its step 0.
class IntegerCount {
 public:
  IntegerCount(int binade, std::int32_t m, bool plain_is_exact)
      : binade_field_(hn::Set(DI(), binade + kDoubleExponentBias)),
        widening_(hn::Set(DI(), plain_is_exact ? 0 : 1 + 4 * std::int64_t{m})) {}

  // Terms of 2^52 units or more (and infinite or NaN ones) are never
  // clear here, capped or not.
  template <bool>
  HWY_INLINE bool Clear(const V (&terms)[kBatch], VU (&moved)[kVectors]) const {
    const DI di;
    auto clear = hn::Eq(hn::Zero(di), hn::Zero(di));
#pragma GCC unroll 16
    for (int v = 0; v < kVectors; ++v) moved[v] = hn::Zero(DU());
#pragma GCC unroll 16
    for (int j = 0; j < kBatch; ++j)
      clear = hn::And(clear, ClearTerm(terms[j], moved[j % kVectors]));
    return hn::AllTrue(di, clear);
  }

  template <bool>
  HWY_INLINE bool ClearOne(V term, VU& moved) const {
    moved = hn::Zero(DU());
    return hn::AllTrue(DI(), ClearTerm(term, moved));
  }

 private:
  // Adds the steps of one vector of terms to `moved`; true in the lanes
  // clear of a half.
  HWY_INLINE hn::Mask<DI> ClearTerm(V term, VU& moved) const {
    const DI di;
    const VI one = hn::Set(di, 1);
    const VI bits = hn::BitCast(di, term);
    const VI places = hn::Sub(binade_field_, hn::ShiftRight<kDoubleFractionBits>(bits));
    const VI shift = hn::Min(hn::Max(places, one), hn::Set(di, 63));
    const VI significand =
        hn::Or(hn::And(bits, hn::Set(di, static_cast<std::int64_t>(kDoubleFractionMask))),
               hn::Set(di, static_cast<std::int64_t>(kDoubleLeadingBit)));
    const VI half = hn::Shl(one, hn::Sub(shift, one));
    const VI step = hn::Shr(hn::Add(significand, half), shift);
    moved = hn::Add(moved, hn::BitCast(DU(), step));
    const VI rest = hn::And(significand, hn::Sub(hn::Add(half, half), one));
    const VI distance = hn::Abs(hn::Sub(rest, half));
    const VI width = hn::Add(hn::ShiftRight<kExtraBits>(half), widening_);
    return hn::And(hn::Gt(places, hn::Zero(di)), hn::Gt(distance, width));
  }

  VI binade_field_;  // E plus the exponent bias: e's field plus p
  VI widening_;
};

// On a grid, in doubles and integers: a = y + M, with M in the binade
// [2^(52-g), 2^(53-g)) and y below 2^(51-g), rounds y to a multiple of
// 2^-g, and a's pattern is then 2^(52-g)'s (a multiple of 2^g) plus
// Q = y * 2^g rounded plus M's own rest C = 2^(g-1) + W. Its low g bits, R,
// are then (Q + 2^(g-1) + W) mod 2^g, at most 2W exactly when Q lies within
// W of a half (in grid units), and the bits above them step by Q / 2^g
// rounded to nearest otherwise. W covers the 2^-12 around a half, half a
// grid unit for the rounding of a, and the plain terms' slack (as above) at
// the job's largest y. One fused multiply-add, a shift, an and and a
// minimum per term (Clear). It needs a job whose largest y is below 2^37,
// so that g is 14 or more; nearly every job's is.
//
// Where the last product of a term is fused into that addition (Pattern),
// its factors come scaled by 2^-s, s = `factor_scale_down`: y * 2^-s + M *
// 2^-s is the same rounding scaled by a power of 2, whose pattern differs
// only in the exponent field, by s above the g bits.
class GridCount {
 public:
  GridCount(int binade, std::int32_t m, bool plain_is_exact, double largest_y,
            int factor_scale_down = 0)
      : count_scale_(hn::Set(D(), PowerOfTwo(52 - binade))) {
    if (!(largest_y < 0x1p37)) return;
    const int top = largest_y < 1 ? 0 : BinadeOf(largest_y);
    const int grid_bits = 50 - top;
    const double slack =
        plain_is_exact ? 0.0 : std::ceil(m * largest_y * PowerOfTwo(grid_bits - 51));
    const std::uint64_t half = std::uint64_t{1} << (grid_bits - 1);
    if (!(slack < 0x1p40)) return;
    const std::uint64_t width = (half >> kExtraBits) + 1 + static_cast<std::uint64_t>(slack);
    if (2 * width >= half) return;
    grid_bits_ = grid_bits;
    band_ = hn::Set(DI(), static_cast<std::int64_t>(2 * width));
    rest_mask_ = hn::Set(DU(), (std::uint64_t{1} << grid_bits) - 1);
    const std::uint64_t grid_start = std::bit_cast<std::uint64_t>(PowerOfTwo(52 - grid_bits));
    offset_ = hn::Set(D(), std::bit_cast<double>(grid_start + half + width));
    start_step_ = grid_start >> grid_bits;
    const std::uint64_t scaled_start =
        grid_start - (static_cast<std::uint64_t>(factor_scale_down) << kDoubleFractionBits);
    scaled_offset_ = hn::Set(D(), std::bit_cast<double>(scaled_start + half + width));
    band_end_ = hn::Set(DU(), 2 * width + 1);
    scaled_start_step_ = hn::Set(DU(), scaled_start >> grid_bits);
    term_start_ = (scaled_start >> grid_bits) << grid_bits;
  }

  bool Usable() const { return grid_bits_ != 0; }

  template <bool>
  HWY_INLINE bool Clear(const V (&terms)[kBatch], VU (&moved)[kVectors]) const {
    const DU du;
    const DI di;
    VI nearest = hn::BitCast(di, rest_mask_);
#pragma GCC unroll 16
    for (int v = 0; v < kVectors; ++v) moved[v] = hn::Zero(du);
#pragma GCC unroll 16
    for (int j = 0; j < kBatch; ++j)
      nearest = hn::Min(nearest, Rest(terms[j], moved[j % kVectors]));
    const VU start_steps = hn::Set(du, kSteps * start_step_);
#pragma GCC unroll 16
    for (int v = 0; v < kVectors; ++v) moved[v] = hn::Sub(moved[v], start_steps);
    return hn::AllTrue(di, hn::Gt(nearest, band_));
  }

  template <bool>
  HWY_INLINE bool ClearOne(V term, VU& moved) const {
    const DU du;
    moved = hn::Zero(du);
    const VI rest = Rest(term, moved);
    moved = hn::Sub(moved, hn::Set(du, start_step_));
    return hn::AllTrue(DI(), hn::Gt(rest, band_));
  }

  // The pattern a of the term x * w, its factors scaled down as the
  // constructor was told and the product rounded only in the grid's
  // addition.
  HWY_INLINE VU Pattern(V x, V w) const {
    return hn::BitCast(DU(), hn::MulAdd(x, w, scaled_offset_));
  }

  // A pattern's rest less the band's end, R - 2W - 1: negative exactly for
  // a term near a tie.
  HWY_INLINE VU RestOf(VU pattern) const {
    return hn::Sub(hn::And(pattern, rest_mask_), band_end_);
  }

  // A pattern's step.
  HWY_INLINE VU StepOf(VU pattern) const {
    return hn::Sub(hn::ShiftRightSame(pattern, grid_bits_), scaled_start_step_);
  }

  // A pattern without its rest: 2^g times its step with the grid's start.
  HWY_INLINE VU WholeOf(VU pattern) const { return hn::AndNot(rest_mask_, pattern); }

  // Counts a term x * w into a lane's sum of whole patterns, and its rest
  // into `near`, whose sign bit then says whether a term lay near a tie.
  // Logic and additions only, which every vector unit of a processor runs
  // (shifts and minimums may run on only one).
  HWY_INLINE void AddProduct(V x, V w, VU& wholes, VU& near) const {
    const VU pattern = Pattern(x, w);
    wholes = hn::Add(wholes, WholeOf(pattern));
    near = hn::Or(near, RestOf(pattern));
  }

  HWY_INLINE bool Near(VU near) const { return AnySignBit(near); }

  // The steps of `terms` terms from their sum of whole patterns, each 2^g
  // times its step with the grid's start. Wrapped around 2^64 in the sum,
  // but the steps alone, below 2^(64-g) (2^g times at most 2^10 steps below
  // 2^(51-g) each), come back exactly.
  HWY_INLINE VU Steps(VU wholes, std::uint64_t terms) const {
    return hn::ShiftRightSame(hn::Sub(wholes, hn::Set(DU(), terms * term_start_)), grid_bits_);
  }

 private:
  // Adds the steps of one vector of terms to `moved`, each with the grid
  // start's part; returns the rests R.
  HWY_INLINE VI Rest(V term, VU& moved) const {
    const VU bits = hn::BitCast(DU(), hn::MulAdd(term, count_scale_, offset_));
    moved = hn::Add(moved, hn::ShiftRightSame(bits, grid_bits_));
    return hn::BitCast(DI(), hn::And(bits, rest_mask_));
  }

  V count_scale_;      // 2^(52 - E)
  int grid_bits_ = 0;  // g; 0 where the job does not fit
  VI band_;
  VU rest_mask_;
  V offset_;                      // M
  std::uint64_t start_step_ = 0;  // what the grid's start adds to a step
  V scaled_offset_;               // M * 2^-s
  VU band_end_;                   // 2W + 1
  VU scaled_start_step_;
  // What a term adds to its whole pattern besides 2^g times its step: the
  // grid's start.
  std::uint64_t term_start_ = 0;
};

// Integers on ARM: under emulation (the measure the program is held to
// there) each double operation costs many integer ones. x86's vectors lack
// several 64-bit integer operations, which makes doubles far faster there.
constexpr bool kCountInIntegers = HWY_TARGET == HWY_NEON;
using Count = std::conditional_t<kCountInIntegers, IntegerCount, FloatCount>;
// Squares (below) in integers on ARM, and where measured faster than in
// doubles: AVX2 and AVX-512 (not SSE4, which lacks several 64-bit integer
// operations).
constexpr bool kSquaresInIntegers =
    kCountInIntegers || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX2;

// The k of the job's last term, in its last lane.
HWY_INLINE double LastTerm(const LaneJob& job) {
  return static_cast<double>(job.first_term) +
         static_cast<double>(kVectors * hn::Lanes(D())) * job.lane_length - 1;
}

// The k of the first term of each lane in the job's vector v of lanes.
HWY_INLINE V FirstTerms(const LaneJob& job, int v) {
  const D d;
  const double first =
      static_cast<double>(job.first_term) + static_cast<double>(v * hn::Lanes(d)) * job.lane_length;
  return hn::Add(hn::Set(d, first), hn::Mul(hn::Iota(d, 0), hn::Set(d, job.lane_length)));
}

// Both counts of every lane, from an even and from an odd start, held in
// memory by the loops that change them only near a tie: their vector
// registers are then free for the loop's own sums (AVX2 and SSE4 have 16).
class LaneCounts {
 public:
  LaneCounts() {
    for (std::size_t lane = 0; lane < kVectors * kMaxWidth; ++lane) {
      from_even_[lane] = 0;
      from_odd_[lane] = 1;
    }
  }

  HWY_INLINE void Load(VU (&from_even)[kVectors], VU (&from_odd)[kVectors]) const {
    const DU du;
#pragma GCC unroll 16
    for (int v = 0; v < kVectors; ++v) {
      from_even[v] = hn::Load(du, from_even_ + v * hn::Lanes(du));
      from_odd[v] = hn::Load(du, from_odd_ + v * hn::Lanes(du));
    }
  }

  HWY_INLINE void Store(const VU (&from_even)[kVectors], const VU (&from_odd)[kVectors]) {
    const DU du;
#pragma GCC unroll 16
    for (int v = 0; v < kVectors; ++v) {
      hn::Store(from_even[v], du, from_even_ + v * hn::Lanes(du));
      hn::Store(from_odd[v], du, from_odd_ + v * hn::Lanes(du));
    }
  }

  // Moves each lane's counts by its steps in `moved`, and writes them out
  // as the lanes' maps.
  void StoreMaps(const VU (&moved)[kVectors], ParityMap* maps) {
    VU from_even[kVectors];
    VU from_odd[kVectors];
    Load(from_even, from_odd);
    MoveBoth(moved, from_even, from_odd);
    Store(from_even, from_odd);
    for (std::size_t lane = 0; lane < kVectors * hn::Lanes(DU()); ++lane) {
      maps[lane].from_even = from_even_[lane];
      maps[lane].from_odd = from_odd_[lane];
    }
  }

 private:
  alignas(64) std::uint64_t from_even_[kVectors * kMaxWidth];
  alignas(64) std::uint64_t from_odd_[kVectors * kMaxWidth];
};

// Squares of k below 2^32 are integers K held exactly in 64 bits, and the
// next one is one addition away: (k + 1)^2 = K + (2k + 1). In a binade E of
// 53 or more the count's unit is 2^p of them, p = E - 52, so K steps by
// K / 2^p rounded, and lies within 2^-12 of a tie when its rest K mod 2^p is
// within w = 2^(p-12) of 2^(p-1). The term, K rounded to a double, lies
// within 2^(e-53) of K for K below 2^(e+1): with that much more around the
// tie, every step clear of it is K's. The whole count in integers, without
// a single double operation.
struct SquaresPlan {
  int places = 0;               // p
  std::uint64_t tie_width = 0;  // w plus the terms' rounding
};

// The plan for the job's squares; places 0 where they do not fit: p outside
// 1 … 62, or a square of 2^51 units or more (which keeps every lane's count
// far from wrapping), or a tie band as wide as half a unit.
SquaresPlan PlanSquares(const LaneJob& job) {
  const int places = job.binade - kDoubleSignificandBits + 1;
  if (places < 1 || places > 62) return {};
  const double last_k = LastTerm(job);
  // Rounded once: of the exact square's binade or the next one, as each
  // power of 2 is a double.
  const double last_square = last_k * last_k;
  if (last_square * PowerOfTwo(-places) >= 0x1p51) return {};
  std::uint64_t width = std::uint64_t{1} << (places - 1) >> kExtraBits;
  if (last_square >= 0x1p53)
    width += std::uint64_t{1} << (BinadeOf(last_square) - kDoubleSignificandBits);
  if (2 * width >= std::uint64_t{1} << (places - 1)) return {};
  return {places, width};
}

// The squares of the first k of each lane in the job's vector v of lanes,
// and the differences to the next ones.
HWY_INLINE void FirstSquares(const LaneJob& job, int v, VU& squares, VU& differences) {
  const DU du;
  const std::size_t width = hn::Lanes(du);
  alignas(64) std::uint64_t square[kMaxWidth];
  alignas(64) std::uint64_t difference[kMaxWidth];
  for (std::size_t lane = 0; lane < width; ++lane) {
    const auto k = static_cast<std::uint64_t>(job.first_term) +
                   (v * width + lane) * static_cast<std::uint64_t>(job.lane_length);
    square[lane] = k * k;
    difference[lane] = 2 * k + 1;
  }
  squares = hn::Load(du, square);
  differences = hn::Load(du, difference);
}

// The squares' difference grows by 2 with each k.
constexpr std::uint64_t kSquareDifferenceStep = 2;

// A batch of squares near a tie (as StepNearTies), or a lane's last, short
// batch. The batch's terms, formed again by stepping back from the lane's
// next ones, are taken out of the lane's sum of steps, which then moves
// both counts; then vector by vector in turn: a vector clear of ties by
// its rests moves both counts alike; the others step term by term with the
// terms, each k * k rounded once. Terms beyond the lane's end are left
// out. Rare, so kept out of line.
HWY_NOINLINE void StepSquaresNearTies(const LaneJob& job, const SquaresPlan& plan,
                                      std::int32_t done, int steps, VU (&term)[kVectors],
                                      VU (&delta)[kVectors], VU (&summed_steps)[kVectors],
                                      LaneCounts& counts) {
  const D d;
  const DU du;
  const VU rest_mask = hn::Set(du, (std::uint64_t{1} << plan.places) - 1);
  const VU band_end = hn::Set(du, 2 * plan.tie_width + 1);
  const V unit_scale = hn::Set(d, PowerOfTwo(63 - job.binade));
  const VU delta_step = hn::Set(du, kSquareDifferenceStep);
  // Back from the next terms, step by step: the batch as it was summed.
  VU batch[kBatch];
#pragma GCC unroll 16
  for (int j = kBatch - 1; j >= 0; --j) {
    const int v = j % kVectors;
    delta[v] = hn::Sub(delta[v], delta_step);
    term[v] = hn::Sub(term[v], delta[v]);
    batch[j] = term[v];
    summed_steps[v] = hn::Sub(summed_steps[v], hn::ShiftRightSame(batch[j], plan.places));
  }
  // The counts in registers, the loop unrolled: no vector waits on a store.
  VU even[kVectors];
  VU odd[kVectors];
  counts.Load(even, odd);
#pragma GCC unroll 16
  for (int v = 0; v < kVectors; ++v) {
    MoveBoth(summed_steps[v], even[v], odd[v]);
    summed_steps[v] = hn::Zero(du);
  }
#pragma GCC unroll 16
  for (int j = 0; j < kBatch; ++j) {
    const int v = j % kVectors;
    if (j / kVectors >= steps) break;
    if (!AnySignBit(hn::Sub(hn::And(batch[j], rest_mask), band_end))) {
      MoveBoth(hn::ShiftRightSame(batch[j], plan.places), even[v], odd[v]);
      continue;
    }
    const V k = hn::Add(FirstTerms(job, v), hn::Set(d, done + j / kVectors));
    // Below 2^62 units: no cap needed.
    StepBoth(RoundToInteger(hn::Mul(hn::Mul(k, k), unit_scale)), even[v], odd[v]);
  }
  counts.Store(even, odd);
}

// Each lane runs through K + 2^(p-1) + width rather than K: its rest mod
// 2^p is then at most twice the width exactly when K lies within the width
// of the tie, and otherwise its whole units are K's step (rounded to
// nearest: the width is below a half).
HWY_NOINLINE void MapSquares(const LaneJob& job, SquaresPlan plan, ParityMap* maps) {
  const DU du;
  const int places = plan.places;
  const VU rest_mask = hn::Set(du, (std::uint64_t{1} << places) - 1);
  // A rest less the band's end is negative exactly for a term near a tie.
  const VU band_end = hn::Set(du, 2 * plan.tie_width + 1);
  const VU shifted_start = hn::Set(du, (std::uint64_t{1} << (places - 1)) + plan.tie_width);
  const VU delta_step = hn::Set(du, kSquareDifferenceStep);
  // Shifted by a vector of counts: one instruction on x86, where a shift
  // of every lane by one count takes two.
  const VU shift = hn::Set(du, static_cast<std::uint64_t>(places));
  VU term[kVectors];
  VU delta[kVectors];
  LaneCounts counts;
  // Each lane's steps since the last batch near a tie, added to its counts
  // at the end: a batch clear of ties costs nothing beyond its terms.
  VU summed_steps[kVectors];
  for (int v = 0; v < kVectors; ++v) {
    FirstSquares(job, v, term[v], delta[v]);
    term[v] = hn::Add(term[v], shifted_start);
    summed_steps[v] = hn::Zero(du);
  }
  const auto clear_batch = [&](int steps) {
    VU near = hn::Zero(du);
#pragma GCC unroll 16
    for (int j = 0; j < kBatch; ++j) {
      const int v = j % kVectors;
      summed_steps[v] = hn::Add(summed_steps[v], hn::Shr(term[v], shift));
      near = hn::Or(near, hn::Sub(hn::And(term[v], rest_mask), band_end));
      term[v] = hn::Add(term[v], delta[v]);
      delta[v] = hn::Add(delta[v], delta_step);
    }
    return steps == kSteps && !AnySignBit(near);
  };
  const auto near_batch = [&](std::int32_t done, int steps) {
    VU term_copy[kVectors];
    VU delta_copy[kVectors];
    VU summed_copy[kVectors];
    Copy(term, term_copy);
    Copy(delta, delta_copy);
    Copy(summed_steps, summed_copy);
    StepSquaresNearTies(job, plan, done, steps, term_copy, delta_copy, summed_copy, counts);
    Copy(summed_copy, summed_steps);
  };
  ForEachBatch(job, clear_batch, near_batch);
  counts.StoreMaps(summed_steps, maps);
}

// The k and the plain terms of a batch from the lanes' next k; terms beyond
// the lane's end (past `steps`) are 0, which changes nothing. First the
// terms with plain products, each within a few units in the last place of
// the exact term: that decides the steps of almost every batch. Only where
// a step may come out otherwise are the exact terms formed.
HWY_INLINE void PlainBatch(const V (&k)[kVectors], std::int32_t m, int steps, V (&batch_k)[kBatch],
                           V (&terms)[kBatch]) {
  const D d;
#pragma GCC unroll 16
  for (int j = 0; j < kBatch; ++j) batch_k[j] = hn::Add(k[j % kVectors], hn::Set(d, j / kVectors));
  VU unused[kBatch];
  Powers<Rule::kPlain>(batch_k, m, terms, unused);
  if (steps < kSteps) [[unlikely]]
    DropBeyondEnd(steps, terms);
}

// kExponent: as for MapLanesCounted (below); kCapped: as for Clear.
template <std::int32_t kExponent, bool kCapped, class Counter>
void MapLanesWith(const LaneJob& job, const Counter& count, ParityMap* maps) {
  constexpr bool kPlainIsExact = kExponent == 2;
  const std::int32_t m = kExponent != 0 ? kExponent : job.exponent;
  const D d;
  const DU du;
  V k[kVectors];
  for (int v = 0; v < kVectors; ++v) k[v] = FirstTerms(job, v);
  LaneCounts counts;
  // Each lane's steps since the last batch near a tie (as MapSquares).
  VU summed_steps[kVectors];
  for (int v = 0; v < kVectors; ++v) summed_steps[v] = hn::Zero(du);
  // ForEachBatch written out: through it, this loop measured 10-18% slower
  // on AVX2 (m = 20, 32).
  std::int32_t done = 0;
  for (;;) {
    int steps = kSteps;
    for (; done < job.lane_length; done += kSteps) {
      steps = StepsAt(job, done);
      V batch_k[kBatch];
      V terms[kBatch];
      PlainBatch(k, m, steps, batch_k, terms);
      VU moved[kVectors];
      if (!count.template Clear<kCapped>(terms, moved)) break;
#pragma GCC unroll 16
      for (int v = 0; v < kVectors; ++v) {
        summed_steps[v] = hn::Add(summed_steps[v], moved[v]);
        k[v] = hn::Add(k[v], hn::Set(d, kSteps));
      }
    }
    if (done >= job.lane_length) break;
    V batch_k[kBatch];
    V terms[kBatch];
    PlainBatch(k, m, steps, batch_k, terms);
    VU from_even[kVectors];
    VU from_odd[kVectors];
    counts.Load(from_even, from_odd);
    MoveBoth(summed_steps, from_even, from_odd);
    StepNearTies<kCapped>(count, batch_k, job, kPlainIsExact, terms, from_even, from_odd);
    counts.Store(from_even, from_odd);
#pragma GCC unroll 16
    for (int v = 0; v < kVectors; ++v) {
      summed_steps[v] = hn::Zero(du);
      k[v] = hn::Add(k[v], hn::Set(d, kSteps));
    }
    done += kSteps;
  }
  counts.StoreMaps(summed_steps, maps);
}

// The plain term k^m, m of 2 or more known when compiling, as x * w: its
// last product is left to the caller, which rounds it only once, in the
// grid's addition. The products are those of Powers: the slack (as above)
// holds for a term rounded in one product fewer.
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

// a / b rounded down, for b of 1 or more.
constexpr int FloorDivide(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// A batch of MapLanesFused near a tie (or a lane's last, short batch).
// Its patterns, formed again, are taken out of the lane's sums, which then
// give the steps of the terms before it; then vector by vector in turn: a
// vector whose terms are all clear of ties moves both counts alike by its
// steps; the others step term by term with the exact terms in units of
// the first rounding, 2^(E-63), as StepCount. Terms beyond the lane's end
// are left out. Rare, so kept out of line.
template <std::int32_t kExponent>
HWY_NOINLINE void StepFusedNearTies(const LaneJob& job, const GridCount& grid, int k_scale,
                                    std::int32_t done, int steps, std::uint64_t summed_terms,
                                    VU (&wholes)[kVectors], LaneCounts& counts) {
  const D d;
  const V unit = hn::Set(d, PowerOfTwo(k_scale));
  // 2^(63 - E): the unit of the first rounding as a divisor. Every term
  // here lies below 2^37 units of the count, far below 2^63 of these.
  const V unit_scale = hn::Set(d, PowerOfTwo(63 - job.binade));
  VU even[kVectors];
  VU odd[kVectors];
  VU batch[kBatch];
#pragma GCC unroll 16
  for (int j = 0; j < kBatch; ++j) {
    const int v = j % kVectors;
    // The same k, exactly, as the batch's.
    const V k = hn::Add(hn::Mul(FirstTerms(job, v), unit),
                        hn::Set(d, (done + j / kVectors) * PowerOfTwo(k_scale)));
    V x, w;
    LastFactors<kExponent>(k, x, w);
    batch[j] = grid.Pattern(x, w);
    wholes[v] = hn::Sub(wholes[v], grid.WholeOf(batch[j]));
  }
  counts.Load(even, odd);
#pragma GCC unroll 16
  for (int v = 0; v < kVectors; ++v) {
    MoveBoth(grid.Steps(wholes[v], summed_terms), even[v], odd[v]);
    wholes[v] = hn::Zero(DU());
  }
#pragma GCC unroll 16
  for (int j = 0; j < kBatch; ++j) {
    const int v = j % kVectors;
    if (j / kVectors >= steps) break;
    if (!grid.Near(grid.RestOf(batch[j]))) {
      MoveBoth(grid.StepOf(batch[j]), even[v], odd[v]);
      continue;
    }
    const V k = hn::Add(FirstTerms(job, v), hn::Set(d, done + j / kVectors));
    // Squares rounded once are the exact terms.
    const V exact = kExponent == 2 ? hn::Mul(k, k) : ExactPowers(k, kExponent);
    StepBoth(RoundToInteger(hn::Mul(exact, unit_scale)), even[v], odd[v]);
  }
  counts.Store(even, odd);
}

// The scale 2^c of the k in MapLanesFused, c = (52 - E) / m rounded down:
// their products then come out as y * 2^-s with s = 52 - E - m * c below
// m, which the grid takes in its offset.
struct FusedScale {
  int k_scale;          // c
  int term_scale_down;  // s
};

FusedScale FusedScaleOf(const LaneJob& job, std::int32_t m) {
  const int unit_exponent = kDoubleFractionBits - job.binade;
  const int k_scale = FloorDivide(unit_exponent, m);
  return {k_scale, unit_exponent - m * k_scale};
}

// The lanes of a job on the grid, m known when compiling, each term's last
// product fused into the grid's addition, and no product spent on the unit
// of the count: the k come scaled (FusedScale). Exact scalings by powers of
// 2, far from overflow and underflow (k below 2^31, E at most 1023).
template <std::int32_t kExponent>
void MapLanesFused(const LaneJob& job, const GridCount& grid, int k_scale, ParityMap* maps) {
  const D d;
  const DU du;
  const V unit = hn::Set(d, PowerOfTwo(k_scale));
  V next[kSteps];
#pragma GCC unroll 16
  for (int s = 0; s < kSteps; ++s) next[s] = hn::Set(d, s * PowerOfTwo(k_scale));
  const V batch_step = hn::Set(d, kSteps * PowerOfTwo(k_scale));
  V k[kVectors];
  for (int v = 0; v < kVectors; ++v) k[v] = hn::Mul(FirstTerms(job, v), unit);
  LaneCounts counts;
  // Each lane's whole patterns summed over the batches since the last
  // one near a tie (summed_terms terms), whose steps they give at the end:
  // a batch clear of ties costs nothing beyond its terms.
  VU wholes[kVectors];
  for (int v = 0; v < kVectors; ++v) wholes[v] = hn::Zero(du);
  std::uint64_t summed_terms = 0;
  const auto clear_batch = [&](int steps) {
    VU near = hn::Zero(du);
    // Term by term: each term's products and count in one chain, which
    // keeps few vectors live (measured faster than product by product).
#pragma GCC unroll 16
    for (int j = 0; j < kBatch; ++j) {
      V x, w;
      LastFactors<kExponent>(j < kVectors ? k[j] : hn::Add(k[j % kVectors], next[j / kVectors]), x,
                             w);
      grid.AddProduct(x, w, wholes[j % kVectors], near);
    }
#pragma GCC unroll 16
    for (int v = 0; v < kVectors; ++v) k[v] = hn::Add(k[v], batch_step);
    if (steps < kSteps || grid.Near(near)) return false;
    summed_terms += kSteps;
    return true;
  };
  const auto near_batch = [&](std::int32_t done, int steps) {
    VU wholes_copy[kVectors];
    Copy(wholes, wholes_copy);
    StepFusedNearTies<kExponent>(job, grid, k_scale, done, steps, summed_terms, wholes_copy,
                                 counts);
    Copy(wholes_copy, wholes);
    summed_terms = 0;
  };
  ForEachBatch(job, clear_batch, near_batch);
  VU steps[kVectors];
  for (int v = 0; v < kVectors; ++v) steps[v] = grid.Steps(wholes[v], summed_terms);
  counts.StoreMaps(steps, maps);
}

// The job's largest plain term in units of the count, y = t * 2^(52-E):
// plain products grow with k (each rounding keeps the order), so it is the
// job's last term's.
double LargestY(const LaneJob& job) {
  const V k[1] = {hn::Set(D(), LastTerm(job))};
  V term[1];
  VU unused[1];
  Powers<Rule::kPlain>(k, job.exponent, term, unused);
  return hn::GetLane(term[0]) * PowerOfTwo(52 - job.binade);
}

// The lanes counted without the grid. kExponent: m where it is known when
// compiling, which unrolls its products (for 2, the one product, k * k, is
// exact in 64 bits, so the plain terms are the exact ones); 0 for any m.
template <std::int32_t kExponent>
void MapLanesCounted(const LaneJob& job, double largest_y, ParityMap* maps) {
  const std::int32_t m = kExponent != 0 ? kExponent : job.exponent;
  const Count count(job.binade, m, kExponent == 2);
  // Terms below 2^51 units, as almost every job's are (far from leaving
  // the binade, which the sum engine keeps room for), need no cap.
  if (largest_y < 0x1p51) return MapLanesWith<kExponent, false>(job, count, maps);
  return MapLanesWith<kExponent, true>(job, count, maps);
}

// MapLanesFused for each m of 2 … kLargestUnrolled, at index m - 2. Its
// products must be unrolled, which a larger m (with a loop over its bits)
// would not gain from: measured slower than the grid's count of plain
// terms (MapLanesWith).
constexpr std::int32_t kLargestUnrolled = 16;
using FusedMap = void (*)(const LaneJob&, const GridCount&, int, ParityMap*);
template <std::int32_t... kOffsets>
constexpr std::array<FusedMap, sizeof...(kOffsets)> UnrolledFusedMaps(
    std::integer_sequence<std::int32_t, kOffsets...>) {
  return {&MapLanesFused<kOffsets + 2>...};
}
constexpr auto kUnrolledFusedMaps =
    UnrolledFusedMaps(std::make_integer_sequence<std::int32_t, kLargestUnrolled - 1>());

// m = 1, the integers themselves, is summed in closed form without a
// kernel (integer_sum.h); its lanes take the general way, exactly.
void MapLanes(const LaneJob& job, ParityMap* maps) {
  const std::int32_t m = job.exponent;
  if (m == 2 && kSquaresInIntegers) {
    const SquaresPlan plan = PlanSquares(job);
    if (plan.places != 0) return MapSquares(job, plan, maps);
  }
  const double largest_y = LargestY(job);
  if (!kCountInIntegers) {
    if (m >= 2 && m <= kLargestUnrolled) {
      const FusedScale scale = FusedScaleOf(job, m);
      const GridCount grid(job.binade, m, m == 2, largest_y, scale.term_scale_down);
      if (grid.Usable()) return kUnrolledFusedMaps[m - 2](job, grid, scale.k_scale, maps);
    } else {
      const GridCount grid(job.binade, m, false, largest_y);
      if (grid.Usable()) return MapLanesWith<0, false>(job, grid, maps);
    }
  }
  if (m == 2) return MapLanesCounted<2>(job, largest_y, maps);
  if (m == 3) return MapLanesCounted<3>(job, largest_y, maps);
  return MapLanesCounted<0>(job, largest_y, maps);
}

double Power(double k, std::int32_t m) {
  const D d;
  return hn::GetLane(ExactPowers(hn::Set(d, k), m));
}

void PowersFrom(std::int32_t m, std::int64_t first_k, std::int32_t count, double* terms) {
  const D d;
  const std::size_t width = hn::Lanes(d);
  for (std::int32_t done = 0; done < count; done += static_cast<std::int32_t>(kBatch * width)) {
    V k[kBatch];
    const V lane = hn::Iota(d, 0);
    for (int j = 0; j < kBatch; ++j) {
      k[j] = hn::Add(hn::Set(d, static_cast<double>(first_k + done + j * width)), lane);
    }
    V batch_terms[kBatch];
    BatchPowers(k, m, batch_terms);
    alignas(64) double stored[kBatch * kMaxWidth];
    for (int j = 0; j < kBatch; ++j) hn::Store(batch_terms[j], d, stored + j * width);
    for (std::size_t i = 0; i < kBatch * width && done + i < static_cast<std::size_t>(count); ++i) {
      terms[done + i] = stored[i];
    }
  }
}

// The kernel's name: Highway's name of the target, in lower case.
const char* Name() {
  static char name[16] = {};
  if (name[0] == '\0') {
    const char* target = hwy::TargetName(HWY_TARGET);
    for (std::size_t i = 0; i + 1 < sizeof name && target[i] != '\0'; ++i) {
      name[i] = target[i] >= 'A' && target[i] <= 'Z' ? static_cast<char>(target[i] - 'A' + 'a')
                                                     : target[i];
    }
  }
  return name;
}

}  // namespace

const SumKernel* TargetKernel() {
  static const SumKernel kernel{Name(), static_cast<int>(kVectors * hn::Lanes(D())), &MapLanes,
                                &Power, &PowersFrom};
  return &kernel;
}

}  // namespace HWY_NAMESPACE
}  // namespace powersum::fast_sum
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace powersum::fast_sum {
namespace {

#if HWY_ARCH_X86
// F16C, which Highway's AVX2 target counts on, from the cpuid instruction
// itself: not every compiler's processor test knows its name (Clang 14's
// does not).
bool HasF16c() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0;
}
#endif

// The targets this processor runs, as Highway's target bits, by the
// compiler's own test of the processor, which also asks whether the system
// saves the wide registers: for the targets on x86 that this file
// compiles, with the features Highway's targets use. Highway's library
// would tell the same, but it is not linked: there is none for the cross
// builds' targets, and starting it costs every run about 4 ms (it measures
// its timer), three times the rest of the program's start.
[[maybe_unused]] std::int64_t SupportedTargets() {
  std::int64_t targets = HWY_STATIC_TARGET | HWY_SCALAR | HWY_EMU128;
#if HWY_ARCH_X86
  __builtin_cpu_init();
  const bool sse4 = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") &&
                    __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("pclmul") &&
                    __builtin_cpu_supports("aes");
  const bool avx2 = sse4 && __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") &&
                    __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                    __builtin_cpu_supports("fma") && HasF16c();
  const bool avx3 = avx2 && __builtin_cpu_supports("avx512f") &&
                    __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
                    __builtin_cpu_supports("avx512bw");
  if (sse4) targets |= HWY_SSE4;
  if (avx2) targets |= HWY_AVX2;
  if (avx3) targets |= HWY_AVX3;
#endif
  return targets;
}

// Whether `target` may give this program's kernel. Without SIMD
// instructions, where doubles are computed in the x87 unit's wider format
// (32-bit x86), products are not rounded to doubles as the kernel needs.
bool Usable(std::int64_t target) {
  return FLT_EVAL_METHOD == 0 || (target & (HWY_SCALAR | HWY_EMU128)) == 0;
}

}  // namespace

std::span<const SumKernel* const> HardwareKernels() {
  static const struct List {
    const SumKernel* kernels[HWY_MAX_DYNAMIC_TARGETS + 2] = {};
    std::size_t count = 0;
    List() {
#if (HWY_TARGETS & (HWY_TARGETS - 1)) == 0
      if (Usable(HWY_STATIC_TARGET)) kernels[count++] = HWY_STATIC_DISPATCH(TargetKernel)();
#else
      // Highway's list of every target's function, in the order of its
      // target bits, the target without SIMD instructions last.
      using Getter = const SumKernel* (*)();
      static constexpr Getter kGetters[] = {HWY_CHOOSE_TARGET_LIST(TargetKernel),
                                            HWY_CHOOSE_FALLBACK(TargetKernel)};
      // Every target compiled here that the processor runs, best first.
      for (std::int64_t targets = SupportedTargets() & HWY_TARGETS; targets != 0;
           targets &= targets - 1) {
        const std::int64_t target = targets & -targets;
        const std::int64_t chosen = (target & (HWY_EMU128 | HWY_SCALAR)) != 0
                                        ? HWY_CHOSEN_TARGET_MASK_SCALAR
                                        : HWY_CHOSEN_TARGET_SHIFT(target);
        const Getter getter = kGetters[hwy::Num0BitsBelowLS1Bit_Nonzero64(chosen) - 1];
        if (getter != nullptr && Usable(target)) kernels[count++] = getter();
      }
#endif
      // The integer kernel, where no hardware kernel can give the bits.
      if (count == 0) kernels[count++] = &PortableKernel();
    }
  } list;
  return {list.kernels, list.count};
}

}  // namespace powersum::fast_sum
#endif  // HWY_ONCE
