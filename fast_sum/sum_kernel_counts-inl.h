// The three ways a batch of plain terms is counted, each deciding which
// terms lie clear of a tie and what those move both counts by; they give
// the same bits, and the strategy table (sum_kernel_strategy-inl.h) says
// which runs where.
//
// Each way's Clear() puts each lane's steps into `moved` and says whether
// every term of the batch is clear of a tie; if not, the batch is counted
// again by StepNearTies, which asks ClearOne() of each vector in turn.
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
// The room is nearly a factor of 2: they differ by less than
// (m - 1) * (2^-52 + 2^-64), which half the slack still covers for every m
// below 4096, so no term tells such a slack apart; without it, terms whose
// products the first rounding moved do.
// kCapped: the terms may reach 2^52 units (or be infinite or NaN) and are
// capped there first; without, every one must lie below 2^51 units.

// Highway's include guard, flipped for each target.
#if defined(POWERSUM_FAST_SUM_SUM_KERNEL_COUNTS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef POWERSUM_FAST_SUM_SUM_KERNEL_COUNTS_INL_H_
#undef POWERSUM_FAST_SUM_SUM_KERNEL_COUNTS_INL_H_
#else
#define POWERSUM_FAST_SUM_SUM_KERNEL_COUNTS_INL_H_
#endif

#include <hwy/highway.h>

#include <cstdint>
#include <type_traits>

#include "arithmetic/double_bits.h"
#include "fast_sum/count_bounds.h"
#include "fast_sum/sum_kernel_lanes-inl.h"
#include "fast_sum/sum_kernel_products-inl.h"
#include "fast_sum/sum_kernel_strategy-inl.h"
#include "fast_sum/two_step_fma.h"

HWY_BEFORE_NAMESPACE();
namespace powersum::fast_sum {
namespace HWY_NAMESPACE {
namespace {

// In doubles: adding 2^52 to y rounds it to an integer in the low bits of
// the pattern (PlusTwoTo52). The threshold keeps a further kTestRoom
// (2^-40) for the rounding of the test itself. No term needs it: the
// distance of an exact term is computed exactly, and that of a plain one
// near a half rounds by at most about 2^-53, which the slack's room,
// (m + 1) * 2^-53 there, covers.
class FloatCount {
 public:
  FloatCount(int binade, std::int32_t m, bool plain_is_exact)
      : count_scale_(hn::Set(D(), PowerOfTwo(kDoubleFractionBits - binade))),
        slack_(hn::Set(D(), plain_is_exact ? 0.0 : m * kPlainSlackPerFactor)),
        plain_is_exact_(plain_is_exact) {}

  template <bool kCapped>
  HWY_INLINE bool Clear(const V (&terms)[kBatch], VU (&moved)[kVectors]) const {
    const D d;
    const DU du;
    auto near_half = hn::FirstN(d, 0);
    POWERSUM_UNROLL
    for (int v = 0; v < kVectors; ++v) moved[v] = hn::Zero(du);
    POWERSUM_UNROLL
    for (int j = 0; j < kBatch; ++j) {
      near_half = hn::Or(near_half, NearHalf<kCapped>(terms[j], moved[j % kVectors]));
    }
    // The patterns of 2^52 are taken off once for the whole batch (the sums
    // wrap around in between, and come back).
    const VU shifts = hn::Set(du, kSteps * kTwoTo52Bits);
    POWERSUM_UNROLL
    for (int v = 0; v < kVectors; ++v) moved[v] = hn::Sub(moved[v], shifts);
    return hn::AllFalse(d, near_half);
  }

  // Clear for one vector of terms.
  template <bool kCapped>
  HWY_INLINE bool ClearOne(V term, VU& moved) const {
    const DU du;
    moved = hn::Zero(du);
    const auto near_half = NearHalf<kCapped>(term, moved);
    moved = hn::Sub(moved, hn::Set(du, kTwoTo52Bits));
    return hn::AllFalse(D(), near_half);
  }

 private:
  // Adds the steps of one vector of terms to `moved`, each as the pattern
  // of 2^52 plus the step; true in the lanes near a half.
  template <bool kCapped>
  HWY_INLINE hn::Mask<D> NearHalf(V term, VU& moved) const {
    const D d;
    const V two_to_52 = hn::Set(d, kTwoTo52);
    // Min returns its second argument for a NaN on every target.
    const V scaled = hn::Mul(term, count_scale_);
    const V whole = kCapped ? hn::Min(scaled, two_to_52) : scaled;
    const V shifted = PlusTwoTo52(whole);
    moved = hn::Add(moved, hn::BitCast(DU(), shifted));
    const V rest = hn::Abs(hn::Sub(whole, hn::Sub(shifted, two_to_52)));
    const V distance = plain_is_exact_ ? rest : hn::MulAdd(whole, slack_, rest);
    return hn::Ge(distance, hn::Set(d, 0.5 - kTieBand - kTestRoom));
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
// below 2^-10 and its step 0. The widening has the room of FloatCount's
// slack (for m below 4096 plain and exact terms differ by less than
// 2m / 2^p): halved, it would give the same bits.
class IntegerCount {
 public:
  IntegerCount(int binade, std::int32_t m, bool plain_is_exact)
      : binade_field_(hn::Set(DI(), binade + kDoubleExponentBias)),
        widening_(hn::Set(
            DI(), plain_is_exact ? 0 : kNeighbourBinadePlaces + kPlainSlackPlacesPerFactor * m)) {}

  // Terms of 2^52 units or more (and infinite or NaN ones) are never
  // clear here, capped or not.
  template <bool>
  HWY_INLINE bool Clear(const V (&terms)[kBatch], VU (&moved)[kVectors]) const {
    const DI di;
    auto clear = hn::Eq(hn::Zero(di), hn::Zero(di));
    POWERSUM_UNROLL
    for (int v = 0; v < kVectors; ++v) moved[v] = hn::Zero(DU());
    POWERSUM_UNROLL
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
    const VI shift = hn::Min(hn::Max(places, one), hn::Set(di, kWidestLaneShift));
    const VI significand =
        hn::Or(hn::And(bits, hn::Set(di, static_cast<std::int64_t>(kDoubleFractionMask))),
               hn::Set(di, static_cast<std::int64_t>(kDoubleLeadingBit)));
    const VI half = hn::Shl(one, hn::Sub(shift, one));
    const VI step = hn::Shr(hn::Add(significand, half), shift);
    moved = hn::Add(moved, hn::BitCast(DU(), step));
    const VI rest = hn::And(significand, hn::Sub(hn::Add(half, half), one));
    const VI distance = hn::Abs(hn::Sub(rest, half));
    const VI width = hn::Add(hn::ShiftRight<kTieBandBits - 1>(half), widening_);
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
// minimum per term (Clear). It needs a job whose largest y is below
// kGridLargestY, 2^37, so that g is kCoarsestGridBits, 14, or more; nearly
// every job's is.
//
// Which parts of W a term can reach. With g of 14 or more the band,
// 2^(g-12) grid units, and the slack, rounded up, are whole numbers of
// grid units, and a value within a whole number of them of the half stays
// within it when a rounds to the grid; a square of 2^53 or more, rounded
// to its term, moves by less than 2^-3 of a grid unit, which that rounding
// takes back too. So the grid unit for the rounding of a is room no term
// reaches while g is 14 or more; it is what keeps a coarser grid exact,
// where the band is less than a grid unit (which is why lifting the bound
// on y alone changes no bits either). The slack has the room of
// FloatCount's: halved, it would give the same bits. One bit more of grid
// (g = 51 - top) could carry a past 2^(53-g), where its pattern goes on
// counting whole grid units and only halves the rest, which can only mark
// a term near: room again. And a wider band counts right as well: for W
// below 2^(g-1) the rest marks just the terms within it, from there on
// every term, which the exact steps then count; refusing a grid with 2W of
// 2^(g-1) or more saves that work, no bits hang on it.
//
// Where the last product of a term is fused into that addition (Pattern),
// its factors come scaled by 2^-s, s = `factor_scale_down`: y * 2^-s + M *
// 2^-s is the same rounding scaled by a power of 2, whose pattern differs
// only in the exponent field, by s above the g bits.
class GridCount {
 public:
  GridCount(int binade, std::int32_t m, bool plain_is_exact, double largest_y,
            int factor_scale_down = 0)
      : count_scale_(hn::Set(D(), PowerOfTwo(kDoubleFractionBits - binade))) {
    if (!(largest_y < kGridLargestY)) return;
    const int top = largest_y < 1 ? 0 : ExponentOf(largest_y);
    const int grid_bits = kGridBitsBelowTwo - top;
    const double slack =
        plain_is_exact ? 0.0 : std::ceil(m * largest_y * PowerOfTwo(grid_bits - kPlainSlackBits));
    const std::uint64_t half = std::uint64_t{1} << (grid_bits - 1);
    // A slack of half the grid or more is refused below as well (2W would
    // be more); refused here, it keeps the conversion below defined.
    if (!(slack < static_cast<double>(half))) return;
    const std::uint64_t width =
        TieBandOfHalf(half) + kGridRoundingUnits + static_cast<std::uint64_t>(slack);
    if (2 * width >= half) return;
    grid_bits_ = grid_bits;
    band_ = hn::Set(DI(), static_cast<std::int64_t>(2 * width));
    const std::uint64_t grid_start =
        std::bit_cast<std::uint64_t>(PowerOfTwo(kDoubleFractionBits - grid_bits));
    offset_ = hn::Set(D(), std::bit_cast<double>(grid_start + half + width));
    start_step_ = grid_start >> grid_bits;
    const std::uint64_t scaled_start =
        grid_start - (static_cast<std::uint64_t>(factor_scale_down) << kDoubleFractionBits);
    scaled_offset_ = hn::Set(D(), std::bit_cast<double>(scaled_start + half + width));
    tie_band_ = {hn::Set(DU(), (std::uint64_t{1} << grid_bits) - 1), hn::Set(DU(), 2 * width + 1)};
    scaled_start_step_ = hn::Set(DU(), scaled_start >> grid_bits);
    term_start_ = (scaled_start >> grid_bits) << grid_bits;
  }

  bool Usable() const { return grid_bits_ != 0; }

  template <bool>
  HWY_INLINE bool Clear(const V (&terms)[kBatch], VU (&moved)[kVectors]) const {
    const DU du;
    const DI di;
    VI nearest = hn::BitCast(di, tie_band_.rest_mask);
    POWERSUM_UNROLL
    for (int v = 0; v < kVectors; ++v) moved[v] = hn::Zero(du);
    POWERSUM_UNROLL
    for (int j = 0; j < kBatch; ++j)
      nearest = hn::Min(nearest, Rest(terms[j], moved[j % kVectors]));
    const VU start_steps = hn::Set(du, kSteps * start_step_);
    POWERSUM_UNROLL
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
  HWY_INLINE VU RestOf(VU pattern) const { return tie_band_.RestLessEnd(pattern); }

  // A pattern's step.
  HWY_INLINE VU StepOf(VU pattern) const {
    return hn::Sub(hn::ShiftRightSame(pattern, grid_bits_), scaled_start_step_);
  }

  // A pattern without its rest: 2^g times its step with the grid's start.
  HWY_INLINE VU WholeOf(VU pattern) const { return hn::AndNot(tie_band_.rest_mask, pattern); }

  // Counts a term x * w into a lane's sum of whole patterns, and its rest
  // into `near`, whose sign bit then says whether a term lay near a tie.
  // Logic and additions only, which every vector unit of a processor runs
  // (shifts and minimums may run on only one).
  HWY_INLINE void AddProduct(V x, V w, VU& wholes, VU& near) const {
    const VU pattern = Pattern(x, w);
    wholes = hn::Add(wholes, WholeOf(pattern));
    near = hn::Or(near, RestOf(pattern));
  }

  HWY_INLINE bool Near(VU near) const { return tie_band_.Near(near); }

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
    return hn::BitCast(DI(), hn::And(bits, tie_band_.rest_mask));
  }

  V count_scale_;      // 2^(52 - E)
  int grid_bits_ = 0;  // g; 0 where the job does not fit
  VI band_;
  TieBand tie_band_;              // the low g bits; 2W + 1
  V offset_;                      // M
  std::uint64_t start_step_ = 0;  // what the grid's start adds to a step
  V scaled_offset_;               // M * 2^-s
  VU scaled_start_step_;
  // What a term adds to its whole pattern besides 2^g times its step: the
  // grid's start.
  std::uint64_t term_start_ = 0;
};

// The count of the plain lanes where no grid is taken.
using Count = std::conditional_t<kCountInIntegers, IntegerCount, FloatCount>;

}  // namespace
}  // namespace HWY_NAMESPACE
}  // namespace powersum::fast_sum
HWY_AFTER_NAMESPACE();

#endif  // per-target include guard
