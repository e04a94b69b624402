// A test-only program: the program frame around one deliberate failure,
// chosen by the first argument. It writes one line first, so that a test can
// see the report follow what was written before it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "console/console.h"
#include "errors/errors.h"
#include "frame/program.h"
#include "platform/output_encoding.h"
#include "platform/standard_io.h"

#if defined(__linux__)
#include <pthread.h>

#include <cerrno>

#include "fast_sum/power_sum_fast.h"
#endif

namespace {

const char* failure = "";
// With an encoding named (the second argument), the run writes in it, and a
// line of Japanese follows the first line, so that text to convert waits in
// the buffer when the failure comes.
bool japanese_line = false;

// Far from any mapping (the first page is never mapped), and hidden from the
// compiler so that it does not reason about the access.
volatile std::uintptr_t bad_address = 0x10;

[[gnu::noinline]] unsigned long Recurse(unsigned long depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth == ~0ul) return 0;  // never: the stack runs out first
  return Recurse(depth + 1) + static_cast<unsigned long>(frame[0]);
}

// An instruction the processor does not define.
[[gnu::noinline]] void IllegalInstruction() {
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("ud2");
#elif defined(__aarch64__)
  __asm__ volatile("udf #0");
#elif defined(__s390x__)
  __asm__ volatile(".short 0");  // opcode 00 is never assigned
#else
  __builtin_trap();
#endif
}

bool Is(const char* name) { return std::strcmp(failure, name) == 0; }

// The process's standard streams, with every write faulting once armed: a
// fault inside the report path.
class FaultingStandardIo final : public powersum::platform::StandardIo {
 public:
  void Arm() { armed_ = true; }
  // The next write throws instead, as no write of the program's should.
  void ThrowOnce() { throw_once_ = true; }
  // The next write aborts the program once its bytes are out.
  void AbortAfterWrite() { abort_after_write_ = true; }
  bool OpenInput() override { return system_.OpenInput(); }
  powersum::platform::OutputKind OpenOutput() override { return system_.OpenOutput(); }
  powersum::platform::ReadResult Read(std::uint8_t* buffer, std::size_t capacity) override {
    return system_.Read(buffer, capacity);
  }
  int Write(const std::uint8_t* bytes, std::size_t size) override {
    if (armed_) *reinterpret_cast<volatile int*>(bad_address) = 1;
    if (throw_once_) {
      throw_once_ = false;
      throw std::bad_alloc();
    }
    const int error = system_.Write(bytes, size);
    if (abort_after_write_) std::abort();
    return error;
  }
  void Buffered(const std::uint8_t* bytes, std::size_t size) override {
    system_.Buffered(bytes, size);
  }
  int WriteFromFault(const std::uint8_t* bytes, std::size_t size) override {
    if (armed_) *reinterpret_cast<volatile int*>(bad_address) = 1;
    return system_.WriteFromFault(bytes, size);
  }
  int WriteShownFromFault(const std::uint8_t* bytes, std::size_t size) override {
    if (armed_) *reinterpret_cast<volatile int*>(bad_address) = 1;
    return system_.WriteShownFromFault(bytes, size);
  }
  bool ConvertsText() const override { return system_.ConvertsText(); }
  void Prepare() override { system_.Prepare(); }

 private:
  powersum::platform::StandardIo& system_ =
      powersum::platform::SystemStandardIo(powersum::platform::LineEditing::kAtATerminal);
  bool armed_ = false;
  bool throw_once_ = false;
  bool abort_after_write_ = false;
};

FaultingStandardIo faulting_io;

// The size of allocation at which the test allocator (faulting_allocator,
// loaded with LD_PRELOAD) faults while holding its lock.
constexpr std::size_t kFaultingAllocationSize = 0x7E57;

#if defined(__linux__)
// What the fast sum's helper thread does as it starts, once its stack for
// the fault handler is in place: the link wraps that step (--wrap).
enum class HelperFailure { kNone, kRead, kStack };
HelperFailure helper_failure = HelperFailure::kNone;

// A long sum, on two threads.
void SumOnTwoThreads() {
  powersum::FastSumSettings settings;
  settings.threads = 2;
  const powersum::SumProgress progress = powersum::SumOfPowersFast(2, 2000000000, settings);
  powersum::WriteReal(progress.sum);
}
#endif

void Fail() {
  powersum::WriteText("before");
  powersum::WriteLineEnd();
  powersum::EndOutputStatement();
  powersum::CheckResult();
  if (japanese_line) {
    powersum::WriteText("\x93\xFA\x96\x7B\x8C\xEA");  // 日本語
    powersum::WriteLineEnd();
    powersum::EndOutputStatement();
    powersum::CheckResult();
  }

  if (Is("divide")) {
    volatile int zero = 0;
    volatile int dividend = 1;
    volatile int quotient = dividend / zero;
    (void)quotient;
  } else if (Is("read")) {
    volatile int value = *reinterpret_cast<volatile int*>(bad_address);
    (void)value;
  } else if (Is("write")) {
    *reinterpret_cast<volatile int*>(bad_address) = 1;
  } else if (Is("stack")) {
    Recurse(1);
  } else if (Is("illegal")) {
    IllegalInstruction();
  } else if (Is("trap")) {
    __builtin_trap();  // an illegal instruction on x86 and s390x, a breakpoint on ARM
  } else if (Is("inout")) {
    powersum::EInOutError error = powersum::BuildInOutError(2);
    error.SetErrorAddress(reinterpret_cast<const void*>(&Fail));
    throw error;
  } else if (Is("memory")) {
    throw std::bad_alloc();
  } else if (Is("foreign")) {
    throw 42;  // not one of the program's errors
  } else if (Is("allocator")) {
    void* volatile block = std::malloc(kFaultingAllocationSize);  // kept: the call must happen
    std::free(block);
  } else if (Is("fault-in-report")) {
    faulting_io.Arm();
    volatile int zero = 0;
    volatile int quotient = 1 / zero;
    (void)quotient;
  } else if (Is("throw-in-write")) {
    // A write of a full block throws, and the body goes on past it: a
    // statement on its own line, then a wait for input, where a signal
    // ends the run.
    faulting_io.ThrowOnce();
    try {
      powersum::WriteText(std::string(2 * 128, 'x'));
    } catch (const std::bad_alloc&) {
    }
    powersum::WriteLineEnd();
    powersum::EndOutputStatement();
    powersum::CheckResult();
    powersum::WriteText("after");
    powersum::WriteLineEnd();
    powersum::EndOutputStatement();
    powersum::CheckResult();
    (void)powersum::ReadInteger();
  } else if (Is("abort-in-write")) {
    // The program's own abort, inside a write of the buffer, after its
    // bytes went out: the process ends by it at once, nothing twice.
    faulting_io.AbortAfterWrite();
    powersum::WriteText(std::string(128, 'a'));
  } else if (Is("wait-in-statement")) {
    // An output statement begun, then a wait for input before its end: a
    // request meanwhile waits for the statement, whose rest is written
    // once the input comes.
    powersum::WriteText("during");
    (void)powersum::ReadInteger();
    powersum::WriteLineEnd();
    powersum::EndOutputStatement();
    powersum::CheckResult();
  } else if (Is("inout-fault-in-report")) {
    faulting_io.Arm();
    throw powersum::BuildInOutError(2);
#if defined(__linux__)
  } else if (Is("helper-read")) {
    helper_failure = HelperFailure::kRead;
    SumOnTwoThreads();
  } else if (Is("helper-stack")) {
    helper_failure = HelperFailure::kStack;
    SumOnTwoThreads();
#endif
  }
}

}  // namespace

#if defined(__linux__)
// With POWERSUM_TEST_NO_THREADS set, no thread starts: the run has no
// ending thread, as under an emulator that cannot start one.
extern "C" int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                     void* (*body)(void*), void* argument);
extern "C" int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                     void* (*body)(void*), void* argument) {
  if (std::getenv("POWERSUM_TEST_NO_THREADS") != nullptr) return EAGAIN;
  return __real_pthread_create(thread, attributes, body, argument);
}

namespace powersum::platform {
void RealAttachFaultStack() asm("__real__ZN8powersum8platform16AttachFaultStackEv");
void WrappedAttachFaultStack() asm("__wrap__ZN8powersum8platform16AttachFaultStackEv");

void WrappedAttachFaultStack() {
  RealAttachFaultStack();
  if (helper_failure == HelperFailure::kRead) {
    volatile int value = *reinterpret_cast<volatile int*>(bad_address);
    (void)value;
  } else if (helper_failure == HelperFailure::kStack) {
    Recurse(1);
  }
}
}  // namespace powersum::platform
#endif

int main(int argc, char** argv) {
  if (argc > 1) failure = argv[1];
  if (argc > 2) {
    japanese_line = true;
    if (std::strcmp(argv[2], "--encoding=utf-8") == 0) {
      powersum::platform::SelectOutputEncoding(powersum::platform::OutputEncoding::kUtf8);
    }
  }
  powersum::RunProgramWith(faulting_io, &Fail);
}
