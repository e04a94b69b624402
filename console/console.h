// The console: the program's only channel to its user.
//
// The dialogue talks in statements. An input statement is ReadInteger,
// SkipLine, CheckResult; an output statement is one or more writes, then
// EndOutputStatement, then CheckResult. No step fails on the spot: a failing
// step records a result code and the statement runs on; CheckResult raises
// the code recorded last as an EInOutError.
//
// Both streams go through 128-byte buffers, open on first use and are never
// closed. Standard output on a character device is written out at the end of
// every output statement; on a file or pipe it waits for a full block or the
// end of the run.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/standard_io.h"

namespace powersum {

// Binds both streams, unopened, to `io` and forgets any previous state
// (buffers, end of input, pending code); the `io` of an earlier binding is
// no longer used. The start-up binds the process's standard handles; tests
// bind a fake.
//
// There is no default: until a binding the console has no standard handles
// at all (platform::NoStandardIo), so a read finds no input (104) and a
// write no output (103), as when the system gives none.
void BindConsole(platform::StandardIo& io);

std::int32_t ReadInteger();
void SkipLine();

void WriteText(std::string_view bytes);
// Appends bytes that come from the file system (a file name): a file or
// pipe gets them like any text; a terminal shows them as the file system
// spells them instead of as Shift_JIS.
void WriteFileSystemText(std::string_view bytes);
void WriteInteger(std::int32_t value, int width = 0);
void WriteReal(double value);
void WriteLineEnd();
void EndOutputStatement();

// Raises EInOutError if a result code is pending (and clears it). Its error
// address is the code address just behind the call.
void CheckResult();

// The pending result code, 0 when none; for the error path and tests.
std::int32_t PendingResult();

// Writes out what is left in the output buffer. A terminal whose last line
// is left unfinished then gets a line end. Returns 0, or the system's error
// number when the write-out failed; nothing is recorded, the end of the run
// reports it.
std::int32_t CloseConsole();

// Writes out what the output buffer holds now, on any kind of standard
// output; returns 0 or the system's error number, recording nothing. The
// fatal report uses it to learn whether its bytes really left the program.
std::int32_t FlushConsole();

// Stops reading standard input for the rest of the run.
void CloseInput();

// Forgets a pending code that no check will raise: that of a statement an
// error or fault cut short, before the report's own statement begins.
void DiscardPendingResult();

// --- For the fault handler. These allocate nothing, take no lock and make
// only calls a signal handler may make. Standard output counts as unable
// to take bytes when it is not bound or not open yet: opening it is no
// business of a fault handler.

// Whether standard output is open, and whether it shows text converted to
// a terminal's character set.
bool OutputOpenForFault();
bool OutputConvertsText();
// Writes out what the output buffer holds (characters a terminal would be
// shown converted become replacement marks), and writes `bytes`, already
// in the form the stream shows, unchanged. 0, or the system's error number
// (-1 when standard output is not open).
int WriteOutFromFault();
int WriteShownFromFault(std::string_view bytes);

// For the handler of a terminating signal: writes out what finished output
// statements have put in the buffer, never a part of the statement under
// way. 0, or the system's error number (-1 when standard output is not
// open).
int WriteOutFinishedFromSignal();

}  // namespace powersum
