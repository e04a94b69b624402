// Whether the build ends a run on a signal through the ending's own thread
// (POWERSUM_ENDING_THREAD). Without it, as in the build for an emulator
// that cannot start a thread, a signal keeps its default effect: the run
// ends at once and nothing is written out, so the tests of the write-out
// have nothing to test there.
#pragma once

namespace powersum::testing {

#if defined(POWERSUM_TEST_NO_ENDING_THREAD)
inline constexpr bool kEndingThread = false;
#else
inline constexpr bool kEndingThread = true;
#endif

}  // namespace powersum::testing

// At the start of a test of what the ending writes out at a signal.
#define SKIP_WITHOUT_ENDING_THREAD()       \
  if (!::powersum::testing::kEndingThread) \
  GTEST_SKIP() << "no ending thread in this build: a signal ends the run at once"
