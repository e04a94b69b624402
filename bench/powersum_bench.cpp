// Benchmarks of the arithmetic and the number text: PowerOf, the power sum
// term by term and fast (each kernel, one and two threads), and FormatReal.
// Items are terms (or numbers formatted), so items per second compare
// directly.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "dialogue/power_sum.h"
#include "fast_sum/power_sum_fast.h"
#include "fast_sum/sum_kernel.h"
#include "tests/support/sequential_sum.h"
#include "text/number_text.h"

namespace powersum {
namespace {

void BM_PowerOf(benchmark::State& state) {
  const auto m = static_cast<std::int32_t>(state.range(0));
  double k = 1e9;
  for (auto _ : state) {
    benchmark::DoNotOptimize(PowerOf(k, m));
    k += 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PowerOf)->Arg(1)->Arg(2)->Arg(3)->Arg(10)->Arg(32);

void BM_SumOfPowersSequential(benchmark::State& state) {
  const auto m = static_cast<std::int32_t>(state.range(0));
  const auto n = static_cast<std::int32_t>(state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(testing::SequentialSum(m, n));
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SumOfPowersSequential)
    ->ArgsProduct({{1, 2, 3, 10, 32}, {1000000}})
    ->Unit(benchmark::kMillisecond);

// The kernel of a benchmark argument: -1 the exact integer one, 0 … the
// hardware ones this processor runs, fastest first.
const fast_sum::SumKernel* KernelOfArgument(std::int64_t argument) {
  if (argument < 0) return &fast_sum::PortableKernel();
  const auto kernels = fast_sum::HardwareKernels();
  return static_cast<std::size_t>(argument) < kernels.size() ? kernels[argument] : nullptr;
}

// Args: m, n, kernel (KernelOfArgument), threads.
void BM_SumOfPowersFast(benchmark::State& state) {
  const auto m = static_cast<std::int32_t>(state.range(0));
  const auto n = static_cast<std::int32_t>(state.range(1));
  FastSumSettings settings;
  settings.kernel = KernelOfArgument(state.range(2));
  settings.threads = static_cast<int>(state.range(3));
  if (settings.kernel == nullptr) {
    state.SkipWithError("no such kernel on this processor");
    return;
  }
  state.SetLabel(std::string(settings.kernel->name) + ", " + std::to_string(settings.threads) +
                 " thread(s)");
  for (auto _ : state) benchmark::DoNotOptimize(SumOfPowersFast(m, n, settings));
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SumOfPowersFast)
    ->ArgsProduct({{1, 2, 3, 10, 32}, {100000000}, {0, 1, 2, 3}, {1, 2}})
    ->ArgsProduct({{1, 10}, {1000000}, {-1}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The whole SumOfPowers as the dialogue calls it, at the largest n.
void BM_SumOfPowers(benchmark::State& state) {
  const auto m = static_cast<std::int32_t>(state.range(0));
  const std::int32_t n = 2147483647;
  for (auto _ : state) benchmark::DoNotOptimize(SumOfPowers(m, n));
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SumOfPowers)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(10)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_FormatReal(benchmark::State& state) {
  // Exact digits, 18 or 19 digits and zeros, and the exponent form.
  static constexpr double kValues[] = {385.0,
                                       333333833333127552.0,
                                       2604322919270829566984192000.0,
                                       91409924241424278011410556911616.0,
                                       0x1p600,
                                       0x1p1023};
  const double value = kValues[state.range(0)];
  for (auto _ : state) benchmark::DoNotOptimize(FormatReal(value));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatReal)->DenseRange(0, 5);

}  // namespace
}  // namespace powersum

BENCHMARK_MAIN();
