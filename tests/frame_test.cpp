// The program frame in this process: start-up and end around a test body,
// the report path, the floating-point reset and the mapping of processor
// faults. Every run ends the process, so each runs as a death test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "console/console.h"
#include "errors/errors.h"
#include "frame/program.h"
#include "frame/report.h"
#include "platform/process.h"
#include "platform/standard_io.h"
#include "tests/support/ending_build.h"
#include "tests/support/fake_io.h"
#include "tests/support/read_file.h"
#include "tests/support/report_text.h"
#include "tests/support/request_end.h"
#include "tests/support/run_program.h"

namespace powersum {
namespace {

using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::ExitedWithCode;
using testing::FakeStandardIo;
using ::testing::IsEmpty;
using ::testing::KilledBySignal;
using ::testing::StartsWith;

// An address far from any mapping (the first page is never mapped), hidden
// from the compiler so that it does not reason about the access.
volatile int* BadPointer(std::uintptr_t address) {
  volatile std::uintptr_t hidden = address;
  return reinterpret_cast<volatile int*>(hidden);
}

void WriteStatement(std::string_view text) {
  WriteText(text);
  WriteLineEnd();
  EndOutputStatement();
  CheckResult();
}

[[gnu::noinline]] void RaisingCode() {}

const void* RaisingAddress() { return reinterpret_cast<const void*>(&RaisingCode); }

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = ::testing::TempDir() + "frame_test_" + info->name() + "_" + std::to_string(getpid());
    unlink(path_.c_str());
  }
  void TearDown() override { unlink(path_.c_str()); }

  // No input; output of `kind` into a file that the test reads back after
  // the run's process has ended.
  FakeStandardIo& Io(platform::OutputKind kind = platform::OutputKind::kFileOrPipe) {
    static FakeStandardIo* io = nullptr;
    delete io;
    io = new FakeStandardIo();
    io->SetOutputKind(kind);
    io->MirrorWritesTo(path_);
    return *io;
  }
  std::string Output() const { return testing::ReadFileBytes(path_); }

  std::string path_;
};

TEST_F(FrameTest, NormalEndWritesOutTheRestAndExitsWithZero) {
  FakeStandardIo& io = Io();
  EXPECT_EXIT(RunProgramWith(io, [] { WriteStatement("hello"); }), ExitedWithCode(0), IsEmpty());
  EXPECT_EQ(Output(), "hello\r\n");
}

TEST_F(FrameTest, EndRunEndsWithItsStatusAfterWritingOut) {
  FakeStandardIo& io = Io();
  EXPECT_EXIT(RunProgramWith(io,
                             [] {
                               WriteStatement("last");
                               EndRun(3);
                             }),
              ExitedWithCode(3), IsEmpty());
  EXPECT_EQ(Output(), "last\r\n");
}

TEST_F(FrameTest, ErrorFromTheBodyIsReportedBehindPendingOutput) {
  FakeStandardIo& io = Io();
  EXPECT_EXIT(RunProgramWith(io,
                             [] {
                               WriteStatement("before");
                               EInOutError error = BuildInOutError(106);
                               error.SetErrorAddress(RaisingAddress());
                               throw error;
                             }),
              ExitedWithCode(1), IsEmpty());
  EXPECT_EQ(Output(),
            "before\r\n" + testing::ReportText(BuildInOutError(106), RaisingAddress()) + "\r\n");
}

TEST_F(FrameTest, OutOfMemoryIsReportedWithThePrebuiltError) {
  FakeStandardIo& io = Io();
  EXPECT_EXIT(RunProgramWith(io, [] { throw std::bad_alloc(); }), ExitedWithCode(1), IsEmpty());
  EXPECT_EQ(Output(), testing::ReportText(MakeOutOfMemoryError(), nullptr) + "\r\n");
}

// The data the process holds now, in KiB, from /proc/self/status.
rlim_t DataInUse() {
  const std::string status = testing::ReadFileBytes("/proc/self/status");
  const std::size_t field = status.find("VmData:");
  return field == std::string::npos ? 0 : std::strtoull(status.c_str() + field + 7, nullptr, 10);
}

// Takes every block the heap can give under a data limit a little above
// what the process uses now: the heap is exhausted as a real run's would
// be, down to its smallest blocks, and nothing is given back after.
void ExhaustTheHeap() {
  const rlimit limit{(DataInUse() + (16u << 10)) << 10, RLIM_INFINITY};
  setrlimit(RLIMIT_DATA, &limit);
  for (std::size_t size = 1u << 20; size >= 8; size /= 2) {
    for (void* block = std::malloc(size); block != nullptr; block = std::malloc(size)) {
      asm volatile("" : : "r"(block) : "memory");  // used, as far as the compiler knows
    }
  }
}

// Without memory for even the exception that says so, the C++ runtime
// calls std::terminate: the heap error's report, made without the heap,
// goes to standard error, and the run ends with status 1, not an abort.
TEST_F(FrameTest, TerminateForWantOfMemoryReportsTheHeapErrorOnStandardError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator ends the process itself when the heap runs out";
#endif
  if (testing::UnderEmulator())
    GTEST_SKIP() << "the data limit would bind the emulator, not the program";
  FakeStandardIo& io = Io(platform::OutputKind::kCharacterDevice);
  EXPECT_EXIT(RunProgramWith(io,
                             [] {
                               WriteStatement("before");
                               ExhaustTheHeap();
                               // As the runtime does when not even its
                               // emergency store holds the exception.
                               std::terminate();
                             }),
              ExitedWithCode(1),
              AllOf(StartsWith("EOutOfMemory\x82\xAA"),
                    EndsWith("\x83\x81\x83\x82\x83\x8A\x82\xAA\x91\xAB\x82\xE8\x82\xDC\x82\xB9"
                             "\x82\xF1.\r\n")));
  EXPECT_EQ(Output(), "before\r\n");
}

[[gnu::noinline]] void Raise(const std::exception_ptr& error) { std::rethrow_exception(error); }

// An error that leaves a function that may not throw ends the run
// through std::terminate.
[[gnu::noinline]] void RaiseWhereNoneMayLeave(const std::exception_ptr& error) noexcept {
  Raise(error);
}

// std::terminate with memory at hand is no lack of memory: the error at
// hand is reported as the top-level handler reports it (on standard
// output, behind what was written), an error of a foreign class as the
// root class with the library's description, none at all as the root
// class without a message.
TEST_F(FrameTest, TerminateWithMemoryAtHandReportsWhatEndedTheRun) {
  EInOutError read_error = BuildInOutError(106);
  read_error.SetErrorAddress(RaisingAddress());
  const EOverflow overflow = MakeOverflowError();
  struct Case {
    std::exception_ptr error;  // null: std::terminate called plainly
    std::string report;
  };
  const Case cases[] = {
      {std::make_exception_ptr(read_error), testing::ReportText(read_error, RaisingAddress())},
      {std::make_exception_ptr(overflow), testing::ReportText(overflow, nullptr)},
      {std::make_exception_ptr(std::runtime_error("lost thread")),
       testing::ReportText(Exception("lost thread"), nullptr)},
      {std::make_exception_ptr(42), testing::ReportText(Exception(""), nullptr)},
      {nullptr, testing::ReportText(Exception(""), nullptr)},
  };
  for (const Case& c : cases) {
    static std::exception_ptr error;
    error = c.error;
    unlink(path_.c_str());
    FakeStandardIo& io = Io();
    EXPECT_EXIT(RunProgramWith(io,
                               [] {
                                 WriteStatement("before");
                                 if (error) RaiseWhereNoneMayLeave(error);
                                 std::terminate();
                               }),
                ExitedWithCode(1), IsEmpty());
    EXPECT_EQ(Output(), "before\r\n" + c.report + "\r\n");
  }
}

TEST_F(FrameTest, ProcessorFaultInTheBodyIsReported) {
  FakeStandardIo& io = Io(platform::OutputKind::kCharacterDevice);
  EXPECT_EXIT(RunProgramWith(io,
                             [] {
                               WriteStatement("before");
                               *BadPointer(0x10) = 1;
                             }),
              ExitedWithCode(1), IsEmpty());
  EXPECT_THAT(Output(), StartsWith("before\r\nEAccessViolation"));
  EXPECT_THAT(Output(), EndsWith("\x81\x42.\r\n"));
}

// A fault can cut a statement short after it recorded a failure; that
// failure was never checked and does not stop the report.
TEST_F(FrameTest, FaultAfterAnUncheckedFailureIsStillReportedOnStandardOutput) {
  FakeStandardIo& io = Io(platform::OutputKind::kCharacterDevice);
  io.FailWrites(28, 1);
  EXPECT_EXIT(RunProgramWith(io,
                             [] {
                               WriteText("lost");
                               EndOutputStatement();
                               *BadPointer(0x10) = 1;
                             }),
              ExitedWithCode(1), IsEmpty());
  EXPECT_THAT(Output(), StartsWith("EAccessViolation"));
  EXPECT_THAT(Output(), EndsWith("\x81\x42.\r\n"));
}

// When standard output cannot take the report, the report goes to standard
// error and the run still ends with status 1.
TEST_F(FrameTest, ReportThatStandardOutputRefusesGoesToStandardError) {
  const std::string io_error = "I/O \x83\x47\x83\x89\x81\x5B (";
  {
    FakeStandardIo& io = Io(platform::OutputKind::kCharacterDevice);
    io.FailWrites(28);
    EXPECT_EXIT(RunProgramWith(io, [] { WriteStatement("lost"); }), ExitedWithCode(1),
                AllOf(StartsWith("EInOutError"), EndsWith(io_error + "28).\r\n")));
  }
  {
    FakeStandardIo& io = Io(platform::OutputKind::kUnavailable);
    EXPECT_EXIT(RunProgramWith(io, [] { WriteStatement("lost"); }), ExitedWithCode(1),
                AllOf(StartsWith("EInOutError"), EndsWith(io_error + "103).\r\n")));
  }
  EXPECT_EQ(Output(), "");
}

// On a pipe the report waits in the buffer; when the pipe fails just then,
// the report must not vanish with the ignored failure of the final write-out.
TEST_F(FrameTest, ReportWaitingInThePipeBufferIsNotLostWhenTheWriteOutFails) {
  FakeStandardIo& io = Io(platform::OutputKind::kFileOrPipe);
  io.FailWrites(32);  // EPIPE: the reader has gone
  EXPECT_EXIT(RunProgramWith(io, [] { throw BuildInOutError(106); }), ExitedWithCode(1),
              AllOf(StartsWith("EInOutError"), EndsWith(".\r\n")));
  EXPECT_EQ(Output(), "");
}

// A terminating signal ends the run by that signal, after the finished
// statements are written out; one that lands while the buffer is being
// written, in the middle of a statement, waits for that write and for the
// statement's end, so the statement goes out whole and no byte twice.
TEST_F(FrameTest, TerminatingSignalWritesOutFinishedStatementsAndEndsByIt) {
  SKIP_WITHOUT_ENDING_THREAD();
  FakeStandardIo& io = Io(platform::OutputKind::kFileOrPipe);
  EXPECT_EXIT(RunProgramWith(io,
                             [] {
                               WriteStatement("done");
                               WriteText("half");
                               testing::RequestEnd(SIGTERM);
                             }),
              KilledBySignal(SIGTERM), IsEmpty());
  EXPECT_EQ(Output(), "done\r\n");
}

TEST_F(FrameTest, TerminatingSignalDuringABlockWriteFinishesTheStatementAndWritesNothingTwice) {
  SKIP_WITHOUT_ENDING_THREAD();
  FakeStandardIo& io = Io(platform::OutputKind::kFileOrPipe);
  io.RaiseOnWrite(SIGTERM);
  EXPECT_EXIT(RunProgramWith(io,
                             [] {
                               WriteStatement(std::string(100, 'a'));
                               WriteStatement(std::string(100, 'b'));
                             }),
              KilledBySignal(SIGTERM), IsEmpty());
  EXPECT_EQ(Output(), std::string(100, 'a') + "\r\n" + std::string(100, 'b') + "\r\n");
}

TEST_F(FrameTest, FaultDuringTheEndStillEndsTheRun) {
  FakeStandardIo& io = Io();
  io.FaultOnWrite();
  // The write-out at the end faults; so does the report's. No signal ends
  // the process, and no second report is tried.
  EXPECT_EXIT(RunProgramWith(io, [] { WriteStatement("x"); }), ExitedWithCode(1), "");
}

// The state a careless parent or preloaded library can leave: flags
// raised, rounding upward, the inexact trap unmasked (where the processor
// can trap) and subnormal results flushed to zero.
void SpoilFloatingPoint() {
  std::fesetround(FE_UPWARD);
  std::feraiseexcept(FE_OVERFLOW | FE_INEXACT | FE_DIVBYZERO);
  feenableexcept(FE_INEXACT);
#if defined(__x86_64__) || defined(__i386__)
#if defined(__i386__)
  if (!__builtin_cpu_supports("sse")) return;  // no SSE unit to spoil
#endif
  std::uint32_t mxcsr = 0;
  __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
  mxcsr |= 0x8040;  // flush to zero, denormals are zero
  __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
#elif defined(__aarch64__)
  std::uint64_t fpcr = 0;
  __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
  fpcr |= std::uint64_t{1} << 24;  // flush to zero
  __asm__ volatile("msr fpcr, %0" : : "r"(fpcr));
#endif
}

// A subnormal result is kept, not flushed to zero, and computing it traps
// nothing (it is inexact).
void ExpectSubnormalsKept() {
  volatile double smallest_normal = 2.2250738585072014e-308;
  volatile double third = smallest_normal / 3;
  EXPECT_GT(third, 0.0);
}

#if defined(__i386__)
// 32-bit x86: doubles pass through the x87 unit, which gets the run's
// control word for real, its three traps unmasked.
TEST(ResetFloatingPointTest, LoadsTheRunsControlWordIntoTheX87Unit) {
  SpoilFloatingPoint();
  ResetFloatingPoint();
  std::uint16_t control_word = 0;
  __asm__ volatile("fnstcw %0" : "=m"(control_word));
  EXPECT_EQ(control_word, 0x1332);
  EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
  EXPECT_EQ(fegetexcept(), FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  ExpectSubnormalsKept();
  __asm__ volatile("fninit");  // back to the C library's setting
}
#else
TEST(ResetFloatingPointTest, PutsTheUnitIntoItsInitialStateWhateverItInherited) {
  SpoilFloatingPoint();
  ResetFloatingPoint();
  EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
  EXPECT_EQ(fegetexcept(), 0);  // no trap that the C++ runtime would trip over
  ExpectSubnormalsKept();
  volatile double huge = 1e308;
  EXPECT_EQ(huge * 10, HUGE_VAL);
  std::feclearexcept(FE_ALL_EXCEPT);
}
#endif

// --- Processor faults as the platform names them.

void PrintFault(const platform::ProcessorFault& fault) {
  const std::optional<platform::ImageLocation> where = platform::LocateInImage(fault.code_address);
  char line[256];
  const int length =
      std::snprintf(line, sizeof line, "status %08X %s %lX in %.*s\n", fault.status_code,
                    fault.is_write ? "write" : "read",
                    static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(fault.accessed)),
                    where ? static_cast<int>(where->file_name.size()) : 7,
                    where ? where->file_name.data() : "nothing");
  platform::WriteStandardError(std::string_view(line, static_cast<std::size_t>(length)));
  _exit(3);
}

[[gnu::noinline]] unsigned long Recurse(unsigned long depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth == ~0ul) return 0;  // never: the stack runs out first
  return Recurse(depth + 1) + static_cast<unsigned long>(frame[0]);
}

void Fault(void (*fault)()) {
  platform::InstallFaultHandler(&PrintFault);
  fault();
}

// What each processor can raise, and what it tells about it: 64-bit ARM
// does not trap an integer division by zero and has a breakpoint where the
// others have an illegal instruction; s390x tells no access kind, and
// names the accessed page rather than the byte (here the page at 0).
#if defined(__aarch64__)
constexpr const char* kDivision = "";
constexpr const char* kTrap = "status 80000003 read 0 in frame_test\n";
#else
constexpr const char* kDivision = "status C0000094 read 0 in frame_test\n";
constexpr const char* kTrap = "status C000001D read 0 in frame_test\n";
#endif
#if defined(__s390x__)
constexpr const char* kReadAt10 = "status C0000005 read 0 in frame_test\n";
constexpr const char* kWriteAt20 = "status C0000005 read 0 in frame_test\n";
#elif defined(__aarch64__)
// The write shows in the fault's syndrome, which qemu-user leaves out of
// the signal frame; there it reads as a read.
constexpr const char* kReadAt10 = "status C0000005 read 10 in frame_test\n";
constexpr const char* kWriteAt20 = "status C0000005 (write|read) 20 in frame_test\n";
#else
constexpr const char* kReadAt10 = "status C0000005 read 10 in frame_test\n";
constexpr const char* kWriteAt20 = "status C0000005 write 20 in frame_test\n";
#endif

TEST(ProcessorFaultTest, FaultsAreNamedByTheirStatusCodes) {
  const auto divide = [] {
    volatile int zero = 0;
    volatile int dividend = 1;
    volatile int quotient = dividend / zero;
    if (quotient != 0) _exit(4);
    _exit(0);  // the quotient of a division that did not trap
  };
  if (*kDivision != '\0') {
    EXPECT_EXIT(Fault(divide), ExitedWithCode(3), kDivision);
  } else {
    EXPECT_EXIT(Fault(divide), ExitedWithCode(0), "");
  }
  EXPECT_EXIT(Fault([] { (void)*BadPointer(0x10); }), ExitedWithCode(3), kReadAt10);
  EXPECT_EXIT(Fault([] { *BadPointer(0x20) = 1; }), ExitedWithCode(3), kWriteAt20);
  EXPECT_EXIT(Fault([] { Recurse(1); }), ExitedWithCode(3),
              "status C00000FD read 0 in frame_test\n");
  EXPECT_EXIT(Fault([] { __builtin_trap(); }), ExitedWithCode(3), kTrap);
}

TEST(ProcessorFaultTest, FaultSignalSentByAProcessKeepsItsDefaultEffect) {
  EXPECT_EXIT(Fault([] { raise(SIGFPE); }), KilledBySignal(SIGFPE), "");
}

TEST(ProcessorFaultTest, InterruptIsLeftAlone) {
  EXPECT_EXIT(Fault([] {
                platform::PrepareProcess();
                raise(SIGINT);
              }),
              KilledBySignal(SIGINT), "");
}

}  // namespace
}  // namespace powersum
