/*
 * Turns result codes and processor faults into error classes and their messages. BuildInOutError
 * and the Make functions build error objects holding Shift_JIS strings, while
 * MapProcessorException writes into a caller's BoundedText and returns only a class name, taking
 * its fixed texts from whichever TextForm it is handed. A converted form has to be filled by
 * Prepare beforehand; the Shift_JIS form exists from compile time. Messages put together from
 * pieces go through BoundedText, which cuts off at its capacity instead of growing.
 */
#include "errors/errors.h"

#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "platform/result_codes.h"
#include "platform/status_codes.h"

namespace powersum {
namespace {

using platform::kStatusAccessViolation;

// The key does not serve for searching: lookup is by position, and the key lets ShiftJisTexts
// prove that each row stands where its Text value says.
struct TextRow {
  Text text;
  std::string_view shift_jis;
};

// Every fixed text in Shift_JIS, one row per Text in its order.
constexpr TextRow kTextRows[] = {
    // ゼロによる除算
    {Text::kDivByZero, "\x83\x5B\x83\x8D\x82\xC9\x82\xE6\x82\xE9\x8F\x9C\x8E\x5A"},
    // 範囲チェックエラー
    {Text::kRangeError, "\x94\xCD\x88\xCD\x83\x60\x83\x46\x83\x62\x83\x4E\x83\x47\x83\x89\x81\x5B"},
    // 整数のオーバーフロー
    {Text::kIntOverflow,
     "\x90\xAE\x90\x94\x82\xCC\x83\x49\x81\x5B\x83\x6F\x81\x5B\x83\x74\x83\x8D\x81\x5B"},
    // 不正な浮動小数点数演算命令
    {Text::kInvalidOp,
     "\x95\x73\x90\xB3\x82\xC8\x95\x82\x93\xAE\x8F\xAC\x90\x94\x93\x5F\x90\x94\x89\x89\x8E\x5A"
     "\x96\xBD\x97\xDF"},
    // 0 による浮動小数点数除算
    {Text::kZeroDivide,
     "0 \x82\xC9\x82\xE6\x82\xE9\x95\x82\x93\xAE\x8F\xAC\x90\x94\x93\x5F\x90\x94\x8F\x9C\x8E\x5A"},
    // 浮動小数点数のオーバーフロー
    {Text::kOverflow,
     "\x95\x82\x93\xAE\x8F\xAC\x90\x94\x93\x5F\x90\x94\x82\xCC\x83\x49\x81\x5B\x83\x6F\x81\x5B"
     "\x83\x74\x83\x8D\x81\x5B"},
    // 浮動小数点数のアンダーフロー
    {Text::kUnderflow,
     "\x95\x82\x93\xAE\x8F\xAC\x90\x94\x93\x5F\x90\x94\x82\xCC\x83\x41\x83\x93\x83\x5F\x81\x5B"
     "\x83\x74\x83\x8D\x81\x5B"},
    // 特権命令違反
    {Text::kPrivilege, "\x93\xC1\x8C\xA0\x96\xBD\x97\xDF\x88\xE1\x94\xBD"},
    {Text::kControlC, "CTRL-C"},
    // スタック オーバーフロー
    {Text::kStackOverflow,
     "\x83\x58\x83\x5E\x83\x62\x83\x4E \x83\x49\x81\x5B\x83\x6F\x81\x5B\x83\x74\x83\x8D\x81\x5B"},
    // "外部例外 "
    {Text::kExternalFallbackHead, "\x8A\x4F\x95\x94\x97\xE1\x8A\x4F "},
    // The access-violation message, in its two forms:
    //   モジュール '<module>' のアドレス <code> でアドレス <accessed>
    //   に対する<kind>違反がおきました。
    //   アドレス <code> でアドレス <accessed> に対する<kind>違反がおきました。
    {Text::kViolationModuleHead, "\x83\x82\x83\x57\x83\x85\x81\x5B\x83\x8B '"},  // "モジュール '"
    {Text::kViolationAfterModule, "' \x82\xCC"},                                 // "' の"
    {Text::kViolationAddress, "\x83\x41\x83\x68\x83\x8C\x83\x58 "},              // "アドレス "
    {Text::kViolationAt, " \x82\xC5"},                                           // " で"
    {Text::kViolationTowards, " \x82\xC9\x91\xCE\x82\xB7\x82\xE9"},              // " に対する"
    {Text::kViolationTail,  // 違反がおきました。
     "\x88\xE1\x94\xBD\x82\xAA\x82\xA8\x82\xAB\x82\xDC\x82\xB5\x82\xBD\x81\x42"},
    {Text::kReadAccess, "\x93\xC7\x82\xDD\x8D\x9E\x82\xDD"},   // 読み込み
    {Text::kWriteAccess, "\x8F\x91\x82\xAB\x8D\x9E\x82\xDD"},  // 書き込み
    // メモリが足りません
    {Text::kOutOfMemory,
     "\x83\x81\x83\x82\x83\x8A\x82\xAA\x91\xAB\x82\xE8\x82\xDC\x82\xB9\x82\xF1"},
    // The report template "%sがモジュール %s の %p で発生しました。" LF "%s%s".
    {Text::kReportAfterClassName, "\x82\xAA\x83\x82\x83\x57\x83\x85\x81\x5B\x83\x8B "},
    {Text::kReportAfterModuleName, " \x82\xCC "},
    {Text::kReportAfterAddress,
     " \x82\xC5\x94\xAD\x90\xB6\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81\x42"},
};

// Drops the keys and keeps the texts, indexed by Text value. A new Text therefore needs its row at
// the same position, or the build stops at one of the two checks.
constexpr std::array<std::string_view, kTextCount> ShiftJisTexts() {
  static_assert(std::size(kTextRows) == kTextCount, "one row per text");
  std::array<std::string_view, kTextCount> texts{};
  for (std::size_t i = 0; i < kTextCount; ++i) {
    // A row out of its place fails the build: a constant cannot throw.
    if (static_cast<std::size_t>(kTextRows[i].text) != i) throw "text table out of order";
    texts[i] = kTextRows[i].shift_jis;
  }
  return texts;
}

// Made at compile time: the fault handler may read it at any moment.
constinit const TextForm kShiftJisForm(ShiftJisTexts());

// Holds the bytes themselves rather than a Text, so these messages exist in Shift_JIS only and
// never pass through a TextForm.
struct IoMessage {
  std::int32_t result_code;
  std::string_view shift_jis;
};

// The I/O message table, searched from the first row down.
constexpr IoMessage kIoMessages[] = {
    // ファイルが見つかりません
    {platform::kFileNotFound,
     "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9"
     "\x82\xF1"},
    // 不正なファイル名です
    {platform::kInvalidFileName,
     "\x95\x73\x90\xB3\x82\xC8\x83\x74\x83\x40\x83\x43\x83\x8B\x96\xBC\x82\xC5\x82\xB7"},
    // オープンしたファイルが多すぎます
    {platform::kTooManyOpenFiles,
     "\x83\x49\x81\x5B\x83\x76\x83\x93\x82\xB5\x82\xBD\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xAA"
     "\x91\xBD\x82\xB7\x82\xAC\x82\xDC\x82\xB7"},
    // ファイルへのアクセスが拒否されました
    {platform::kAccessDenied,
     "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xD6\x82\xCC\x83\x41\x83\x4E\x83\x5A\x83\x58\x82\xAA"
     "\x8B\x91\x94\xDB\x82\xB3\x82\xEA\x82\xDC\x82\xB5\x82\xBD"},
    // ファイルの末尾以降を読み込みました
    {platform::kReadPastEnd,
     "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xCC\x96\x96\x94\xF6\x88\xC8\x8D\x7E\x82\xF0\x93\xC7"
     "\x82\xDD\x8D\x9E\x82\xDD\x82\xDC\x82\xB5\x82\xBD"},
    // ディスクがいっぱいです
    {platform::kDiskFull,
     "\x83\x66\x83\x42\x83\x58\x83\x4E\x82\xAA\x82\xA2\x82\xC1\x82\xCF\x82\xA2\x82\xC5\x82\xB7"},
    // 入力値が数値ではありません
    {platform::kInvalidNumber,
     "\x93\xFC\x97\xCD\x92\x6C\x82\xAA\x90\x94\x92\x6C\x82\xC5\x82\xCD\x82\xA0\x82\xE8\x82\xDC"
     "\x82\xB9\x82\xF1"},
};

// The message of every other code: "I/O エラー (", the code in decimal, ")".
constexpr std::string_view kInOutFallbackHead = "I/O \x83\x47\x83\x89\x81\x5B (";
constexpr std::string_view kInOutFallbackTail = ")";

// The message is kept as a Text, not as bytes, so that one row serves both the Shift_JIS form and
// a converted one.
struct ProcessorExceptionRow {
  std::uint32_t status_code;  // the Windows status code the fault is known by
  std::string_view class_name;
  Text message;
};

// Takes the class name from the error type itself, so a row cannot spell it differently from the
// class. Several status codes may share one class, as the three EInvalidOp rows do.
template <class Error>
constexpr ProcessorExceptionRow Row(std::uint32_t status_code, Text message) {
  return {status_code, Error::kName, message};
}

// The processor exception table. The access violation composes its message
// from the fault, and a status code with no row takes the fallback.
constexpr ProcessorExceptionRow kProcessorExceptions[] = {
    Row<EDivByZero>(platform::kStatusIntegerDivideByZero, Text::kDivByZero),
    Row<ERangeError>(platform::kStatusArrayBoundsExceeded, Text::kRangeError),
    Row<EIntOverflow>(platform::kStatusIntegerOverflow, Text::kIntOverflow),
    Row<EInvalidOp>(platform::kStatusFloatInvalidOperation, Text::kInvalidOp),
    Row<EInvalidOp>(platform::kStatusFloatInexactResult, Text::kInvalidOp),
    Row<EInvalidOp>(platform::kStatusFloatStackCheck, Text::kInvalidOp),
    Row<EZeroDivide>(platform::kStatusFloatDivideByZero, Text::kZeroDivide),
    Row<EOverflow>(platform::kStatusFloatOverflow, Text::kOverflow),
    Row<EUnderflow>(platform::kStatusFloatUnderflow, Text::kUnderflow),
    Row<EUnderflow>(platform::kStatusFloatDenormalOperand, Text::kUnderflow),
    Row<EPrivilege>(platform::kStatusPrivilegedInstruction, Text::kPrivilege),
    Row<EControlC>(platform::kStatusControlCExit, Text::kControlC),
    Row<EStackOverflow>(platform::kStatusStackOverflow, Text::kStackOverflow),
};

// Returns null for a status code without a row, the access violation included;
// MapProcessorException handles that one before it searches here.
const ProcessorExceptionRow* FindProcessorException(std::uint32_t status_code) {
  for (const ProcessorExceptionRow& row : kProcessorExceptions) {
    if (row.status_code == status_code) return &row;
  }
  return nullptr;
}

// An empty module name drops the whole module part, so the sentence starts directly with the
// address. The module name goes in as given, without conversion: the caller supplies it in the
// encoding that suits the form.
void AppendAccessViolationMessage(BoundedText& out, const platform::ProcessorFault& fault,
                                  std::string_view module_name, const TextForm& form) {
  if (!module_name.empty()) {
    out.Append(form[Text::kViolationModuleHead]);
    out.Append(module_name);
    out.Append(form[Text::kViolationAfterModule]);
  }
  out.Append(form[Text::kViolationAddress]);
  out.AppendAddress(reinterpret_cast<std::uintptr_t>(fault.code_address));
  out.Append(form[Text::kViolationAt]);
  out.Append(form[Text::kViolationAddress]);
  out.AppendAddress(reinterpret_cast<std::uintptr_t>(fault.accessed));
  out.Append(form[Text::kViolationTowards]);
  out.Append(form[fault.is_write ? Text::kWriteAccess : Text::kReadAccess]);
  out.Append(form[Text::kViolationTail]);
}

// Codes without a row get the number instead: 103, output not open, ends as the fallback head,
// "103" and the closing bracket.
void AppendInOutMessage(BoundedText& out, std::int32_t result_code) {
  for (const IoMessage& row : kIoMessages) {
    if (row.result_code == result_code) return out.Append(row.shift_jis);
  }
  out.Append(kInOutFallbackHead);
  out.AppendDecimal(result_code);
  out.Append(kInOutFallbackTail);
}

std::string ShiftJis(Text text) { return std::string(TextForm::ShiftJis()[text]); }

}  // namespace

// Bytes beyond the capacity are dropped without notice, and size_ never exceeds capacity_, so the
// subtraction for the room cannot wrap. The limit counts bytes, not characters. With 10 bytes
// free, a text of 14 leaves its first 10 and every later append adds nothing.
void BoundedText::Append(std::string_view bytes) {
  const std::size_t room = capacity_ - size_;
  const std::size_t count = bytes.size() < room ? bytes.size() : room;
  std::memcpy(data_ + size_, bytes.data(), count);
  size_ += count;
}

// Digits are laid down from the end of the array backwards, lowest first, so no reversal is
// needed. The do loop runs at least once, which makes zero come out as "0". For 0x1A with
// min_digits 4 it stores A, then 1, and the padding adds two zeros: "001A".
void BoundedText::AppendHex(std::uint64_t value, int min_digits) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  char digits[16];
  int count = 0;
  do {
    digits[sizeof digits - 1 - count++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  // The second bound stops the padding at the 16 places of the array, however large min_digits is;
  // a 64-bit value itself needs no more than 16.
  for (; count < min_digits && count < static_cast<int>(sizeof digits); ++count) {
    digits[sizeof digits - 1 - count] = '0';
  }
  Append({digits + sizeof digits - count, static_cast<std::size_t>(count)});
}

void BoundedText::AppendDecimal(std::int32_t value) {
  // Ten digits for the largest magnitude, 2147483648, and one place for the sign.
  char digits[11];
  int count = 0;
  // The magnitude in unsigned arithmetic, so that -2147483648 needs no care.
  std::uint32_t magnitude =
      value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  do {
    digits[sizeof digits - 1 - count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  // The sign comes last because the array fills from right to left; it lands just before the
  // leading digit.
  if (value < 0) digits[sizeof digits - 1 - count++] = '-';
  Append({digits + sizeof digits - count, static_cast<std::size_t>(count)});
}

const TextForm& TextForm::ShiftJis() { return kShiftJisForm; }

// Converts every text once, ahead of use, and packs the results end to end in storage_; texts_
// only points into that storage. It stops at the first text that fails to convert or does not fit,
// leaving ready_ false even if an earlier call had succeeded.
bool TextForm::Prepare(TextConverter convert) {
  // Cleared before the first byte of storage_ changes, and set again only once all the texts are
  // in place, so a half-filled table is never marked ready.
  ready_ = false;
  std::size_t used = 0;
  for (std::size_t i = 0; i < kTextCount; ++i) {
    std::string converted;
    const std::string_view original = kShiftJisForm[static_cast<Text>(i)];
    // used never exceeds the storage size, because each text is measured against the remainder
    // before it is copied; the unsigned subtraction therefore cannot wrap.
    if (!convert(original, converted) || converted.size() > storage_.size() - used) return false;
    std::memcpy(storage_.data() + used, converted.data(), converted.size());
    texts_[i] = std::string_view(storage_.data() + used, converted.size());
    used += converted.size();
  }
  ready_ = true;
  return true;
}

// Appends to message without clearing it, so the caller passes an empty one to get the message
// alone. The returned name is a class constant, not a part of message. The access violation is
// tested first because its text depends on the addresses in the fault; other codes take a fixed
// text, or the fallback with the code in hexadecimal.
std::string_view MapProcessorException(const platform::ProcessorFault& fault,
                                       std::string_view module_name, const TextForm& form,
                                       BoundedText& message) {
  if (fault.status_code == kStatusAccessViolation) {
    AppendAccessViolationMessage(message, fault, module_name, form);
    return EAccessViolation::kName;
  }
  if (const ProcessorExceptionRow* row = FindProcessorException(fault.status_code)) {
    message.Append(form[row->message]);
    return row->class_name;
  }
  message.Append(form[Text::kExternalFallbackHead]);
  // A minimum of one digit means no padding: status 0x1234 is written as "1234".
  message.AppendHex(fault.status_code, 1);
  return EExternalException::kName;
}

EOutOfMemory MakeOutOfMemoryError() { return EOutOfMemory(ShiftJis(Text::kOutOfMemory)); }

EInOutError BuildInOutError(std::int32_t result_code) {
  // Large enough for every case: the longest table message takes 36 bytes, and the fallback at
  // most 24, made up of 12 for the head, 11 for the number and 1 for the tail.
  char buffer[64];
  BoundedText message(buffer, sizeof buffer);
  AppendInOutMessage(message, result_code);
  return EInOutError(std::string(message.View()), result_code);
}

// Gives an overflow found by arithmetic in software the same status code and text as one reported
// by the processor. Both addresses in the fault are null; RaiseOverflow sets the error address on
// the object before throwing it.
EOverflow MakeOverflowError() {
  return EOverflow(
      ShiftJis(Text::kOverflow),
      platform::ProcessorFault{platform::kStatusFloatOverflow, nullptr, false, nullptr});
}

}  // namespace powersum
