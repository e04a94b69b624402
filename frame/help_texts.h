// The texts --help and --version print, and the program's name they and
// the plain-text modes' messages begin with.
#pragma once

#include <string>
#include <string_view>

namespace powersum {

inline constexpr std::string_view kProgramName = "powersum";

// Each line ending in `line_end`.
std::string HelpText(std::string_view line_end);
std::string VersionText(std::string_view line_end);

}  // namespace powersum
