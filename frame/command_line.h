// The command line: options, and sums asked for as arguments.
//
// With no argument the program runs its dialogue, every byte as ever. An
// argument that begins with a minus sign and a digit ("-1") is a number;
// any other argument that begins with "-" is an option, until "--", behind
// which every argument is a number. Numbers come in pairs, exponent m and
// upper limit n: each pair's sum is printed on a line of its own, and no
// dialogue runs.
//
// The folder's interface for the program's entry and the tests: the parse
// (command_line.cpp), the entry (english_modes.cpp) and the texts of --help
// and --version (help_texts.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/help_texts.h"
#include "platform/output_encoding.h"

namespace powersum {

struct SumRequest {
  std::int32_t m = 0;
  std::int32_t n = 0;
};

struct Command {
  enum class Kind {
    kDialogue,    // no numbers: the dialogue
    kSums,        // the sums of `sums`, one line each
    kHelp,        // the usage text
    kVersion,     // name, version and licence
    kUsageError,  // `error` on standard error, exit status kExitUsageError
  };
  Kind kind = Kind::kDialogue;
  platform::OutputEncoding encoding = platform::OutputEncoding::kShiftJis;
  std::vector<SumRequest> sums;
  // What is wrong, one line of printable ASCII, without the program's name,
  // the line that points to --help, or a line end.
  std::string error;
};

// What an argument says as a number. Its token is collected and read as a
// typed line's is (blanks around it skipped, the dialogue's syntax), but an
// argument never stands for another number than the one written: a token
// longer than a typed line's, or anything behind the token, gives none.
struct ArgumentNumber {
  enum class Kind {
    kInteger,     // `value` is the number
    kOutOfRange,  // an integer beyond the 32-bit range
    kTooLong,     // a number's characters, more than kMaxTokenLength of them
    kNoInteger,   // anything else
  };
  Kind kind = Kind::kNoInteger;
  std::int32_t value = 0;
};
ArgumentNumber ReadArgumentNumber(std::string_view argument);

// What the arguments (after the program's name) ask for. Pure. The first
// of --help, --version or an error, in argument order, decides; a number
// or pair that is no valid sum is an error even when the options are fine.
Command ParseCommandLine(std::span<const std::string_view> arguments);

// The encoding the dialogue is to be written in, as far as the arguments
// (after the program's name) ask for one: the value of the last
// --encoding before "--" that names an encoding, else Shift_JIS. Read
// before anything else, and allocating nothing, so that a report made
// before ParseCommandLine has run (the heap's exhaustion) is in it
// already; for a dialogue ParseCommandLine gives the same.
platform::OutputEncoding AskedEncoding(std::span<char* const> arguments);

// The process entry: does what the command line asks, and ends the run
// (english_modes.cpp).
[[noreturn]] void RunCommandLine(int argc, char** argv);

}  // namespace powersum
