// The kernel for AVX2 with FMA: two vectors of 4 lanes each. Compiled with
// those instructions enabled; called only when the processor has them. See
// two_step_fma.h for the product rule and ulp_count.h for the counting of a
// lane.
#include <immintrin.h>

#include <cstdint>

#include "fast_sum/sum_kernel.h"
#include "fast_sum/two_step_fma.h"

namespace powersum::fast_sum {
namespace {

constexpr int kWidth = 4;
// Lanes side by side: two vectors of them.
constexpr int kVectors = 2;
constexpr int kLanes = kWidth * kVectors;
// Terms of each lane taken per round: the powers of kSteps * kVectors
// vectors are computed together, one exponent bit at a time.
constexpr int kSteps = 2;
constexpr int kBatch = kSteps * kVectors;

// The hardware product. Where fma(e, kSuspectScale, p) differs from p the
// error lies so close to half a unit that the product may need the second
// look of ExactProduct; those lanes get bits set in `suspect` (or, after an
// overflow, NaN does). No vector constants at namespace scope: their
// initialisation would run on every processor.
inline __m256d FastProduct(__m256d a, __m256d b, __m256d& suspect) {
  const __m256d product = _mm256_mul_pd(a, b);
  const __m256d error = _mm256_fmsub_pd(a, b, product);
  const __m256d probe = _mm256_fmadd_pd(error, _mm256_set1_pd(kSuspectScale), product);
  suspect = _mm256_or_pd(suspect, _mm256_xor_pd(probe, product));
  return product;
}

// The two-step product in every lane (as TwoStepProduct).
inline __m256d ExactProduct(__m256d a, __m256d b, __m256d&) {
  const __m256d product = _mm256_mul_pd(a, b);
  const __m256d error = _mm256_fmsub_pd(a, b, product);
  const __m256i bits = _mm256_castpd_si256(product);
  const __m256i one = _mm256_set1_epi64x(1);
  const __m256i odd = _mm256_cmpeq_epi64(_mm256_and_si256(bits, one), one);
  const __m256d half_unit = _mm256_castsi256_pd(
      _mm256_sub_epi64(_mm256_and_si256(bits, _mm256_set1_epi64x(kExponentMask)),
                       _mm256_set1_epi64x(kHalfUnitShift)));
  const __m256d distance = _mm256_andnot_pd(_mm256_set1_pd(-0.0), error);
  const __m256d near_half = _mm256_and_pd(
      _mm256_cmp_pd(distance, _mm256_mul_pd(half_unit, _mm256_set1_pd(kNearHalf)), _CMP_GE_OQ),
      _mm256_cmp_pd(distance, half_unit, _CMP_LT_OQ));
  const __m256i to_even = _mm256_and_si256(odd, _mm256_castpd_si256(near_half));
  // +1 for a positive error, -1 for a negative one.
  const __m256i step = _mm256_or_si256(
      _mm256_castpd_si256(_mm256_cmp_pd(error, _mm256_setzero_pd(), _CMP_LT_OQ)), one);
  return _mm256_castsi256_pd(_mm256_add_epi64(bits, _mm256_and_si256(to_even, step)));
}

// PowerOf(k, m) for every k of `k`, as TwoStepPower.
template <__m256d (*Product)(__m256d, __m256d, __m256d&), int kCount>
inline void Powers(const __m256d (&k)[kCount], std::int32_t m, __m256d (&terms)[kCount],
                   __m256d (&suspect)[kCount]) {
  __m256d power[kCount];
#pragma GCC unroll 16
  for (int j = 0; j < kCount; ++j) power[j] = terms[j] = k[j];
  bool result_is_one = true;
  bool first_square = true;
  for (;;) {
    if (m % 2 != 0) {
      if (result_is_one) {
#pragma GCC unroll 16
        for (int j = 0; j < kCount; ++j) terms[j] = power[j];
      } else {
#pragma GCC unroll 16
        for (int j = 0; j < kCount; ++j) terms[j] = Product(terms[j], power[j], suspect[j]);
      }
      result_is_one = false;
    }
    m /= 2;
    if (m == 0) return;
    if (first_square) {
#pragma GCC unroll 16
      for (int j = 0; j < kCount; ++j) power[j] = _mm256_mul_pd(power[j], power[j]);
    } else {
#pragma GCC unroll 16
      for (int j = 0; j < kCount; ++j) power[j] = Product(power[j], power[j], suspect[j]);
    }
    first_square = false;
  }
}

// PowerOf(k, m) for one vector with the second look in every product:
// needed rarely, so kept out of line.
[[gnu::noinline]] __m256d ExactPowers(__m256d k, std::int32_t m) {
  const __m256d one_k[1] = {k};
  __m256d one_term[1];
  __m256d unused[1];
  Powers<ExactProduct>(one_k, m, one_term, unused);
  return one_term[0];
}

// PowerOf(k, m) for every k of the batch: the hardware products, and the
// second look for the vectors where one of them may need it.
[[gnu::always_inline]] inline void BatchPowers(const __m256d (&k)[kBatch], std::int32_t m,
                                               __m256d (&terms)[kBatch]) {
  __m256d suspect[kBatch];
#pragma GCC unroll 16
  for (int j = 0; j < kBatch; ++j) suspect[j] = _mm256_setzero_pd();
  Powers<FastProduct>(k, m, terms, suspect);
#pragma GCC unroll 16
  for (int j = 0; j < kBatch; ++j) {
    const __m256i marked = _mm256_castpd_si256(suspect[j]);
    if (!_mm256_testz_si256(marked, marked)) [[unlikely]]
      terms[j] = ExactPowers(k[j], m);
  }
}

// A value 0 … 2^63 rounded to an integer, ties to even. AVX2 has no
// conversion to 64-bit integers, so the value is split at 2^32: the high
// part is a whole number below 2^32, the low part below 2^32 is exact, and
// adding 2^52 rounds it to an integer in the low bits of the pattern.
inline __m256i RoundToInteger(__m256d value) {
  const __m256d shift = _mm256_set1_pd(0x1p52);
  const __m256d high = _mm256_round_pd(_mm256_mul_pd(value, _mm256_set1_pd(0x1p-32)),
                                       _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m256d low = _mm256_fnmadd_pd(high, _mm256_set1_pd(0x1p32), value);
  const __m256i shift_bits = _mm256_castpd_si256(shift);
  const __m256i high_integer =
      _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(high, shift)), shift_bits);
  const __m256i low_integer =
      _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(low, shift)), shift_bits);
  return _mm256_add_epi64(_mm256_slli_epi64(high_integer, 32), low_integer);
}

// One step of a lane's count (StepCount), in every lane.
inline __m256i Step(__m256i count, __m256i units) {
  const __m256i parity = _mm256_and_si256(
      _mm256_add_epi64(count, _mm256_srli_epi64(units, kExtraBits)), _mm256_set1_epi64x(1));
  return _mm256_add_epi64(
      count,
      _mm256_srli_epi64(_mm256_add_epi64(units, _mm256_add_epi64(parity, _mm256_set1_epi64x(1023))),
                        kExtraBits));
}

void Avx2MapLanes(const LaneJob& job, ParityMap* maps) {
  // 2^(63 - E): the unit of the first rounding, 2^(E-63), as a divisor.
  const __m256d unit_scale = _mm256_castsi256_pd(
      _mm256_set1_epi64x(static_cast<std::int64_t>(63 - job.binade + 1023) << 52));
  const __m256d units_limit = _mm256_set1_pd(0x1p63);
  // 2^(52 - E): the unit of the count, 2^(E-52), as a divisor.
  const __m256d count_scale = _mm256_castsi256_pd(
      _mm256_set1_epi64x(static_cast<std::int64_t>(52 - job.binade + 1023) << 52));
  const __m256d count_limit = _mm256_set1_pd(0x1p52);
  __m256d k[kVectors];
  __m256i from_even[kVectors];
  __m256i from_odd[kVectors];
  for (int v = 0; v < kVectors; ++v) {
    const double first =
        static_cast<double>(job.first_term) + static_cast<double>(v * kWidth) * job.lane_length;
    const double length = job.lane_length;
    k[v] = _mm256_add_pd(_mm256_set1_pd(first),
                         _mm256_mul_pd(_mm256_set_pd(3, 2, 1, 0), _mm256_set1_pd(length)));
    from_even[v] = _mm256_setzero_si256();
    from_odd[v] = _mm256_set1_epi64x(1);
  }
  for (std::int32_t done = 0; done < job.lane_length; done += kSteps) {
    __m256d batch_k[kBatch];
#pragma GCC unroll 16
    for (int j = 0; j < kBatch; ++j) {
      batch_k[j] = _mm256_add_pd(k[j % kVectors], _mm256_set1_pd(j / kVectors));
    }
    __m256d terms[kBatch];
    BatchPowers(batch_k, job.exponent, terms);
    // The terms beyond the lane's end count as 0, which changes nothing.
    const int steps = job.lane_length - done < kSteps ? job.lane_length - done : kSteps;
#pragma GCC unroll 16
    for (int j = 0; j < kBatch; ++j) {
      if (j / kVectors >= steps) terms[j] = _mm256_setzero_pd();
    }
    // Each term in whole units of the count, y = t * 2^(52-E) (exact: a
    // power of two), at most 2^52, which leaves the binade whatever the
    // count (as do an overflow's infinity and NaN, which become 2^52). Its
    // step is y rounded to nearest, unless y lies within 2^-12 of a half:
    // only there can the first rounding make a tie of the second, whose
    // step depends on the count's parity. Adding 2^52 rounds to an integer
    // in the low bits of the pattern.
    const __m256d shift = _mm256_set1_pd(0x1p52);
    __m256i moved[kVectors];
    __m256d near_half = _mm256_setzero_pd();
#pragma GCC unroll 16
    for (int v = 0; v < kVectors; ++v) moved[v] = _mm256_setzero_si256();
#pragma GCC unroll 16
    for (int j = 0; j < kBatch; ++j) {
      const __m256d whole = _mm256_min_pd(_mm256_mul_pd(terms[j], count_scale), count_limit);
      const __m256d shifted = _mm256_add_pd(whole, shift);
      moved[j % kVectors] = _mm256_add_epi64(
          moved[j % kVectors],
          _mm256_sub_epi64(_mm256_castpd_si256(shifted), _mm256_castpd_si256(shift)));
      const __m256d rest = _mm256_sub_pd(whole, _mm256_sub_pd(shifted, shift));
      near_half =
          _mm256_or_pd(near_half, _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), rest),
                                                _mm256_set1_pd(0.5 - 0x1p-12), _CMP_GE_OQ));
    }
    if (_mm256_testz_si256(_mm256_castpd_si256(near_half), _mm256_castpd_si256(near_half))) {
#pragma GCC unroll 16
      for (int v = 0; v < kVectors; ++v) {
        from_even[v] = _mm256_add_epi64(from_even[v], moved[v]);
        from_odd[v] = _mm256_add_epi64(from_odd[v], moved[v]);
      }
    } else {
      // Step by step in units of the first rounding, 2^(E-63), at most
      // 2^63, as StepCount.
#pragma GCC unroll 16
      for (int j = 0; j < kBatch; ++j) {
        const __m256i units =
            RoundToInteger(_mm256_min_pd(_mm256_mul_pd(terms[j], unit_scale), units_limit));
        from_even[j % kVectors] = Step(from_even[j % kVectors], units);
        from_odd[j % kVectors] = Step(from_odd[j % kVectors], units);
      }
    }
#pragma GCC unroll 16
    for (int v = 0; v < kVectors; ++v) k[v] = _mm256_add_pd(k[v], _mm256_set1_pd(kSteps));
  }
  alignas(32) std::uint64_t even[kLanes];
  alignas(32) std::uint64_t odd[kLanes];
  for (int v = 0; v < kVectors; ++v) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(even + v * kWidth), from_even[v]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(odd + v * kWidth), from_odd[v]);
  }
  for (int lane = 0; lane < kLanes; ++lane) {
    maps[lane].from_even = even[lane];
    maps[lane].from_odd = odd[lane];
  }
}

double Avx2Power(double k, std::int32_t m) { return TwoStepPower(k, m); }

void Avx2Powers(std::int32_t m, std::int64_t first_k, std::int32_t count, double* terms) {
  for (std::int32_t done = 0; done < count; done += kBatch * kWidth) {
    __m256d k[kBatch];
    const __m256d lane = _mm256_set_pd(3, 2, 1, 0);
    for (int j = 0; j < kBatch; ++j) {
      k[j] = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(first_k + done + j * kWidth)), lane);
    }
    __m256d batch_terms[kBatch];
    BatchPowers(k, m, batch_terms);
    alignas(32) double stored[kBatch * kWidth];
    for (int j = 0; j < kBatch; ++j) _mm256_store_pd(stored + j * kWidth, batch_terms[j]);
    for (int i = 0; i < kBatch * kWidth && done + i < count; ++i) terms[done + i] = stored[i];
  }
}

}  // namespace

const SumKernel& Avx2Kernel() {
  static const SumKernel kernel{"avx2", kLanes, &Avx2MapLanes, &Avx2Power, &Avx2Powers};
  return kernel;
}

}  // namespace powersum::fast_sum
