// The texts --help and --version print, and the name of the program as
// its package carries it, which --version's first line gives. Messages
// name the program by its file name instead (platform::ProgramFileName),
// as the error report names it.
#pragma once

#include <string>
#include <string_view>

namespace powersum {

inline constexpr std::string_view kProgramName = "powersum";

// Each line ending in `line_end`.
std::string HelpText(std::string_view line_end);
std::string VersionText(std::string_view line_end);

}  // namespace powersum
