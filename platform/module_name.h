// The file name of a loaded module, cut from the full path the system gives
// in its ANSI code page.
//
// On a double-byte code page such as Shift_JIS the second byte of a
// character can be 0x5C (the backslash) or 0x3A (the colon): 表 is 95 5C.
// Such a byte is part of the character and splits nothing, so the path has
// to be walked from its start, character by character.
#pragma once

#include <string_view>

#include "platform/shift_jis.h"

namespace powersum::platform {

// Whether a byte begins a double-byte character in the code page at hand.
using LeadBytePredicate = bool (*)(unsigned char byte);

// The separators after which the file name begins: the report names a
// module after its last backslash; the access-violation message also
// splits at a colon (MessageModuleName in process.h).
inline constexpr std::string_view kBackslash = "\\";
inline constexpr std::string_view kBackslashOrColon = "\\:";

// The bytes of `path` after its last separator that is a character of its
// own; the whole path when there is none.
std::string_view ModuleFileName(std::string_view path, std::string_view separators,
                                LeadBytePredicate is_lead_byte);

}  // namespace powersum::platform
