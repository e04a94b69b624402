// The processor-feature table (fast_sum/x86_features.h) against the
// processor that runs this test, as two others read it: the kernel's flags
// in /proc/cpuinfo and the compiler's runtime (__builtin_cpu_supports).
// A wrong cpuid bit in a row fails only on a processor where the right bit
// and the wrong one differ, and a real one seldom shows that: every
// processor with FMA (bit 12) also has CMPXCHG16B (bit 13). So the
// runtime's reading is also compared on processors that qemu's user-mode
// emulator makes: models of older generations, and its most capable one
// without each feature in turn.
#include "fast_sum/x86_features.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "tests/support/run_program.h"

namespace powersum::fast_sum {
namespace {

#if defined(__x86_64__) || defined(__i386__)

// How far our reading and the kernel's flag must agree. Both read the same
// cpuid bit, and the kernel clears the flags of AVX and AVX-512 (and with
// them those that need them: FMA, AVX2, the AVX-512 extensions) when it
// does not save their registers, as our reading needs; so most agree both
// ways. A few the kernel keeps where we need more (see the rows).
enum class Agreement {
  kBoth,
  kOursImpliesKernels,
};

// The others' names for one row of the table. An empty kernel flag or a
// null query means that reader has no name for the feature; a row with
// neither says why in `unchecked_because`. The compiler's runtime, like
// our reading, counts a feature of the vector registers only where the
// system saves them, so it agrees both ways.
struct SystemNames {
  std::string_view name;         // ours, as in kX86Features
  std::string_view kernel_flag;  // in /proc/cpuinfo's "flags" line
  Agreement with_kernel;
  bool (*compiler_runtime)();  // __builtin_cpu_supports, which takes a literal
  std::string_view unchecked_because = {};
};

#ifdef __clang__
// Clang's runtime has no query for F16C.
constexpr bool (*kF16cSupported)() = nullptr;
#else
constexpr bool (*kF16cSupported)() = [] { return __builtin_cpu_supports("f16c") != 0; };
#endif

constexpr SystemNames kSystemNames[] = {
    {"sse2", "sse2", Agreement::kBoth, [] { return __builtin_cpu_supports("sse2") != 0; }},
    {"ssse3", "ssse3", Agreement::kBoth, [] { return __builtin_cpu_supports("ssse3") != 0; }},
    {"sse4.1", "sse4_1", Agreement::kBoth, [] { return __builtin_cpu_supports("sse4.1") != 0; }},
    {"sse4.2", "sse4_2", Agreement::kBoth, [] { return __builtin_cpu_supports("sse4.2") != 0; }},
    {"pclmul", "pclmulqdq", Agreement::kBoth, [] { return __builtin_cpu_supports("pclmul") != 0; }},
    {"aes", "aes", Agreement::kBoth, [] { return __builtin_cpu_supports("aes") != 0; }},
    {"avx", "avx", Agreement::kBoth, [] { return __builtin_cpu_supports("avx") != 0; }},
    {"avx2", "avx2", Agreement::kBoth, [] { return __builtin_cpu_supports("avx2") != 0; }},
    {"fma", "fma", Agreement::kBoth, [] { return __builtin_cpu_supports("fma") != 0; }},
    // The kernel makes F16C depend on SSE2 alone and keeps its flag where
    // it does not save the 256-bit registers, which F16C's VEX encodings
    // need and our reading asks for.
    {"f16c", "f16c", Agreement::kOursImpliesKernels, kF16cSupported},
    {"bmi", "bmi1", Agreement::kBoth, [] { return __builtin_cpu_supports("bmi") != 0; }},
    {"bmi2", "bmi2", Agreement::kBoth, [] { return __builtin_cpu_supports("bmi2") != 0; }},
    {"avx512f", "avx512f", Agreement::kBoth, [] { return __builtin_cpu_supports("avx512f") != 0; }},
    {"avx512dq", "avx512dq", Agreement::kBoth,
     [] { return __builtin_cpu_supports("avx512dq") != 0; }},
    {"avx512cd", "avx512cd", Agreement::kBoth,
     [] { return __builtin_cpu_supports("avx512cd") != 0; }},
    {"avx512bw", "avx512bw", Agreement::kBoth,
     [] { return __builtin_cpu_supports("avx512bw") != 0; }},
    {"avx512vl", "avx512vl", Agreement::kBoth,
     [] { return __builtin_cpu_supports("avx512vl") != 0; }},
    // Neither the kernel nor the runtime names the 512-bit EVEX vectors
    // apart: they count them as AVX-512F's, whose bit our table gives them.
    {"evex512", "avx512f", Agreement::kBoth, [] { return __builtin_cpu_supports("avx512f") != 0; }},
};

const SystemNames* SystemNamesOf(std::string_view name) {
  const auto found = std::find_if(std::begin(kSystemNames), std::end(kSystemNames),
                                  [&](const SystemNames& row) { return row.name == name; });
  return found == std::end(kSystemNames) ? nullptr : found;
}

bool OursHas(FeatureMask usable, std::string_view name) {
  return (usable & FeatureMaskOf(name)) != 0;
}

// The flags of the first processor in /proc/cpuinfo; none where it cannot
// be read or has no flags line. Under an emulator (qemu-user) the file
// describes the host's processor, not the emulated one: the cross builds
// leave this test out.
std::optional<std::set<std::string, std::less<>>> KernelFlags() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || line.compare(0, 5, "flags") != 0 ||
        line.find_first_not_of(" \t", 5) != colon) {
      continue;
    }
    std::istringstream words(line.substr(colon + 1));
    return std::set<std::string, std::less<>>{std::istream_iterator<std::string>(words),
                                              std::istream_iterator<std::string>()};
  }
  return std::nullopt;
}

TEST(X86FeaturesTest, EveryFeatureHasTheSystemsNamesOrAReasonForNone) {
  for (const X86Feature& feature : kX86Features) {
    const SystemNames* names = SystemNamesOf(feature.name);
    if (names == nullptr) {
      ADD_FAILURE() << feature.name << " has no row here: give the kernel's flag or the "
                    << "compiler's query for it, or say why there is none";
      continue;
    }
    if (names->kernel_flag.empty() && names->compiler_runtime == nullptr) {
      EXPECT_FALSE(names->unchecked_because.empty())
          << feature.name << " is checked against nothing, and no reason is given";
    }
  }
  for (const SystemNames& names : kSystemNames) {
    EXPECT_LT(FeatureRow(names.name), kX86Features.size())
        << names.name << " is no feature of the table";
  }
}

TEST(X86FeaturesTest, TheKernelReportsWhatWeRead) {
  const std::optional flags = KernelFlags();
  if (!flags) GTEST_SKIP() << "no processor flags in /proc/cpuinfo";
  const FeatureMask usable = UsableX86Features();
  for (const SystemNames& names : kSystemNames) {
    if (names.kernel_flag.empty()) continue;
    const bool ours = OursHas(usable, names.name);
    const bool kernels = flags->contains(names.kernel_flag);
    if (names.with_kernel == Agreement::kBoth || ours) {
      EXPECT_EQ(ours, kernels) << names.name << ": ours " << ours << ", the kernel's "
                               << names.kernel_flag << " " << kernels;
    }
  }
}

TEST(X86FeaturesTest, TheCompilersRuntimeReportsWhatWeRead) {
  __builtin_cpu_init();
  const FeatureMask usable = UsableX86Features();
  for (const SystemNames& names : kSystemNames) {
    if (names.compiler_runtime == nullptr) continue;
    EXPECT_EQ(OursHas(usable, names.name), names.compiler_runtime())
        << names.name << ": ours against the compiler's runtime";
  }
}

#ifdef POWERSUM_QEMU_X86_64
// qemu's models of the processors that brought the table's features, one
// by one, and its most capable processor ("max", which has no AVX-512).
constexpr std::string_view kEmulatedModels[] = {
    "Opteron_G3",  "Conroe",    "Penryn",     "Nehalem", "Westmere",
    "SandyBridge", "IvyBridge", "Opteron_G5", "Haswell", "max"};

// The features "max" is run without, one at a time, but these, without
// which the C library of x86-64 does not start: SSE2 (its lowest ISA
// level) and BMI1 (its AVX2 string functions use it unasked; IvyBridge
// and Haswell tell it apart).
constexpr std::string_view kNeverRemoved[] = {"sse2", "bmi1"};

// The emulated processors, as qemu's -cpu option names them.
std::set<std::string> EmulatedProcessors() {
  std::set<std::string> processors(std::begin(kEmulatedModels), std::end(kEmulatedModels));
  for (const SystemNames& names : kSystemNames) {
    // qemu knows the features by the kernel's names.
    if (names.kernel_flag.empty() || std::find(std::begin(kNeverRemoved), std::end(kNeverRemoved),
                                               names.kernel_flag) != std::end(kNeverRemoved)) {
      continue;
    }
    processors.insert("max,-" + std::string(names.kernel_flag));
  }
  return processors;
}
#endif

// The same on emulated processors: generations of real ones, where the
// features come and go together as on real machines, and the most capable
// one without each feature in turn, where a bit taken for its neighbour
// shows.
TEST(X86FeaturesTest, TheCompilersRuntimeReportsWhatWeReadOnEmulatedProcessors) {
#ifndef POWERSUM_QEMU_X86_64
  GTEST_SKIP() << "needs qemu-x86_64 (qemu-user) on an x86-64 build";
#else
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's runtime does not start under the emulator.
  GTEST_SKIP() << "built with AddressSanitizer";
#endif
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const std::string& processor : EmulatedProcessors()) {
    const testing::RunResult run =
        testing::RunCommand({POWERSUM_QEMU_X86_64, "-cpu", processor, self,
                             "--gtest_filter=X86FeaturesTest.TheCompilersRuntimeReportsWhatWeRead"},
                            "");
    EXPECT_EQ(run.exit_status, 0) << "on qemu's processor " << processor << ":\n"
                                  << run.out << run.err;
  }
#endif
}

#else

TEST(X86FeaturesTest, ReadsOnlyX86Processors) { GTEST_SKIP() << "not an x86 processor"; }

#endif

}  // namespace
}  // namespace powersum::fast_sum
