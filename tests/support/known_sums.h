// Sums of k^m, k = 1 … n, known by their doubles: the program's examples,
// sums whose digits a single rounding, an exact sum or a reordered sum would
// change, empty sums and sums that overflow.
#pragma once

#include <cstdint>
#include <optional>

namespace powersum::testing {

struct KnownSum {
  std::int32_t m;
  std::int32_t n;
  std::optional<double> sum;  // nullopt: the sum overflows
};

inline constexpr KnownSum kKnownSums[] = {
    {2, 10, 385.0},
    {1, 100, 5050.0},
    {3, 100, 25502500.0},
    {1, 1, 1.0},
    {2147483647, 1, 1.0},  // every square of 1 is 1
    {3, 0, 0.0},
    {2, -4, 0.0},
    {2, -2147483647 - 1, 0.0},
    {600, 2, 0x1p600},    // 2^600 + 1 rounds to 2^600
    {1023, 2, 0x1p1023},  // as large as a power of 2 gets
    {1024, 2, std::nullopt},
    {2147483647, 2, std::nullopt},
    // Exact: 91409924241424243424241924242500.
    {10, 1000, 91409924241424278011410556911616.0},
    // A single rounding gives 30000387330228417869119488.
    {10, 257, 30000387330228413574152192.0},
    // A single rounding gives 2604322919270829017228378112.
    {5, 50000, 2604322919270829566984192000.0},
    // Exact: 333333833333500000; the sum is not exact past 2^53.
    {2, 1000000, 333333833333127552.0},
    // 257^8 alone rounds to a 64-bit tie, stored to the even double below.
    {8, 257, 553009944904895692800.0},
};

}  // namespace powersum::testing
