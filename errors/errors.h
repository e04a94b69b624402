// The program's error classes, and the builders that give each failure its
// class and Shift_JIS message.
//
// Every error travels uncaught to one top-level handler, which reports it by
// its own class name and message and ends the run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace powersum {

class Exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  virtual ~Exception() = default;

  // The class's own name, as the report shows it.
  virtual std::string_view ClassName() const { return "Exception"; }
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
    std::string_view ClassName() const override { return #Name; } \
  }

class EInOutError : public Exception {
 public:
  EInOutError(std::string message, std::int32_t result_code)
      : Exception(std::move(message)), result_code_(result_code) {}
  std::string_view ClassName() const override { return "EInOutError"; }
  std::int32_t ResultCode() const { return result_code_; }

 private:
  std::int32_t result_code_;
};

POWERSUM_ERROR_CLASS(EHeapException, Exception);
POWERSUM_ERROR_CLASS(EOutOfMemory, EHeapException);
POWERSUM_ERROR_CLASS(EInvalidPointer, EHeapException);

// What the system reported about a processor exception.
struct ExceptionInformation {
  std::uint32_t status_code = 0;
  const void* code_address = nullptr;
  bool is_write = false;
  const void* accessed = nullptr;
};

class EExternal : public Exception {
 public:
  explicit EExternal(std::string message, ExceptionInformation info = {})
      : Exception(std::move(message)), info_(info) {}
  std::string_view ClassName() const override { return "EExternal"; }
  const ExceptionInformation& Information() const { return info_; }

 private:
  ExceptionInformation info_;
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

// The error object for a processor exception: class and message from the
// processor exception table. `module_name` is the file name of the loaded
// module holding the code address, when the system can give it (used by
// the access-violation message).
std::unique_ptr<Exception> MapProcessorException(const ExceptionInformation& info,
                                                 const std::optional<std::string>& module_name);

// Windows status code of a floating-point overflow, the one processor
// exception the power sum can meet.
inline constexpr std::uint32_t kFloatOverflowStatus = 0xC0000091;

// The overflow the arithmetic raises when a stored double leaves its range.
EOverflow MakeOverflowError();

// The heap error, made once at start-up and raised as it is, so that running
// out of memory needs no new allocation to be reported. (EInvalidPointer has
// no object: the C++ heap never tells the program of a block that is not its
// own, so nothing could raise it.)
EOutOfMemory MakeOutOfMemoryError();

// An address as the reports show it: uppercase hexadecimal with leading
// zeros, 8 digits when the value fits in 32 bits, otherwise every
// significant digit (a 64-bit address is never cut short).
std::string FormatAddressDigits(std::uintptr_t value);

}  // namespace powersum
