// The program's file name: the kernel's record of the program file, kept in
// the file system's bytes and as UTF-8 output spells it.
#include "platform/linux/program_name.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "platform/linux/images.h"
#include "platform/output_encoding.h"
#include "platform/process.h"
#include "platform/utf8.h"

namespace powersum::platform {
namespace {

std::array<char, kFileNameLimit> program_name{};
std::size_t program_name_size = 0;
// The name as UTF-8 output spells it: room for every byte escaped.
std::array<char, kFileNameLimit * kByteEscapeSize> program_name_utf8{};
std::size_t program_name_utf8_size = 0;

// `name` as UTF-8 output writes it: valid UTF-8 as it is, every byte that
// is not part of a valid character escaped, so that the output stays
// UTF-8 and still tells the byte.
std::size_t SpellAsUtf8(std::string_view name,
                        std::array<char, kFileNameLimit * kByteEscapeSize>& into) {
  std::size_t size = 0;
  while (!name.empty()) {
    const std::size_t length = DecodeUtf8Character(name).size;
    if (length > 0) {
      std::memcpy(into.data() + size, name.data(), length);
      size += length;
      name.remove_prefix(length);
      continue;
    }
    SpellByteEscape(static_cast<unsigned char>(name.front()), into.data() + size);
    size += kByteEscapeSize;
    name.remove_prefix(1);
  }
  return size;
}

}  // namespace

// The separator can never be the second byte of a Shift_JIS character
// (those start at 0x40), so a plain byte search is right for any file name.
std::string_view AfterLastSlash(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::size_t CopyFileName(std::string_view name, std::array<char, kFileNameLimit>& into) {
  const std::size_t size = std::min(name.size(), into.size());
  std::memcpy(into.data(), name.data(), size);
  return size;
}

void RecordProgramName() {
  // The kernel's own record of the program file; argv[0] can be anything.
  // Static: this runs first of all, when the stack may be very small (a
  // stack limit of a few KiB), and once.
  static char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  const std::string_view name =
      length > 0 && static_cast<std::size_t>(length) < sizeof path
          ? AfterLastSlash(std::string_view(path, static_cast<std::size_t>(length)))
          : AfterLastSlash(program_invocation_name);
  program_name_size = CopyFileName(name, program_name);
  program_name_utf8_size =
      SpellAsUtf8(std::string_view(program_name.data(), program_name_size), program_name_utf8);
}

std::string_view ProgramFileSystemName() { return {program_name.data(), program_name_size}; }

std::string_view ProgramFileName() {
  PrepareImages();
  // The Shift_JIS output has always carried the file system's bytes.
  if (SelectedOutputEncoding() == OutputEncoding::kUtf8) {
    return {program_name_utf8.data(), program_name_utf8_size};
  }
  return {program_name.data(), program_name_size};
}

}  // namespace powersum::platform
