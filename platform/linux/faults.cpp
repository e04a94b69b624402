// Processor faults on Linux: the signals the kernel raises for a faulting
// instruction, told apart and named by the Windows status codes the error
// classes are keyed on.
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#if defined(__aarch64__)
#include <asm/sigcontext.h>
#endif

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/process.h"

namespace powersum::platform {
namespace {

// Windows status codes of the faults Linux can report.
constexpr std::uint32_t kAccessViolation = 0xC0000005;
constexpr std::uint32_t kIllegalInstruction = 0xC000001D;
constexpr std::uint32_t kArrayBoundsExceeded = 0xC000008C;
constexpr std::uint32_t kFloatDivideByZero = 0xC000008E;
constexpr std::uint32_t kFloatInexactResult = 0xC000008F;
constexpr std::uint32_t kFloatInvalidOperation = 0xC0000090;
constexpr std::uint32_t kFloatOverflow = 0xC0000091;
constexpr std::uint32_t kFloatUnderflow = 0xC0000093;
constexpr std::uint32_t kIntegerDivideByZero = 0xC0000094;
constexpr std::uint32_t kIntegerOverflow = 0xC0000095;
constexpr std::uint32_t kPrivilegedInstruction = 0xC0000096;
constexpr std::uint32_t kStackOverflow = 0xC00000FD;
// A breakpoint instruction: what __builtin_trap() is on 64-bit ARM (brk),
// where x86 and s390x have an illegal instruction instead.
constexpr std::uint32_t kBreakpoint = 0x80000003;

struct FloatingPointCode {
  int si_code;
  std::uint32_t status_code;
};

constexpr std::array<FloatingPointCode, 8> kFloatingPointCodes = {{
    {FPE_INTDIV, kIntegerDivideByZero},
    {FPE_INTOVF, kIntegerOverflow},
    {FPE_FLTDIV, kFloatDivideByZero},
    {FPE_FLTOVF, kFloatOverflow},
    {FPE_FLTUND, kFloatUnderflow},
    {FPE_FLTRES, kFloatInexactResult},
    {FPE_FLTINV, kFloatInvalidOperation},
    {FPE_FLTSUB, kArrayBoundsExceeded},
}};

constexpr std::array<int, 5> kFaultSignals = {SIGFPE, SIGSEGV, SIGBUS, SIGILL, SIGTRAP};

// A fault this close below the lowest stack address, or this close to the
// stack pointer, is the stack running out. The kernel keeps a guard gap of
// 256 pages below a growing stack; the rest allows for a large frame.
constexpr std::uintptr_t kStackGuardBand = (1u << 20) + (64u << 10);
constexpr std::uintptr_t kNearStackPointer = 64u << 10;

// The handler runs on its own stack, so that a stack overflow can still be
// reported; it has to hold the whole report path.
constexpr std::size_t kAlternateStackSize = 256u << 10;
alignas(16) unsigned char alternate_stack[kAlternateStackSize];

FaultHandler fault_handler = nullptr;
std::array<struct sigaction, kFaultSignals.size()> previous_actions{};
bool installed = false;
std::uintptr_t stack_low = 0;   // lowest address of the main stack, 0 when unknown
std::uintptr_t stack_high = 0;  // one past its highest address

void FindStackBounds() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
  void* address = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attributes, &address, &size) == 0) {
    stack_low = reinterpret_cast<std::uintptr_t>(address);
    stack_high = stack_low + size;
  }
  pthread_attr_destroy(&attributes);
}

const void* InstructionAddress(const siginfo_t& info, const ucontext_t* context, int signal) {
#if defined(__x86_64__)
  if (context) return reinterpret_cast<const void*>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  if (context) return reinterpret_cast<const void*>(context->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
  if (context) return reinterpret_cast<const void*>(context->uc_mcontext.pc);
#else
  (void)context;
#endif
  // Without the register context only these signals name the instruction
  // (on s390x the address after it, as the processor reports it).
  return signal == SIGFPE || signal == SIGILL || signal == SIGTRAP ? info.si_addr : nullptr;
}

std::uintptr_t StackPointer(const ucontext_t* context) {
#if defined(__x86_64__)
  if (context) return static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RSP]);
#elif defined(__i386__)
  if (context) return static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_ESP]);
#elif defined(__aarch64__)
  if (context) return static_cast<std::uintptr_t>(context->uc_mcontext.sp);
#elif defined(__s390x__)
  if (context) return static_cast<std::uintptr_t>(context->uc_mcontext.gregs[15]);
#else
  (void)context;
#endif
  return 0;
}

// Whether the faulting access was a write: on x86 bit 1 of the page-fault
// error code, on 64-bit ARM the WnR bit of the fault's syndrome (ESR),
// which the kernel adds to the signal frame. s390x tells no access kind;
// there, as whenever the kind is unknown, the access counts as a read.
bool IsWriteAccess(const ucontext_t* context) {
#if defined(__x86_64__) || defined(__i386__)
  if (context) return (context->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#elif defined(__aarch64__)
  if (context) {
    const auto* record = context->uc_mcontext.__reserved;
    const auto* end = record + sizeof context->uc_mcontext.__reserved;
    while (record + sizeof(_aarch64_ctx) <= end) {
      const auto* head = reinterpret_cast<const _aarch64_ctx*>(record);
      if (head->magic == 0 || head->size < sizeof(_aarch64_ctx)) break;
      if (head->magic == ESR_MAGIC) {
        const std::uint64_t esr = reinterpret_cast<const esr_context*>(record)->esr;
        const std::uint64_t exception_class = esr >> 26;
        // Data aborts from a lower or the same level; WnR is bit 6.
        return (exception_class == 0x24 || exception_class == 0x25) && (esr & (1u << 6)) != 0;
      }
      record += head->size;
    }
  }
#else
  (void)context;
#endif
  return false;
}

bool IsStackOverflow(std::uintptr_t accessed, const ucontext_t* context) {
  if (stack_high != 0 && accessed < stack_high && accessed + kStackGuardBand >= stack_low) {
    return true;
  }
  const std::uintptr_t sp = StackPointer(context);
  return sp != 0 && accessed <= sp + 4096 && accessed + kNearStackPointer >= sp;
}

std::uint32_t FloatingPointStatus(int si_code) {
  for (const FloatingPointCode& row : kFloatingPointCodes) {
    if (row.si_code == si_code) return row.status_code;
  }
  return kFloatInvalidOperation;  // the kernel named no cause
}

void OnFault(int signal, siginfo_t* info, void* raw_context) {
  const auto* context = static_cast<const ucontext_t*>(raw_context);
  // A fault signal sent by another process is no processor fault: it takes
  // the effect its sender asked for.
  if (info->si_code <= 0 || fault_handler == nullptr) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
    return;
  }
  ProcessorFault fault;
  fault.code_address = InstructionAddress(*info, context, signal);
  switch (signal) {
    case SIGFPE:
      fault.status_code = FloatingPointStatus(info->si_code);
      break;
    case SIGILL:
      fault.status_code =
          info->si_code == ILL_PRVOPC ? kPrivilegedInstruction : kIllegalInstruction;
      break;
    case SIGTRAP:
      fault.status_code = kBreakpoint;
      break;
    default: {  // SIGSEGV, SIGBUS
      const auto accessed = reinterpret_cast<std::uintptr_t>(info->si_addr);
      if (signal == SIGSEGV && IsStackOverflow(accessed, context)) {
        fault.status_code = kStackOverflow;
      } else {
        fault.status_code = kAccessViolation;
        fault.is_write = IsWriteAccess(context);
        fault.accessed = info->si_addr;
      }
      break;
    }
  }
  fault_handler(fault);
}

}  // namespace

void InstallFaultHandler(FaultHandler handler) {
  fault_handler = handler;
  if (installed) return;
  FindStackBounds();
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = &OnFault;
  // SA_NODEFER: a fault inside the report path comes back here instead of
  // killing the process; the frame then ends the run without a second report.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kFaultSignals.size(); ++i) {
    sigaction(kFaultSignals[i], &action, &previous_actions[i]);
  }
  installed = true;
}

void RemoveFaultHandler() {
  if (!installed) return;
  for (std::size_t i = 0; i < kFaultSignals.size(); ++i) {
    sigaction(kFaultSignals[i], &previous_actions[i], nullptr);
  }
  // Fails harmlessly while the report path itself runs on this stack.
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
  fault_handler = nullptr;
  installed = false;
}

}  // namespace powersum::platform
