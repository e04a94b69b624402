// The kernel for AVX-512 (F and DQ) with FMA: two vectors of 8 lanes each.
// Compiled with those instructions enabled; called only when the processor
// has them. See two_step_fma.h for the product rule and ulp_count.h for the
// counting of a lane.

// GCC 12's own AVX-512 header trips -Wmaybe-uninitialized on the vectors it
// leaves undefined on purpose for its masked builtins (fixed in GCC 13); the
// warning says nothing about this file.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include <cstdint>

#include "fast_sum/sum_kernel.h"
#include "fast_sum/two_step_fma.h"

namespace powersum::fast_sum {
namespace {

constexpr int kWidth = 8;
// Lanes side by side: two vectors of them.
constexpr int kVectors = 2;
constexpr int kLanes = kWidth * kVectors;
// Terms of each lane taken per round: the powers of kSteps * kVectors
// vectors are computed together, one exponent bit at a time.
constexpr int kSteps = 4;
constexpr int kBatch = kSteps * kVectors;

// The hardware product. Where fma(e, kSuspectScale, p) differs from p the
// error lies so close to half a unit that the product may need the second
// look of ExactProduct; those lanes get bits set in `suspect` (or, after an
// overflow, NaN does). No vector constants at namespace scope: their
// initialisation would run on every processor.
inline __m512d FastProduct(__m512d a, __m512d b, __m512i& suspect) {
  const __m512d product = _mm512_mul_pd(a, b);
  const __m512d error = _mm512_fmsub_pd(a, b, product);
  const __m512d probe = _mm512_fmadd_pd(error, _mm512_set1_pd(kSuspectScale), product);
  // suspect |= probe ^ product
  suspect = _mm512_ternarylogic_epi64(suspect, _mm512_castpd_si512(probe),
                                      _mm512_castpd_si512(product), 0xF6);
  return product;
}

// The two-step product in every lane (as TwoStepProduct).
inline __m512d ExactProduct(__m512d a, __m512d b, __m512i&) {
  const __m512d product = _mm512_mul_pd(a, b);
  const __m512d error = _mm512_fmsub_pd(a, b, product);
  const __m512i bits = _mm512_castpd_si512(product);
  const __m512i one = _mm512_set1_epi64(1);
  const __mmask8 odd = _mm512_test_epi64_mask(bits, one);
  const __m512d half_unit = _mm512_castsi512_pd(_mm512_sub_epi64(
      _mm512_and_si512(bits, _mm512_set1_epi64(kExponentMask)), _mm512_set1_epi64(kHalfUnitShift)));
  const __m512d distance = _mm512_abs_pd(error);
  const __mmask8 near_low = _mm512_mask_cmp_pd_mask(
      odd, distance, _mm512_mul_pd(half_unit, _mm512_set1_pd(kNearHalf)), _CMP_GE_OQ);
  const __mmask8 to_even = _mm512_mask_cmp_pd_mask(near_low, distance, half_unit, _CMP_LT_OQ);
  // +1 for a positive error, -1 for a negative one.
  const __m512i step = _mm512_or_si512(_mm512_srai_epi64(_mm512_castpd_si512(error), 63), one);
  return _mm512_castsi512_pd(_mm512_mask_add_epi64(bits, to_even, bits, step));
}

// PowerOf(k, m) for every k of `k`, as TwoStepPower.
template <__m512d (*Product)(__m512d, __m512d, __m512i&), int kCount>
inline void Powers(const __m512d (&k)[kCount], std::int32_t m, __m512d (&terms)[kCount],
                   __m512i (&suspect)[kCount]) {
  __m512d power[kCount];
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
      for (int j = 0; j < kCount; ++j) power[j] = _mm512_mul_pd(power[j], power[j]);
    } else {
#pragma GCC unroll 16
      for (int j = 0; j < kCount; ++j) power[j] = Product(power[j], power[j], suspect[j]);
    }
    first_square = false;
  }
}

// PowerOf(k, m) for one vector with the second look in every product:
// needed rarely, so kept out of line.
[[gnu::noinline]] __m512d ExactPowers(__m512d k, std::int32_t m) {
  const __m512d one_k[1] = {k};
  __m512d one_term[1];
  __m512i unused[1];
  Powers<ExactProduct>(one_k, m, one_term, unused);
  return one_term[0];
}

// PowerOf(k, m) for every k of the batch: the hardware products, and the
// second look for the vectors where one of them may need it.
[[gnu::always_inline]] inline void BatchPowers(const __m512d (&k)[kBatch], std::int32_t m,
                                               __m512d (&terms)[kBatch]) {
  __m512i suspect[kBatch];
#pragma GCC unroll 16
  for (int j = 0; j < kBatch; ++j) suspect[j] = _mm512_setzero_si512();
  Powers<FastProduct>(k, m, terms, suspect);
#pragma GCC unroll 16
  for (int j = 0; j < kBatch; ++j) {
    if (_mm512_test_epi64_mask(suspect[j], suspect[j]) != 0) [[unlikely]]
      terms[j] = ExactPowers(k[j], m);
  }
}

// One step of a lane's count (StepCount), in every lane.
inline __m512i Step(__m512i count, __m512i units) {
  const __m512i parity = _mm512_and_si512(
      _mm512_add_epi64(count, _mm512_srli_epi64(units, kExtraBits)), _mm512_set1_epi64(1));
  return _mm512_add_epi64(
      count,
      _mm512_srli_epi64(_mm512_add_epi64(units, _mm512_add_epi64(parity, _mm512_set1_epi64(1023))),
                        kExtraBits));
}

void Avx512MapLanes(const LaneJob& job, ParityMap* maps) {
  // 2^(63 - E): the unit of the first rounding, 2^(E-63), as a divisor.
  const __m512d unit_scale = _mm512_castsi512_pd(
      _mm512_set1_epi64(static_cast<std::int64_t>(63 - job.binade + 1023) << 52));
  const __m512i half_minus_one = _mm512_set1_epi64(1023);
  const __m512i tie = _mm512_set1_epi64(1024);
  const __m512i below_units = _mm512_set1_epi64(2047);
  __m512d k[kVectors];
  __m512i from_even[kVectors];
  __m512i from_odd[kVectors];
  for (int v = 0; v < kVectors; ++v) {
    const __m512i lane =
        _mm512_add_epi64(_mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0), _mm512_set1_epi64(v * kWidth));
    const __m512i first =
        _mm512_add_epi64(_mm512_set1_epi64(job.first_term),
                         _mm512_mullo_epi64(lane, _mm512_set1_epi64(job.lane_length)));
    k[v] = _mm512_cvtepi64_pd(first);
    from_even[v] = _mm512_setzero_si512();
    from_odd[v] = _mm512_set1_epi64(1);
  }
  for (std::int32_t done = 0; done < job.lane_length; done += kSteps) {
    __m512d batch_k[kBatch];
#pragma GCC unroll 16
    for (int j = 0; j < kBatch; ++j) {
      batch_k[j] = _mm512_add_pd(k[j % kVectors], _mm512_set1_pd(j / kVectors));
    }
    __m512d terms[kBatch];
    BatchPowers(batch_k, job.exponent, terms);
    // Each term in units of the first rounding. Scaling by a power of two
    // is exact. A term of 2^63 units or more (or an overflow's infinity or
    // NaN) has no signed 64-bit integer: the conversion gives 2^63 (the
    // "integer indefinite"), which leaves the binade whatever the count.
    // Steps past the lane's end add 0 units, which changes nothing.
    const int steps = job.lane_length - done < kSteps ? job.lane_length - done : kSteps;
    __m512i units[kBatch];
#pragma GCC unroll 16
    for (int j = 0; j < kBatch; ++j) {
      units[j] = j / kVectors < steps
                     ? _mm512_cvt_roundpd_epi64(_mm512_mul_pd(terms[j], unit_scale),
                                                _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC)
                     : _mm512_setzero_si512();
    }
    // Unless a term is an exact tie of the second rounding (2^10 units
    // beyond whole units), its step does not depend on the count's parity
    // and both counts move alike: the whole batch at once. Otherwise step
    // by step.
    __m512i moved[kVectors];
    // The least of (units ^ 2^10) & (2^11 - 1) over the batch: 0 for a tie.
    __m512i nearest_tie = below_units;
#pragma GCC unroll 16
    for (int v = 0; v < kVectors; ++v) moved[v] = _mm512_setzero_si512();
#pragma GCC unroll 16
    for (int j = 0; j < kBatch; ++j) {
      moved[j % kVectors] = _mm512_add_epi64(
          moved[j % kVectors],
          _mm512_srli_epi64(_mm512_add_epi64(units[j], half_minus_one), kExtraBits));
      nearest_tie = _mm512_min_epu64(nearest_tie,
                                     _mm512_ternarylogic_epi64(units[j], tie, below_units, 0x28));
    }
    if (_mm512_cmpeq_epi64_mask(nearest_tie, _mm512_setzero_si512()) == 0) {
#pragma GCC unroll 16
      for (int v = 0; v < kVectors; ++v) {
        from_even[v] = _mm512_add_epi64(from_even[v], moved[v]);
        from_odd[v] = _mm512_add_epi64(from_odd[v], moved[v]);
      }
    } else {
#pragma GCC unroll 16
      for (int j = 0; j < kBatch; ++j) {
        from_even[j % kVectors] = Step(from_even[j % kVectors], units[j]);
        from_odd[j % kVectors] = Step(from_odd[j % kVectors], units[j]);
      }
    }
#pragma GCC unroll 16
    for (int v = 0; v < kVectors; ++v) k[v] = _mm512_add_pd(k[v], _mm512_set1_pd(kSteps));
  }
  alignas(64) std::uint64_t even[kLanes];
  alignas(64) std::uint64_t odd[kLanes];
  for (int v = 0; v < kVectors; ++v) {
    _mm512_store_si512(even + v * kWidth, from_even[v]);
    _mm512_store_si512(odd + v * kWidth, from_odd[v]);
  }
  for (int lane = 0; lane < kLanes; ++lane) {
    maps[lane].from_even = even[lane];
    maps[lane].from_odd = odd[lane];
  }
}

double Avx512Power(double k, std::int32_t m) { return TwoStepPower(k, m); }

void Avx512Powers(std::int32_t m, std::int64_t first_k, std::int32_t count, double* terms) {
  for (std::int32_t done = 0; done < count; done += kBatch * kWidth) {
    __m512d k[kBatch];
    const __m512d lane = _mm512_set_pd(7, 6, 5, 4, 3, 2, 1, 0);
    for (int j = 0; j < kBatch; ++j) {
      k[j] = _mm512_add_pd(_mm512_set1_pd(static_cast<double>(first_k + done + j * kWidth)), lane);
    }
    __m512d batch_terms[kBatch];
    BatchPowers(k, m, batch_terms);
    alignas(64) double stored[kBatch * kWidth];
    for (int j = 0; j < kBatch; ++j) _mm512_store_pd(stored + j * kWidth, batch_terms[j]);
    for (int i = 0; i < kBatch * kWidth && done + i < count; ++i) terms[done + i] = stored[i];
  }
}

}  // namespace

const SumKernel& Avx512Kernel() {
  static const SumKernel kernel{"avx512", kLanes, &Avx512MapLanes, &Avx512Power, &Avx512Powers};
  return kernel;
}

}  // namespace powersum::fast_sum
