// A test-only program: the program frame around one deliberate failure,
// chosen by the first argument. It writes one line first, so that a test can
// see the report follow what was written before it.
#include <cstdint>
#include <cstring>
#include <new>

#include "console/console.h"
#include "errors/errors.h"
#include "frame/program.h"
#include "platform/standard_io.h"

namespace {

const char* failure = "";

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

void Fail() {
  powersum::WriteText("before");
  powersum::WriteLineEnd();
  powersum::EndOutputStatement();
  powersum::CheckResult();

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
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) failure = argv[1];
  powersum::RunProgramWith(powersum::platform::SystemStandardIo(), &Fail);
}
