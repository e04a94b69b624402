// The bounds the kernels' counts rest on (sum_kernel_counts-inl.h, and the
// squares' and plain lanes' choice of a count), each derived from the bits
// of a double and of the first rounding (arithmetic/double_bits.h), each
// with its reason. Constants only: the kernel units and the tests share
// them.
#pragma once

#include <cstdint>
#include <limits>

#include "arithmetic/double_bits.h"

namespace powersum::fast_sum {

// A plain term may lie off the exact one by m * 2^-51 of itself: each of
// both is m factors k, every product rounded by less than 2^-53 (one
// step, or two of 2^-53 and 2^-64), so they part by less than
// (m - 1) * (2^-52 + 2^-64), which 4 units of 2^-53 per factor cover twice.
inline constexpr int kPlainSlackBits = kDoubleSignificandBits - 2;
inline constexpr double kPlainSlackPerFactor =
    1.0 / static_cast<double>(std::uint64_t{1} << kPlainSlackBits);

// The slack in places of a term's significand (below 2^53): 4 per factor.
inline constexpr std::int64_t kPlainSlackPlacesPerFactor =
    std::int64_t{1} << (kDoubleSignificandBits - kPlainSlackBits);

// One place more of slack for a term of the neighbouring binade, whose
// places are twice as coarse.
inline constexpr std::int64_t kNeighbourBinadePlaces = 1;

// Room for the rounding of the count's own test in doubles, at most half a
// unit of a value below 1 (2^-54): the fraction's bits less the band's,
// 2^-40, far above that rounding and far below the band.
inline constexpr int kTestRoomBits = kDoubleFractionBits - kTieBandBits;
inline constexpr double kTestRoom = 1.0 / static_cast<double>(std::uint64_t{1} << kTestRoomBits);

// The widest shift of a 64-bit lane: a term that many places below the
// units (y below 2^-10) steps by 0.
inline constexpr int kWidestLaneShift = std::numeric_limits<std::uint64_t>::digits - 1;

// Terms below 2^51 units are counted without a cap (the plain lanes'
// counts, the squares in integers): half the 2^52 from which a term leaves
// the binade whatever the count, where adding 2^52 still rounds them.
inline constexpr int kUncappedYBits = kDoubleFractionBits - 1;
inline constexpr double kUncappedY = static_cast<double>(std::uint64_t{1} << kUncappedYBits);

// The squares' count takes p of at most 62 places, one short of the widest
// shift, so that 2^p and the rests below it fit a lane with a bit to
// spare; no job comes near (squares of k below 2^31 sum below 2^92, p 39).
inline constexpr int kSquaresMostPlaces = kWidestLaneShift - 1;

// The grid of g bits below the units holds y below 2^(51-g), half the
// binade [2^(52-g), 2^(53-g)) of its offset M, whose unit is the grid's
// 2^-g: a y below 2^(top+1) gets g = 50 - top.
inline constexpr int kGridBitsBelowTwo = kDoubleFractionBits - 2;

// The coarsest grid taken: its band (2^(g-12) grid units) is 4 grid units
// or more, so the grid unit kept for the rounding of the offset sum is a
// quarter of the band at most.
inline constexpr int kCoarsestGridBits = kTieBandBits + 2;

// W's grid unit for the rounding of a to the grid: half a unit at most,
// whole units taken.
inline constexpr std::uint64_t kGridRoundingUnits = 1;

// The largest y (exclusive) of a job counted on a grid: 2^37, where the
// grid is the coarsest.
inline constexpr int kGridLargestYBits = kGridBitsBelowTwo + 1 - kCoarsestGridBits;
inline constexpr double kGridLargestY = static_cast<double>(std::uint64_t{1} << kGridLargestYBits);

}  // namespace powersum::fast_sum
