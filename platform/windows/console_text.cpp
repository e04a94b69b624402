/*
 * Every write here ends in one WriteConsoleW call; the two fault-path writers fill a fixed stack
 * buffer, send it piece by piece and stop at the first error, leaving the rest unwritten.
 */
#include "platform/windows/console_text.h"

#include "platform/result_codes.h"
#include "platform/shift_jis.h"
#include "platform/utf16_of_utf8.h"

namespace powersum::platform {
namespace {

// Room on the fault handler's stack for one piece.
constexpr std::size_t kPieceUnits = 256;

}  // namespace

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != FALSE;
}

int WriteConsoleText(HANDLE console, std::wstring_view text) {
  DWORD written = 0;
  if (WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
    return 0;
  }
  // A failure that the system leaves without a code must still fail.
  const DWORD error = GetLastError();
  return error != ERROR_SUCCESS ? static_cast<int>(error) : kWriteFault;
}

int WriteConsoleUtf8FromFault(HANDLE console, std::string_view utf8) {
  wchar_t piece[kPieceUnits];
  while (!utf8.empty()) {
    // A character takes at most two units, so each pass consumes at least one byte and the loop
    // ends; a pair that would straddle the buffer's end waits for the next piece.
    const Utf16Piece decoded = Utf16OfUtf8(utf8, piece, kPieceUnits);
    if (const int error = WriteConsoleText(console, {piece, decoded.written}); error != 0) {
      return error;
    }
    utf8.remove_prefix(decoded.used);
  }
  return 0;
}

int WriteConsoleMarkedFromFault(HANDLE console, const std::uint8_t* bytes, std::size_t size) {
  wchar_t piece[kPieceUnits];
  std::size_t count = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const bool ascii = bytes[i] < 0x80;
    piece[count++] = ascii ? static_cast<wchar_t>(bytes[i]) : L'?';
    // Skips the second byte, so 41 82 A0 42 shows as "A?B"; a lead byte at the very end just ends
    // the loop.
    if (!ascii && IsShiftJisLeadByte(bytes[i])) ++i;
    if (count == kPieceUnits) {
      if (const int error = WriteConsoleText(console, {piece, count}); error != 0) return error;
      count = 0;
    }
  }
  return count == 0 ? 0 : WriteConsoleText(console, {piece, count});
}

}  // namespace powersum::platform
