/*
 * Builds the complete texts for the help and version options as strings and leaves the printing to
 * the caller. Both functions work from a table of lines without terminators and add the caller's
 * line end after each one, the last included, so one table serves any line-end convention. The
 * help joins a common table to a shorter one picked at compile time for the target system. No
 * state is kept between calls.
 */
#include "frame/help_texts.h"

#include <span>

#ifndef POWERSUM_VERSION
#error "POWERSUM_VERSION comes from the project's version (CMakeLists.txt)"
#endif
#ifndef POWERSUM_COPYRIGHT
#error "POWERSUM_COPYRIGHT comes from LICENSE's copyright line (cmake/license.cmake)"
#endif

namespace powersum {
namespace {

// The help's last lines, which speak of the system the program runs
// on: how Ctrl+C ends it, and where to read more.
#ifdef _WIN32
// Windows ends a console program on Ctrl+C with the system's own exit code
// (the program installs no handler of its own), and the ZIP holds the
// README.txt.
constexpr std::string_view kSystemHelpLines[] = {
    "  0xC000013A  interrupted (Ctrl+C): Windows' STATUS_CONTROL_C_EXIT,",
    "       which cmd shows as %ERRORLEVEL% -1073741510",
    "",
    "See README.txt for more.",
};
#else
// The first line continues the exit status list that HelpText's own table leaves open, so its
// columns must match that table's. 130 is the shell convention of 128 plus the signal number, here
// SIGINT's 2.
constexpr std::string_view kSystemHelpLines[] = {
    "  130  interrupted (Ctrl+C)",
    "",
    "See man powersum for more.",
};
#endif

// Takes a span so that tables of different lengths share one loop. It appends to what `text`
// already holds, which lets HelpText chain two calls.
void AppendLines(std::string& text, std::span<const std::string_view> lines,
                 std::string_view line_end) {
  for (const std::string_view line : lines) {
    text += line;
    text += line_end;
  }
}

}  // namespace

std::string HelpText(std::string_view line_end) {
  // Description only: nothing here enforces the limits and defaults it states, so a change to
  // those rules must be repeated in these lines.
  static constexpr std::string_view kLines[] = {
      "Usage: powersum [OPTION]... [M N]...",
      "Sums of powers: the sum of k^M for k = 1 ... N in double precision.",
      "",
      "With no numbers, asks for M and N in a dialogue (Japanese texts) until an",
      "exponent below 1 or the end of the input. With numbers, prints the sum of",
      "each pair M N on a line of its own, the number alone, and asks nothing.",
      "",
      "Options:",
      "  -h, --help          show this help and exit",
      "  -V, --version       show the version and the licence and exit",
      "  --encoding=ENC      the dialogue's texts and reports in ENC on every",
      "                      stream: shift_jis (the default) or utf-8, any case;",
      "                      --encoding ENC works as well",
      "  --                  ends the options: every later argument is a number",
      "",
      "A number is read as the dialogue reads a typed line: decimal with an",
      "optional sign, or hexadecimal after $, x, X, 0x or 0X (32 bits, $FFFFFFFF",
      "is -1), at most 32 characters, from -2147483648 to 2147483647. An argument",
      "that begins with '-' and a digit is a number. M must be 1 or more.",
      "",
      "Exit status:",
      "  0    success",
      "  1    a sum too large for a double, input that is not an integer in the",
      "       dialogue, or a failed read or write",
      "  2    a usage error: an unknown option, an argument that is not an",
      "       integer, is out of range or is too long, an exponent below 1, an",
      "       exponent without its N",
  };
  std::string text;
  AppendLines(text, kLines, line_end);
  // Must come second, because kLines stops inside the exit status list.
  AppendLines(text, kSystemHelpLines, line_end);
  return text;
}

std::string VersionText(std::string_view line_end) {
  const std::string lines[] = {
      std::string(kProgramName) + " " + POWERSUM_VERSION,
      "Copyright (C) " POWERSUM_COPYRIGHT,
      "License MIT: <https://opensource.org/licenses/MIT>",
      "This is free software: you are free to change and redistribute it.",
      "There is NO WARRANTY, to the extent permitted by law.",
  };
  std::string text;
  // The view is copied into a string because operator+ here needs one.
  for (const std::string& line : lines) text += line + std::string(line_end);
  return text;
}

}  // namespace powersum
