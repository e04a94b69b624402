// Process-level services of the operating system: the program's own file
// name, where code lies in the loaded image, and standard error as the last
// way out of a report. How the run ends is platform/ending.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace powersum::platform {

// The running program's file name, without its directory, as bytes. Fixed
// at the first call (start-up makes it), so that the fault path can use it.
// With UTF-8 output selected, as UTF-8 spells it: the bytes as they are
// where they are valid UTF-8, every other byte escaped as \xhh.
std::string_view ProgramFileName();

// The name the access-violation message gives a module: its file name (as
// ProgramFileName or LocateInImage give it) cut after the last colon as
// well, so that a drive-relative path such as "C:prog.exe" names "prog.exe".
// A colon or backslash that is the second byte of a double-byte character
// cuts nothing.
std::string_view MessageModuleName(std::string_view file_name);

// Where an address lies: the loaded image (the program or a shared library)
// that holds it, by file name without directory, and the offset from that
// image's start.
struct ImageLocation {
  std::string_view file_name;  // valid to the end of the run
  std::uintptr_t offset = 0;
};

// The image holding `address`; nothing when no loaded image holds it. The
// program's own image is named like ProgramFileName(). Once the fault
// handler is installed, it takes no lock and allocates nothing.
std::optional<ImageLocation> LocateInImage(const void* address);

// Prepares the process before the first byte is read or written (for
// example: the conversion for a terminal on standard output or standard
// error is set up).
void PrepareProcess();

enum class StandardStream { kOutput, kError };

// Where a text's bytes come from, which decides how a terminal shows them.
enum class TextOrigin {
  kProgram,     // the program's own Shift_JIS texts: converted for a terminal
  kFileSystem,  // file names: shown as the file system spells them
};

// The bytes that show the program's Shift_JIS `text` on `stream`: when the
// stream is a terminal of another character set (as PrepareProcess found
// it), `text` converted to that set (for a Windows console UTF-8, which the
// fault path decodes for the console's wide call); otherwise `text`
// unchanged. Writes
// only whole characters, at most `capacity` bytes, into `out` and returns
// their count. Converting takes the system's converter: use it while the
// program starts, to prepare texts, never from a fault handler.
std::size_t TerminalForm(StandardStream stream, std::string_view text, char* out,
                         std::size_t capacity);

// Writes `bytes` to standard error, best effort: the last way out for a
// report that standard output could not take. Errors are ignored. On a
// terminal the program's texts are converted like standard output's.
void WriteStandardError(std::string_view bytes, TextOrigin origin = TextOrigin::kProgram);

// Before the program's Shift_JIS texts reach standard error as they are,
// because memory ran out before their form for it was made: a terminal
// there is first told so in one English line (its character set is not
// known then either). Makes only system calls.
void NoteStandardErrorUnconverted();

// The same with only the calls a fault handler may make, and bounded: a
// standard error that takes nothing for a second is given up. False when
// not every byte went out.
bool WriteStandardErrorFromFault(std::string_view bytes);

}  // namespace powersum::platform
