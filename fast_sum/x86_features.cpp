#include "fast_sum/x86_features.h"

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace powersum::fast_sum {

#if defined(__x86_64__) || defined(__i386__)
namespace {

// The register state the system saves, by XCR0's bits (xgetbv 0), where it
// says it uses xsave at all.
constexpr std::uint64_t kSseState = 1 << 1;         // the low halves of the vector registers
constexpr std::uint64_t kAvxState = 1 << 2;         // their upper halves of 256 bits
constexpr std::uint64_t kOpmaskState = 1 << 5;      // AVX-512's mask registers
constexpr std::uint64_t kZmmHigh256State = 1 << 6;  // the upper halves of 512 bits
constexpr std::uint64_t kHigh16ZmmState = 1 << 7;   // the 16 registers AVX-512 adds
constexpr std::uint64_t kVector256State = kSseState | kAvxState;
constexpr std::uint64_t kVector512State =
    kVector256State | kOpmaskState | kZmmHigh256State | kHigh16ZmmState;

std::uint64_t SavedRegisterState(std::uint32_t leaf1_ecx) {
  if ((leaf1_ecx & bit_OSXSAVE) == 0) return 0;
  std::uint32_t low = 0, high = 0;
  // The instruction itself: its intrinsic needs the xsave target.
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (std::uint64_t{high} << 32) | low;
}

}  // namespace

FeatureMask UsableX86Features() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return 0;
  const std::uint32_t leaf1_ecx = ecx, leaf1_edx = edx;
  std::uint32_t leaf7_ebx = 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) leaf7_ebx = ebx;
  const std::uint64_t saved = SavedRegisterState(leaf1_ecx);

  FeatureMask usable = 0;
  for (std::size_t row = 0; row < kX86Features.size(); ++row) {
    const X86Feature& feature = kX86Features[row];
    const std::uint32_t word = feature.word == CpuidWord::kLeaf1Ecx   ? leaf1_ecx
                               : feature.word == CpuidWord::kLeaf1Edx ? leaf1_edx
                                                                      : leaf7_ebx;
    const std::uint64_t state = feature.state == SavedState::kVector512   ? kVector512State
                                : feature.state == SavedState::kVector256 ? kVector256State
                                                                          : 0;
    if (((word >> feature.bit) & 1) != 0 && (saved & state) == state) {
      usable |= FeatureMask{1} << row;
    }
  }
  return usable;
}
#else
FeatureMask UsableX86Features() { return 0; }
#endif

}  // namespace powersum::fast_sum
