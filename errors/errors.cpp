#include "errors/errors.h"

#include <array>
#include <string>
#include <utility>

namespace powersum {
namespace {

struct IoMessage {
  std::int32_t result_code;
  const char* message;  // Shift_JIS
};

// The I/O message table, searched from the first row down.
constexpr std::array<IoMessage, 7> kIoMessages = {{
    // ファイルが見つかりません
    {2,
     "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9"
     "\x82\xF1"},
    // 不正なファイル名です
    {3, "\x95\x73\x90\xB3\x82\xC8\x83\x74\x83\x40\x83\x43\x83\x8B\x96\xBC\x82\xC5\x82\xB7"},
    // オープンしたファイルが多すぎます
    {4,
     "\x83\x49\x81\x5B\x83\x76\x83\x93\x82\xB5\x82\xBD\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xAA"
     "\x91\xBD\x82\xB7\x82\xAC\x82\xDC\x82\xB7"},
    // ファイルへのアクセスが拒否されました
    {5,
     "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xD6\x82\xCC\x83\x41\x83\x4E\x83\x5A\x83\x58\x82\xAA"
     "\x8B\x91\x94\xDB\x82\xB3\x82\xEA\x82\xDC\x82\xB5\x82\xBD"},
    // ファイルの末尾以降を読み込みました
    {100,
     "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xCC\x96\x96\x94\xF6\x88\xC8\x8D\x7E\x82\xF0\x93\xC7"
     "\x82\xDD\x8D\x9E\x82\xDD\x82\xDC\x82\xB5\x82\xBD"},
    // ディスクがいっぱいです
    {101,
     "\x83\x66\x83\x42\x83\x58\x83\x4E\x82\xAA\x82\xA2\x82\xC1\x82\xCF\x82\xA2\x82\xC5\x82\xB7"},
    // 入力値が数値ではありません
    {106,
     "\x93\xFC\x97\xCD\x92\x6C\x82\xAA\x90\x94\x92\x6C\x82\xC5\x82\xCD\x82\xA0\x82\xE8\x82\xDC"
     "\x82\xB9\x82\xF1"},
}};

// "I/O エラー (" and ")": the fallback around the decimal code.
constexpr char kIoFallbackHead[] = "I/O \x83\x47\x83\x89\x81\x5B (";
constexpr char kIoFallbackTail[] = ")";

// The messages of the processor exception table and of the heap errors:
// data, one Shift_JIS constant each under its text, so the runs of
// constants look alike by nature.

// 浮動小数点数のオーバーフロー
constexpr char kOverflowMessage[] =
    "\x95\x82\x93\xAE\x8F\xAC\x90\x94\x93\x5F\x90\x94\x82\xCC\x83\x49\x81\x5B\x83\x6F\x81\x5B\x83"
    "\x74\x83\x8D\x81\x5B";

// 浮動小数点数のアンダーフロー
constexpr char kUnderflowMessage[] =
    "\x95\x82\x93\xAE\x8F\xAC\x90\x94\x93\x5F\x90\x94\x82\xCC\x83\x41\x83\x93\x83"
    "\x5F\x81\x5B\x83\x74\x83\x8D\x81\x5B";
// 不正な浮動小数点数演算命令
constexpr char kInvalidOpMessage[] =
    "\x95\x73\x90\xB3\x82\xC8\x95\x82\x93\xAE\x8F\xAC\x90\x94\x93\x5F\x90\x94\x89"
    "\x89\x8E\x5A\x96\xBD\x97\xDF";
// ゼロによる除算
constexpr char kDivByZeroMessage[] = "\x83\x5B\x83\x8D\x82\xC9\x82\xE6\x82\xE9\x8F\x9C\x8E\x5A";
// 範囲チェックエラー
constexpr char kRangeErrorMessage[] =
    "\x94\xCD\x88\xCD\x83\x60\x83\x46\x83\x62\x83\x4E\x83\x47\x83\x89\x81\x5B";
// 整数のオーバーフロー
constexpr char kIntOverflowMessage[] =
    "\x90\xAE\x90\x94\x82\xCC\x83\x49\x81\x5B\x83\x6F\x81\x5B\x83\x74\x83\x8D\x81\x5B";
// 0 による浮動小数点数除算
constexpr char kZeroDivideMessage[] =
    "0 \x82\xC9\x82\xE6\x82\xE9\x95\x82\x93\xAE\x8F\xAC\x90\x94\x93\x5F\x90\x94\x8F"
    "\x9C\x8E\x5A";
// 特権命令違反
constexpr char kPrivilegeMessage[] = "\x93\xC1\x8C\xA0\x96\xBD\x97\xDF\x88\xE1\x94\xBD";
constexpr char kControlCMessage[] = "CTRL-C";
// スタック オーバーフロー
constexpr char kStackOverflowMessage[] =
    "\x83\x58\x83\x5E\x83\x62\x83\x4E \x83\x49\x81\x5B\x83\x6F\x81\x5B\x83\x74\x83"
    "\x8D\x81\x5B";
// "外部例外 " before the status code in hexadecimal.
constexpr char kExternalFallbackHead[] = "\x8A\x4F\x95\x94\x97\xE1\x8A\x4F ";

// メモリが足りません
constexpr char kOutOfMemoryMessage[] =
    "\x83\x81\x83\x82\x83\x8A\x82\xAA\x91\xAB\x82\xE8\x82\xDC\x82\xB9\x82\xF1";

// The access-violation message, in its two forms:
//   モジュール '<module>' のアドレス <code> でアドレス <accessed> に対する<kind>違反がおきました。
//   アドレス <code> でアドレス <accessed> に対する<kind>違反がおきました。
constexpr char kViolationModuleHead[] = "\x83\x82\x83\x57\x83\x85\x81\x5B\x83\x8B '";
constexpr char kViolationAfterModule[] = "' \x82\xCC";  // "' の", right before "アドレス "
constexpr char kViolationAddress[] = "\x83\x41\x83\x68\x83\x8C\x83\x58 ";  // "アドレス "
constexpr char kViolationAtAddress[] = " \x82\xC5";                        // " で"
constexpr char kViolationTowards[] = " \x82\xC9\x91\xCE\x82\xB7\x82\xE9";  // " に対する"
constexpr char kViolationTail[] =
    "\x88\xE1\x94\xBD\x82\xAA\x82\xA8\x82\xAB\x82\xDC\x82\xB5\x82\xBD\x81\x42";  // 違反がおきました。
constexpr char kReadAccess[] = "\x93\xC7\x82\xDD\x8D\x9E\x82\xDD";               // 読み込み
constexpr char kWriteAccess[] = "\x8F\x91\x82\xAB\x8D\x9E\x82\xDD";              // 書き込み

constexpr std::uint32_t kAccessViolationStatus = 0xC0000005;

using ErrorMaker = std::unique_ptr<Exception> (*)(std::string message,
                                                  const ExceptionInformation& info);

template <class Error>
std::unique_ptr<Exception> Make(std::string message, const ExceptionInformation& info) {
  return std::make_unique<Error>(std::move(message), info);
}

struct ProcessorExceptionRow {
  std::uint32_t status_code;  // the Windows status code the fault is known by
  ErrorMaker make;
  const char* message;  // Shift_JIS
};

// The processor exception table. The access violation (C0000005) composes
// its message from the fault and is handled apart.
constexpr std::array<ProcessorExceptionRow, 13> kProcessorExceptions = {{
    {0xC0000094, &Make<EDivByZero>, kDivByZeroMessage},
    {0xC000008C, &Make<ERangeError>, kRangeErrorMessage},
    {0xC0000095, &Make<EIntOverflow>, kIntOverflowMessage},
    {0xC0000090, &Make<EInvalidOp>, kInvalidOpMessage},
    {0xC000008F, &Make<EInvalidOp>, kInvalidOpMessage},
    {0xC0000092, &Make<EInvalidOp>, kInvalidOpMessage},
    {0xC000008E, &Make<EZeroDivide>, kZeroDivideMessage},
    {0xC0000091, &Make<EOverflow>, kOverflowMessage},
    {0xC0000093, &Make<EUnderflow>, kUnderflowMessage},
    {0xC000008D, &Make<EUnderflow>, kUnderflowMessage},
    {0xC0000096, &Make<EPrivilege>, kPrivilegeMessage},
    {0xC000013A, &Make<EControlC>, kControlCMessage},
    {0xC00000FD, &Make<EStackOverflow>, kStackOverflowMessage},
}};

// Uppercase hexadecimal with at least `min_digits` digits.
std::string HexDigits(std::uint64_t value, int min_digits) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  if (static_cast<int>(text.size()) < min_digits) text.insert(0, min_digits - text.size(), '0');
  return text;
}

std::string AccessViolationMessage(const ExceptionInformation& info,
                                   const std::optional<std::string>& module_name) {
  const std::string code = FormatAddressDigits(reinterpret_cast<std::uintptr_t>(info.code_address));
  const std::string accessed = FormatAddressDigits(reinterpret_cast<std::uintptr_t>(info.accessed));
  std::string message;
  if (module_name) {
    message += kViolationModuleHead;
    message += *module_name;
    message += kViolationAfterModule;
  }
  message += kViolationAddress;
  message += code;
  message += kViolationAtAddress;
  message += kViolationAddress;
  message += accessed;
  message += kViolationTowards;
  message += info.is_write ? kWriteAccess : kReadAccess;
  message += kViolationTail;
  return message;
}

}  // namespace

std::string FormatAddressDigits(std::uintptr_t value) { return HexDigits(value, 8); }

std::unique_ptr<Exception> MapProcessorException(const ExceptionInformation& info,
                                                 const std::optional<std::string>& module_name) {
  if (info.status_code == kAccessViolationStatus) {
    return std::make_unique<EAccessViolation>(AccessViolationMessage(info, module_name), info);
  }
  for (const ProcessorExceptionRow& row : kProcessorExceptions) {
    if (row.status_code == info.status_code) return row.make(row.message, info);
  }
  return std::make_unique<EExternalException>(
      kExternalFallbackHead + HexDigits(info.status_code, 1), info);
}

EOutOfMemory MakeOutOfMemoryError() { return EOutOfMemory(kOutOfMemoryMessage); }

EInOutError BuildInOutError(std::int32_t result_code) {
  for (const IoMessage& row : kIoMessages) {
    if (row.result_code == result_code) return EInOutError(row.message, result_code);
  }
  return EInOutError(kIoFallbackHead + std::to_string(result_code) + kIoFallbackTail, result_code);
}

EOverflow MakeOverflowError() {
  return EOverflow(kOverflowMessage,
                   ExceptionInformation{kFloatOverflowStatus, nullptr, false, nullptr});
}

}  // namespace powersum
