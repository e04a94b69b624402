// Processor faults on Linux: the signals the kernel raises for a faulting
// instruction, told apart and named by the Windows status codes the error
// classes are keyed on.
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#if defined(__aarch64__)
#include <asm/sigcontext.h>
#endif

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/ending.h"
#include "platform/exit_status.h"
#include "platform/linux/ending_signals.h"
#include "platform/linux/images.h"
#include "platform/linux/terminal_guard.h"
#include "platform/status_codes.h"

namespace powersum::platform {
namespace {

struct FloatingPointCode {
  int si_code;
  std::uint32_t status_code;
};

constexpr std::array<FloatingPointCode, 8> kFloatingPointCodes = {{
    {FPE_INTDIV, kStatusIntegerDivideByZero},
    {FPE_INTOVF, kStatusIntegerOverflow},
    {FPE_FLTDIV, kStatusFloatDivideByZero},
    {FPE_FLTOVF, kStatusFloatOverflow},
    {FPE_FLTUND, kStatusFloatUnderflow},
    {FPE_FLTRES, kStatusFloatInexactResult},
    {FPE_FLTINV, kStatusFloatInvalidOperation},
    {FPE_FLTSUB, kStatusArrayBoundsExceeded},
}};

// A fault this close below a stack's lowest address is the stack running
// out. Below the main stack the kernel keeps a guard gap of 256 pages;
// below a thread's stack lies its guard area. The rest allows for a large
// frame. Without known bounds, a fault this close to the stack pointer is
// taken for the stack running out.
constexpr std::uintptr_t kMainStackGuardBand = (1u << 20) + (64u << 10);
constexpr std::uintptr_t kFrameAllowance = 64u << 10;
constexpr std::uintptr_t kNearStackPointer = 64u << 10;

// The handler runs on a stack of its own, so that a stack overflow can
// still be reported. The report is composed in static memory, so the
// handler needs little; the sanitizers' instrumentation needs more.
constexpr std::size_t kAlternateStackSize = 128u << 10;

// The stack of the thread, and the alternate stack given to it: written by
// the thread itself in ordinary code, read by the fault handler, which runs
// on the thread that faulted.
struct ThreadStack {
  std::uintptr_t low = 0;   // lowest address, 0 when unknown
  std::uintptr_t high = 0;  // one past the highest
  std::uintptr_t guard_band = 0;
  void* alternate = nullptr;
};
thread_local ThreadStack thread_stack;

FaultHandler fault_handler = nullptr;
std::array<struct sigaction, kFaultSignals.size()> previous_actions{};
bool installed = false;

void Attach(std::uintptr_t guard_band) {
  ThreadStack& stack = thread_stack;
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    void* address = nullptr;
    std::size_t size = 0;
    std::size_t guard = 0;
    if (pthread_attr_getstack(&attributes, &address, &size) == 0) {
      if (guard_band == 0 && pthread_attr_getguardsize(&attributes, &guard) == 0) {
        guard_band = guard + kFrameAllowance;
      }
      stack.low = reinterpret_cast<std::uintptr_t>(address);
      stack.high = reinterpret_cast<std::uintptr_t>(address) + size;
      stack.guard_band = guard_band;
    }
    pthread_attr_destroy(&attributes);
  }
  if (stack.alternate != nullptr) return;
  stack.alternate = mmap(nullptr, kAlternateStackSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack.alternate == MAP_FAILED) {
    stack.alternate = nullptr;
  } else {
    stack_t alternate{};
    alternate.ss_sp = stack.alternate;
    alternate.ss_size = kAlternateStackSize;
    sigaltstack(&alternate, nullptr);
  }
}

void Detach() {
  ThreadStack& stack = thread_stack;
  // Refused while the handler itself runs on that stack; it then stays.
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  if (sigaltstack(&off, nullptr) != 0) return;
  if (stack.alternate != nullptr) munmap(stack.alternate, kAlternateStackSize);
  stack = ThreadStack{};
}

const void* InstructionAddress(const siginfo_t& info, const ucontext_t* context, int signal) {
#if defined(__x86_64__)
  if (context) return reinterpret_cast<const void*>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  if (context) return reinterpret_cast<const void*>(context->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
  if (context) return reinterpret_cast<const void*>(context->uc_mcontext.pc);
#elif defined(__s390x__)
  // A bad access is nullified: the PSW still names its instruction. After
  // the other faults it names the next one, and si_addr the instruction.
  if (context && signal == SIGSEGV) {
    return reinterpret_cast<const void*>(context->uc_mcontext.psw.addr);
  }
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

bool WithinStack(const ThreadStack& stack, std::uintptr_t address) {
  return stack.low != 0 && address < stack.high && address + stack.guard_band >= stack.low;
}

bool IsStackOverflow(std::uintptr_t accessed, const ucontext_t* context) {
  // The handler runs on the thread that faulted: its own stack's bounds.
  if (thread_stack.low != 0) return WithinStack(thread_stack, accessed);
  const std::uintptr_t sp = StackPointer(context);
  return sp != 0 && accessed <= sp + 4096 && accessed + kNearStackPointer >= sp;
}

std::uint32_t FloatingPointStatus(int si_code) {
  for (const FloatingPointCode& row : kFloatingPointCodes) {
    if (row.si_code == si_code) return row.status_code;
  }
  return kStatusFloatInvalidOperation;  // the kernel named no cause
}

// The signal handler. It may interrupt any code, even the allocator with
// its lock held, so it calls only what a signal handler may: sigaction,
// raise, pause and _exit, then the fault handler,
// which keeps to the same rule. Reading the interrupted thread's registers
// and the stack records is plain memory access.
void OnFault(int signal, siginfo_t* info, void* raw_context) {
  // A fault signal sent by another process is no processor fault: it ends
  // the run as every request does.
  if (info->si_code <= 0) {
    ForwardSentFaultSignal(signal);
    return;
  }
  // The report is claimed first: a fault inside the report path ends the
  // run at once, and a fault on another thread waits for the report under
  // way to end the process.
  ClaimFatalReportOrStop();
  // A fault in the middle of a typed line leaves the terminal as the line
  // editor set it: its own modes come back before anything is shown.
  GiveBackTerminalModes();
  if (fault_handler == nullptr) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
    ExitAtOnce(kExitFatalError);  // not reached: a fault's default ends the process
  }
  const auto* context = static_cast<const ucontext_t*>(raw_context);
  ProcessorFault fault;
  fault.code_address = InstructionAddress(*info, context, signal);
  switch (signal) {
    case SIGFPE:
      fault.status_code = FloatingPointStatus(info->si_code);
      break;
    case SIGILL:
      fault.status_code =
          info->si_code == ILL_PRVOPC ? kStatusPrivilegedInstruction : kStatusIllegalInstruction;
      break;
    case SIGTRAP:
      fault.status_code = kStatusBreakpoint;
      break;
    default: {  // SIGSEGV, SIGBUS
      const auto accessed = reinterpret_cast<std::uintptr_t>(info->si_addr);
      if (signal == SIGSEGV && IsStackOverflow(accessed, context)) {
        fault.status_code = kStatusStackOverflow;
      } else {
        fault.status_code = kStatusAccessViolation;
        fault.is_write = IsWriteAccess(context);
        fault.accessed = info->si_addr;
      }
      break;
    }
  }
  fault_handler(fault);
  ExitAtOnce(kExitFatalError);
}

}  // namespace

void InstallFaultHandler(FaultHandler handler) {
  fault_handler = handler;
  if (installed) return;
  // Everything the handler looks up is recorded now.
  PrepareImages();
  Attach(kMainStackGuardBand);
  struct sigaction action {};
  action.sa_sigaction = &OnFault;
  // SA_NODEFER: a fault inside the report path comes back to the handler,
  // which then ends the run at once, instead of the process being killed.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  // A request waits while the report is made, where no ending thread keeps
  // the requests away: the report is whole, and the run ends as the fault
  // ends it.
  action.sa_mask = RequestSignals();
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
  Detach();
  fault_handler = nullptr;
  installed = false;
}

void AttachFaultStack() { Attach(0); }

void DetachFaultStack() { Detach(); }

}  // namespace powersum::platform
