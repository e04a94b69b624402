// Which way counts a job's lanes on each instruction set: the kernel's one
// table of it, read by MapLanes (sum_kernel_target.cpp), the counts
// (sum_kernel_counts-inl.h) and the squares (sum_kernel_squares-inl.h).
// Every way gives the same bits; they differ only in speed.
//
//   m         AVX-512, AVX2         SSE4, SSE2, scalar    NEON
//   2         squares in integers   fused lanes           squares in integers
//   3 … 16    fused lanes           fused lanes           plain lanes, integer count
//   1, 17 …   plain lanes, grid     plain lanes, grid     plain lanes, integer count
//
// (m = 1 is summed in closed form without a kernel, integer_sum.h; its
// lanes are exact all the same. 16 is the fused lanes' kLargestUnrolled.)
// Each way falls back, where its job does not fit (squares of 2^51 units
// or more, a grid too coarse for the job's largest term), to the plain
// lanes with the doubles' count (the integers' on ARM), capped where a
// term may reach 2^52 units.

// Highway's include guard, flipped for each target.
#if defined(POWERSUM_FAST_SUM_SUM_KERNEL_STRATEGY_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef POWERSUM_FAST_SUM_SUM_KERNEL_STRATEGY_INL_H_
#undef POWERSUM_FAST_SUM_SUM_KERNEL_STRATEGY_INL_H_
#else
#define POWERSUM_FAST_SUM_SUM_KERNEL_STRATEGY_INL_H_
#endif

#include <hwy/highway.h>

#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace powersum::fast_sum {
namespace HWY_NAMESPACE {
namespace {

struct Strategy {
  std::int64_t target;  // Highway's target bit
  // m = 2 counted in 64-bit integers alone (sum_kernel_squares-inl.h).
  bool squares_in_integers;
  // Plain terms counted in integers (IntegerCount) rather than on the
  // doubles' grid (GridCount, fused lanes) or in doubles (FloatCount).
  bool count_in_integers;
};

// Integers on ARM: under emulation (the measure the program is held to
// there) each double operation costs many integer ones. x86's vectors lack
// several 64-bit integer operations, which makes doubles far faster there,
// but for the squares on AVX2 and AVX-512, measured faster in integers (not
// on SSE4, which lacks the most of them). A target not named here takes the
// doubles throughout.
constexpr Strategy kStrategies[] = {
    {HWY_AVX3, true, false},
    {HWY_AVX2, true, false},
    {HWY_SSE4, false, false},
    {HWY_NEON, true, true},
#ifdef HWY_NEON_WITHOUT_AES  // Highway 1.1 on: the static target of ARM
    {HWY_NEON_WITHOUT_AES, true, true},
#endif
};

constexpr Strategy StrategyOf(std::int64_t target) {
  for (const Strategy& strategy : kStrategies) {
    if (strategy.target == target) return strategy;
  }
  return {target, false, false};
}

constexpr bool kSquaresInIntegers = StrategyOf(HWY_TARGET).squares_in_integers;
constexpr bool kCountInIntegers = StrategyOf(HWY_TARGET).count_in_integers;

}  // namespace
}  // namespace HWY_NAMESPACE
}  // namespace powersum::fast_sum
HWY_AFTER_NAMESPACE();

#endif  // per-target include guard
