// The x86 processor features that Highway compiles its targets for, by
// the names of its target strings (HWY_TARGET_STR, "sse2,ssse3,..."), each
// with the cpuid bit that reports it and the registers the system must
// save for it. The dispatch (sum_kernel_dispatch.cpp) turns each compiled
// target's own string into a mask of this table and asks the processor for
// exactly those features, so that its check is Highway's list, whatever
// the Highway version adds to it; a name missing here stops the build.
//
// Included by the dispatch alone, which is compiled for every processor of
// the build's kind: no kernel unit shares these inline functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace powersum::fast_sum {

// Where cpuid reports a feature: leaf 1's ecx or edx, or leaf 7's ebx
// (subleaf 0).
enum class CpuidWord : std::uint8_t { kLeaf1Ecx, kLeaf1Edx, kLeaf7Ebx };

// What the system must save on a thread switch for the feature's
// instructions to be usable (XCR0): nothing beyond the x87 and SSE state,
// the 256-bit registers (VEX encodings), or besides them the 512-bit ones
// and the mask registers (EVEX encodings).
enum class SavedState : std::uint8_t { kLegacy, kVector256, kVector512 };

struct X86Feature {
  std::string_view name;  // as Highway's target strings and the compiler's target attribute say it
  CpuidWord word;
  int bit;
  SavedState state;
};

// Every feature of Highway's SSE4, AVX2 and AVX3 targets (and SSE2, its
// static target on x86-64 from 1.1 on), in any version from 1.0.3 on.
inline constexpr std::array kX86Features = {
    X86Feature{"sse2", CpuidWord::kLeaf1Edx, 26, SavedState::kLegacy},
    X86Feature{"ssse3", CpuidWord::kLeaf1Ecx, 9, SavedState::kLegacy},
    X86Feature{"sse4.1", CpuidWord::kLeaf1Ecx, 19, SavedState::kLegacy},
    X86Feature{"sse4.2", CpuidWord::kLeaf1Ecx, 20, SavedState::kLegacy},
    X86Feature{"pclmul", CpuidWord::kLeaf1Ecx, 1, SavedState::kLegacy},
    X86Feature{"aes", CpuidWord::kLeaf1Ecx, 25, SavedState::kLegacy},
    X86Feature{"avx", CpuidWord::kLeaf1Ecx, 28, SavedState::kVector256},
    X86Feature{"avx2", CpuidWord::kLeaf7Ebx, 5, SavedState::kVector256},
    X86Feature{"fma", CpuidWord::kLeaf1Ecx, 12, SavedState::kVector256},
    X86Feature{"f16c", CpuidWord::kLeaf1Ecx, 29, SavedState::kVector256},
    X86Feature{"bmi", CpuidWord::kLeaf7Ebx, 3, SavedState::kLegacy},
    X86Feature{"bmi2", CpuidWord::kLeaf7Ebx, 8, SavedState::kLegacy},
    X86Feature{"avx512f", CpuidWord::kLeaf7Ebx, 16, SavedState::kVector512},
    X86Feature{"avx512dq", CpuidWord::kLeaf7Ebx, 17, SavedState::kVector512},
    X86Feature{"avx512cd", CpuidWord::kLeaf7Ebx, 28, SavedState::kVector512},
    X86Feature{"avx512bw", CpuidWord::kLeaf7Ebx, 30, SavedState::kVector512},
    X86Feature{"avx512vl", CpuidWord::kLeaf7Ebx, 31, SavedState::kVector512},
    // The 512-bit vectors of the EVEX encoding (newer compilers name them
    // apart for AVX10): every processor with AVX-512F has them.
    X86Feature{"evex512", CpuidWord::kLeaf7Ebx, 16, SavedState::kVector512},
};

// Features as a mask over kX86Features, one bit per row; kUnknownFeature
// stands for a name the table lacks, which no processor is taken to have.
using FeatureMask = std::uint64_t;
inline constexpr FeatureMask kUnknownFeature = FeatureMask{1} << 63;
static_assert(kX86Features.size() < 63, "a bit for every feature, and one for an unknown one");

// The row of a feature's name, or the table's size for none.
constexpr std::size_t FeatureRow(std::string_view name) {
  std::size_t row = 0;
  while (row < kX86Features.size() && kX86Features[row].name != name) ++row;
  return row;
}

// The mask of a list of feature names separated by commas, as a target
// string has them; empty for an empty list.
constexpr FeatureMask FeatureMaskOf(std::string_view names) {
  FeatureMask mask = 0;
  while (!names.empty()) {
    const std::size_t comma = names.find(',');
    const std::size_t row = FeatureRow(names.substr(0, comma));
    mask |= row < kX86Features.size() ? FeatureMask{1} << row : kUnknownFeature;
    names.remove_prefix(comma == std::string_view::npos ? names.size() : comma + 1);
  }
  return mask;
}

// The features of kX86Features that this processor has and the system
// saves the registers of; none on other processors.
FeatureMask UsableX86Features();

}  // namespace powersum::fast_sum
