#include "platform/linux/terminal_text.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "platform/linux/stack_room.h"
#include "platform/process.h"
#include "platform/shift_jis.h"
#include "platform/utf8.h"

namespace powersum::platform {

std::string NormalisedCodeset(std::string_view codeset) {
  std::string name;
  for (char c : codeset) {
    if (c == '-' || c == '_') continue;
    name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return name;
}

namespace {

iconv_t AsIconv(void* converter) { return static_cast<iconv_t>(converter); }

bool Opened(iconv_t converter) { return converter != reinterpret_cast<iconv_t>(-1); }

constexpr std::string_view kUtf8 = "UTF-8";

// U+FFFD REPLACEMENT CHARACTER where the terminal speaks UTF-8; a question
// mark elsewhere, since every character set has one.
constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";
constexpr std::string_view kAsciiReplacement = "?";

// The address space opening a converter takes, with room to spare: the C
// library maps the converter's module (glibc's CP932 module is some
// 100 KiB, mapped with its tables).
constexpr std::size_t kConverterRoom = 1u << 20;

}  // namespace

bool IsShiftJisCodeset(std::string_view codeset) {
  const std::string name = NormalisedCodeset(codeset);
  return name == "SHIFTJIS" || name == "SJIS" || name == "CP932" || name == "MS932" ||
         name == "WINDOWS31J" || name == "IBM943" || name == "CSSHIFTJIS";
}

std::string_view CharacterLocaleName(const char* lc_all, const char* lc_ctype, const char* lang) {
  for (const char* name : {lc_all, lc_ctype, lang}) {
    if (name != nullptr && name[0] != '\0') return name;
  }
  return {};
}

namespace {

// The sets of 16 or 32 bits a character, normalised as NormalisedCodeset
// gives them.
bool IsWideCodeset(std::string_view codeset) {
  const std::string name = NormalisedCodeset(codeset);
  for (const std::string_view wide : {"UTF16", "UTF32", "UCS2", "UCS4", "UNICODE"}) {
    if (name.compare(0, wide.size(), wide) == 0) return true;
  }
  return false;
}

std::string_view NamedCodeset(std::string_view locale_name, const char* loaded_codeset) {
  if (locale_name.empty() || locale_name == "C" || locale_name == "POSIX") return kUtf8;
  if (loaded_codeset != nullptr && loaded_codeset[0] != '\0') return loaded_codeset;
  // language[_territory][.codeset][@modifier]
  const std::size_t dot = locale_name.find('.');
  if (dot == std::string_view::npos) return kUtf8;
  std::string_view codeset = locale_name.substr(dot + 1);
  codeset = codeset.substr(0, codeset.find('@'));
  return codeset.empty() ? kUtf8 : codeset;
}

}  // namespace

std::string TerminalCharset(std::string_view locale_name, const char* loaded_codeset) {
  const std::string_view codeset = NamedCodeset(locale_name, loaded_codeset);
  return std::string(IsWideCodeset(codeset) ? kUtf8 : codeset);
}

TerminalText::TerminalText(const std::string& charset, Fallback fallback) {
  utf8_ = NormalisedCodeset(charset) == "UTF8";
  iconv_t converter = iconv_open(charset.c_str(), "CP932");
  // The C library says "no such conversion" also when it could not map the
  // converter's module for want of address space: then it is memory that
  // is missing, and ASCII would need the same module.
  out_of_memory_ = !Opened(converter) && (errno == ENOMEM || !AddressSpaceCanGive(kConverterRoom));
  if (!Opened(converter) && !out_of_memory_ && fallback == Fallback::kAscii) {
    converter = iconv_open("ASCII", "CP932");
  }
  if (Opened(converter)) converter_ = converter;
}

bool TerminalText::KeepsAscii() {
  std::string ascii = "\t\r\n";
  for (char c = 0x20; c < 0x7F; ++c) ascii += c;
  std::string shown;
  ConvertInto(ascii, false, shown);
  return shown == ascii;
}

std::unique_ptr<TerminalText> TerminalText::Sharing(const TerminalText& shared) {
  std::unique_ptr<TerminalText> text(new TerminalText());
  text->converter_ = shared.converter_;
  text->owns_converter_ = false;
  text->utf8_ = shared.utf8_;
  return text;
}

TerminalText::~TerminalText() {
  if (converter_ && owns_converter_) iconv_close(AsIconv(converter_));
}

void TerminalText::AppendReplacement(std::string& out) const {
  out += utf8_ ? kUtf8Replacement : kAsciiReplacement;
}

std::size_t TerminalText::ConvertInto(std::string_view input, bool hold_last_lead,
                                      std::string& out) {
  std::size_t at = 0;
  char chunk[512];
  while (at < input.size()) {
    // iconv takes a non-const input pointer but only reads through it.
    char* in_pointer = const_cast<char*>(input.data()) + at;
    std::size_t in_left = input.size() - at;
    char* out_pointer = chunk;
    std::size_t out_left = sizeof chunk;
    const std::size_t result =
        iconv(AsIconv(converter_), &in_pointer, &in_left, &out_pointer, &out_left);
    out.append(chunk, static_cast<std::size_t>(out_pointer - chunk));
    at = input.size() - in_left;
    if (result != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    const auto byte = static_cast<unsigned char>(input[at]);
    if (hold_last_lead && errno == EINVAL && in_left == 1 && IsShiftJisLeadByte(byte)) break;
    // A character the terminal cannot show, or no CP932 character at all:
    // mark it and go on behind it. The byte after a lead byte belongs to
    // the mark only when it could be the character's second half; a blank
    // or a line end after a stray lead byte is still shown.
    AppendReplacement(out);
    const bool pair = IsShiftJisLeadByte(byte) && in_left >= 2 &&
                      IsShiftJisTrailByte(static_cast<unsigned char>(input[at + 1]));
    at += pair ? 2 : 1;
  }
  // A character set with shift states (ISO-2022-JP) goes back to its
  // initial state, so that every piece stands on its own.
  char* out_pointer = chunk;
  std::size_t out_left = sizeof chunk;
  iconv(AsIconv(converter_), nullptr, nullptr, &out_pointer, &out_left);
  out.append(chunk, static_cast<std::size_t>(out_pointer - chunk));
  return at;
}

std::string TerminalText::ConvertPiece(HeldLead& held, const std::uint8_t* bytes,
                                       std::size_t size) {
  std::string input;
  if (held.held) input += static_cast<char>(held.byte);
  input.append(reinterpret_cast<const char*>(bytes), size);
  held.held = false;

  std::string out;
  const std::size_t converted = ConvertInto(input, true, out);
  if (converted < input.size()) {
    // The character's second byte comes with the next piece.
    held.held = true;
    held.byte = static_cast<std::uint8_t>(input.back());
  }
  return out;
}

std::size_t TerminalText::ConvertText(std::string_view text, char* out, std::size_t capacity) {
  std::string shown;
  ConvertInto(text, false, shown);
  std::size_t size = shown.size() < capacity ? shown.size() : capacity;
  if (utf8_ && size < shown.size()) {
    while (size > 0 && IsUtf8Continuation(static_cast<unsigned char>(shown[size]))) --size;
  }
  shown.copy(out, size);
  return size;
}

std::string UserTerminalCharset() {
  // The user's locale is looked at without touching the process's own.
  const std::string_view name =
      CharacterLocaleName(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
  const locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (user == static_cast<locale_t>(0)) return TerminalCharset(name, nullptr);
  std::string charset = TerminalCharset(name, nl_langinfo_l(CODESET, user));
  freelocale(user);
  return charset;
}

std::unique_ptr<TerminalText> TerminalTextFor(int fd) {
  if (isatty(fd) != 1) return nullptr;
  try {
    const std::string charset = UserTerminalCharset();
    if (IsShiftJisCodeset(charset)) return nullptr;
    auto text = std::make_unique<TerminalText>(charset);
    // A set no terminal can show ASCII in (EBCDIC, or a wide set by another
    // name) is taken as no locale.
    if (text->Ready() && !text->KeepsAscii()) {
      text = std::make_unique<TerminalText>(std::string(kUtf8));
    }
    if (text->Ready()) return text;
    NoteTerminalTextUnconverted(
        fd, text->OutOfMemory() ? UnconvertedBecause::kNoMemory : UnconvertedBecause::kNoConverter);
    return nullptr;
  } catch (const std::bad_alloc&) {
    NoteTerminalTextUnconverted(fd, UnconvertedBecause::kNoMemory);
    return nullptr;
  }
}

namespace {

// Best effort: the note is for the user, and nothing waits for it.
void WriteNote(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written == 0 || errno != EINTR) {
      return;
    }
  }
}

}  // namespace

void NoteTerminalTextUnconverted(int fd, UnconvertedBecause reason) {
  static std::atomic<bool> noted{false};
  if (noted.exchange(true)) return;
  const std::string_view note =
      reason == UnconvertedBecause::kNoMemory
          ? ": note: not enough memory to convert the text for this terminal; it is shown as "
            "Shift_JIS bytes\n"
          : ": note: this system has no CP932 converter for this terminal's character set; "
            "the text is shown as Shift_JIS bytes\n";
  // On standard error where that is a terminal, else on the terminal the
  // note is about, so that it is seen where the bytes are.
  const int shown_on = isatty(STDERR_FILENO) == 1 ? STDERR_FILENO : fd;
  WriteNote(shown_on, ProgramFileName());
  WriteNote(shown_on, note);
}

}  // namespace powersum::platform
