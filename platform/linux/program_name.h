// The program's file name as the kernel records it, shared by the image
// table (which names the program's own image by it) and ProgramFileName.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace powersum::platform {

// The longest file name kept; the report cuts module names far shorter.
inline constexpr std::size_t kFileNameLimit = 256;

// The part of a path after its last '/'.
std::string_view AfterLastSlash(std::string_view path);

// Copies as much of `name` as `into` holds; returns the bytes copied.
std::size_t CopyFileName(std::string_view name, std::array<char, kFileNameLimit>& into);

// Records the program's file name, in the file system's bytes and as UTF-8
// output spells it. Called once, by PrepareImages.
void RecordProgramName();

// The program's file name as the file system spells it (RecordProgramName's).
std::string_view ProgramFileSystemName();

}  // namespace powersum::platform
