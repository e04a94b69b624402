// The program's error classes, and the builders that give each failure its
// class and Shift_JIS message.
//
// Every error travels uncaught to one top-level handler, which reports it by
// its own class name and message and ends the run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/processor_fault.h"

namespace powersum {

class Exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  virtual ~Exception() = default;

  // The class's own name, as the report shows it.
  static constexpr std::string_view kName = "Exception";
  virtual std::string_view ClassName() const { return kName; }
  // Shift_JIS bytes, possibly empty.
  const std::string& Message() const { return message_; }

  // The code address at which the error was raised (reported as an offset
  // into the program's image); null when unknown.
  const void* ErrorAddress() const { return error_address_; }
  void SetErrorAddress(const void* address) { error_address_ = address; }

 private:
  std::string message_;
  const void* error_address_ = nullptr;
};

#define POWERSUM_ERROR_CLASS(Name, Base)                          \
  class Name : public Base {                                      \
   public:                                                        \
    using Base::Base;                                             \
    static constexpr std::string_view kName = #Name;              \
    std::string_view ClassName() const override { return kName; } \
  }

class EInOutError : public Exception {
 public:
  EInOutError(std::string message, std::int32_t result_code)
      : Exception(std::move(message)), result_code_(result_code) {}
  static constexpr std::string_view kName = "EInOutError";
  std::string_view ClassName() const override { return kName; }
  std::int32_t ResultCode() const { return result_code_; }

 private:
  std::int32_t result_code_;
};

POWERSUM_ERROR_CLASS(EHeapException, Exception);
POWERSUM_ERROR_CLASS(EOutOfMemory, EHeapException);
POWERSUM_ERROR_CLASS(EInvalidPointer, EHeapException);

class EExternal : public Exception {
 public:
  explicit EExternal(std::string message, platform::ProcessorFault info = {})
      : Exception(std::move(message)), info_(info) {}
  static constexpr std::string_view kName = "EExternal";
  std::string_view ClassName() const override { return kName; }
  // What the system reported about the processor exception.
  const platform::ProcessorFault& Information() const { return info_; }

 private:
  platform::ProcessorFault info_;
};

POWERSUM_ERROR_CLASS(EExternalException, EExternal);
POWERSUM_ERROR_CLASS(EAccessViolation, EExternal);
POWERSUM_ERROR_CLASS(EPrivilege, EExternal);
POWERSUM_ERROR_CLASS(EStackOverflow, EExternal);
POWERSUM_ERROR_CLASS(EControlC, EExternal);
POWERSUM_ERROR_CLASS(EIntError, EExternal);
POWERSUM_ERROR_CLASS(EDivByZero, EIntError);
POWERSUM_ERROR_CLASS(ERangeError, EIntError);
POWERSUM_ERROR_CLASS(EIntOverflow, EIntError);
POWERSUM_ERROR_CLASS(EMathError, EExternal);
POWERSUM_ERROR_CLASS(EInvalidOp, EMathError);
POWERSUM_ERROR_CLASS(EZeroDivide, EMathError);
POWERSUM_ERROR_CLASS(EOverflow, EMathError);
POWERSUM_ERROR_CLASS(EUnderflow, EMathError);

#undef POWERSUM_ERROR_CLASS

// An EInOutError for `result_code` with its message from the I/O table,
// or the fallback "I/O エラー (%d)".
EInOutError BuildInOutError(std::int32_t result_code);

// The overflow the arithmetic raises when a stored double leaves its range.
EOverflow MakeOverflowError();

// The heap error, made once at start-up and raised as it is, so that running
// out of memory needs no new allocation to be reported. (EInvalidPointer has
// no object: the C++ heap never tells the program of a block that is not its
// own, so nothing could raise it.)
EOutOfMemory MakeOutOfMemoryError();

// --- Composition in fixed memory.
//
// The builders above and the processor-fault handler compose their texts
// with the same code below. It allocates nothing, takes no lock and calls
// nothing of the system, so that a fault handler can use it.

// Bytes appended to memory the caller owns; what does not fit is cut off.
class BoundedText {
 public:
  BoundedText(char* data, std::size_t capacity) : data_(data), capacity_(capacity) {}

  void Append(std::string_view bytes);
  // Uppercase hexadecimal with at least `min_digits` digits.
  void AppendHex(std::uint64_t value, int min_digits);
  // Decimal, with a minus sign when negative.
  void AppendDecimal(std::int32_t value);
  // An address as the reports show it: uppercase hexadecimal with leading
  // zeros, 8 digits when the value fits in 32 bits, otherwise every
  // significant digit (a 64-bit address is never cut short).
  void AppendAddress(std::uintptr_t value) { AppendHex(value, 8); }

  std::string_view View() const { return {data_, size_}; }
  bool Empty() const { return size_ == 0; }
  char Back() const { return data_[size_ - 1]; }
  // Cuts the text to at most `size` bytes.
  void Truncate(std::size_t size) {
    if (size < size_) size_ = size;
  }

 private:
  char* data_;
  std::size_t capacity_;
  std::size_t size_ = 0;
};

// Every fixed text of the error messages and of the report, in Shift_JIS.
//
// The I/O messages are not among them: only errors raised by the program,
// never the fault handler, carry them, so they are needed in Shift_JIS
// alone (the I/O message table in errors.cpp).
enum class Text : std::uint8_t {
  kDivByZero,  // the processor exception table
  kRangeError,
  kIntOverflow,
  kInvalidOp,
  kZeroDivide,
  kOverflow,
  kUnderflow,
  kPrivilege,
  kControlC,
  kStackOverflow,
  kExternalFallbackHead,  // "外部例外 " before the status code
  kViolationModuleHead,   // the access-violation message's pieces
  kViolationAfterModule,
  kViolationAddress,
  kViolationAt,
  kViolationTowards,
  kViolationTail,
  kReadAccess,
  kWriteAccess,
  kOutOfMemory,           // the heap error
  kReportAfterClassName,  // the report template's fixed pieces
  kReportAfterModuleName,
  kReportAfterAddress,
  kCount
};

inline constexpr std::size_t kTextCount = static_cast<std::size_t>(Text::kCount);

// Turns a Shift_JIS text into another form; false when it cannot.
using TextConverter = bool (*)(std::string_view shift_jis, std::string& converted);

// The fixed texts in one form: as stored (Shift_JIS), or as a terminal with
// another character set shows them. A converted form is made once, at
// start-up, since converting needs memory and the system's converter; the
// fault handler then only picks texts out of it.
class TextForm {
 public:
  constexpr TextForm() = default;
  explicit constexpr TextForm(const std::array<std::string_view, kTextCount>& texts)
      : texts_(texts), ready_(true) {}

  // The texts as the program stores them.
  static const TextForm& ShiftJis();

  // Fills this form with every text as `convert` gives it, kept in this
  // object's own memory. False, leaving the form not ready, when a text
  // cannot be converted or the memory runs out.
  bool Prepare(TextConverter convert);

  bool Ready() const { return ready_; }
  std::string_view operator[](Text text) const { return texts_[static_cast<std::size_t>(text)]; }

 private:
  std::array<std::string_view, kTextCount> texts_{};
  std::array<char, 4096> storage_{};
  bool ready_ = false;
};

// The error a processor exception becomes, by the processor exception
// table: returns the name of its class and composes its message into
// `message`, in `form`. `module_name` names the loaded module that holds
// the code address, empty when the system can name none (used by the
// access-violation message). Makes no object and allocates nothing: the
// fault handler maps its fault with it, and the report shows no more of
// an error than its class's name and its message.
std::string_view MapProcessorException(const platform::ProcessorFault& fault,
                                       std::string_view module_name, const TextForm& form,
                                       BoundedText& message);

// The longest message the builders make.
inline constexpr std::size_t kMessageLimit = 1023;

}  // namespace powersum
