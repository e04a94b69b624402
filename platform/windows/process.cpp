// The process as Windows shows it: the program's file, which loaded module
// holds an address, standard error as a last resort, and the end.
#include "platform/process.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/module_name.h"

namespace powersum::platform {
namespace {

// The system's longest path, for modules loaded from long paths.
constexpr std::size_t kLongestPath = 32768;

// The full path of a loaded module in the ANSI code page; nothing when the
// system knows no module by that handle.
std::optional<std::string> ModulePath(HMODULE module) {
  std::string path(MAX_PATH, '\0');
  while (true) {
    const DWORD length = GetModuleFileNameA(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::nullopt;
    // A path that filled the whole buffer may have been cut short.
    if (length < path.size() || path.size() >= kLongestPath) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// The paths come in the ANSI code page; its own lead bytes decide which
// 0x5C bytes are second halves of double-byte characters.
bool IsAnsiLeadByte(unsigned char byte) { return IsDBCSLeadByte(byte) != FALSE; }

std::string FileNameOf(std::string_view path) {
  return std::string(ModuleFileName(path, kBackslash, &IsAnsiLeadByte));
}

}  // namespace

std::string ProgramFileName() {
  const std::optional<std::string> path = ModulePath(nullptr);
  return path ? FileNameOf(*path) : std::string();
}

std::string MessageModuleName(std::string_view file_name) {
  return std::string(ModuleFileName(file_name, kBackslashOrColon, &IsAnsiLeadByte));
}

std::optional<ImageLocation> LocateInImage(const void* address) {
  if (address == nullptr) return std::nullopt;
  // The region holding the address tells where its allocation starts; for
  // code that is the start of the module's loaded image.
  MEMORY_BASIC_INFORMATION region{};
  if (VirtualQuery(address, &region, sizeof region) == 0) return std::nullopt;
  if (region.State != MEM_COMMIT || region.AllocationBase == nullptr) return std::nullopt;
  const std::optional<std::string> path = ModulePath(static_cast<HMODULE>(region.AllocationBase));
  if (!path) return std::nullopt;  // memory in use, but no module of its own
  ImageLocation location;
  location.file_name = FileNameOf(*path);
  location.offset = reinterpret_cast<std::uintptr_t>(address) -
                    reinterpret_cast<std::uintptr_t>(region.AllocationBase);
  return location;
}

void PrepareProcess() {
  // Nothing to prepare: Windows reports a pipe whose reader has gone as a
  // failed write, and the standard handles come ready to use.
}

// The Windows console shows the bytes in its own code page (932 on a
// Japanese system): nothing is converted.
std::size_t TerminalForm(StandardStream, std::string_view text, char* out, std::size_t capacity) {
  const std::size_t size = text.size() < capacity ? text.size() : capacity;
  text.copy(out, size);
  return size;
}

void WriteStandardError(std::string_view bytes, TextOrigin) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == INVALID_HANDLE_VALUE || error == nullptr) return;
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(bytes.size() < 0x10000 ? bytes.size() : 0x10000);
    DWORD written = 0;
    if (!WriteFile(error, bytes.data(), chunk, &written, nullptr)) return;
    bytes.remove_prefix(chunk);
  }
}

void ExitProcess(std::uint32_t status) { ::ExitProcess(status); }

}  // namespace powersum::platform
