// Shows the program's Shift_JIS (CP932) bytes correctly on a terminal that
// speaks another character set, typically UTF-8.
//
// Only what reaches a terminal is converted; files and pipes get the bytes
// as they are. A double-byte character split across two writes is kept
// whole; a byte sequence the terminal's set cannot show becomes a visible
// replacement mark, never silence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace powersum::platform {

// `codeset` in capitals without '-' and '_', so that the spellings of one
// set compare equal ("utf-8" and "UTF8", "Shift_JIS" and "SHIFTJIS").
std::string NormalisedCodeset(std::string_view codeset);

// True when `codeset` (as nl_langinfo(CODESET) names it) is Shift_JIS or
// CP932, so that the bytes can go to the terminal unchanged.
bool IsShiftJisCodeset(std::string_view codeset);

// The locale name that decides the character set: the first of LC_ALL,
// LC_CTYPE and LANG that is set and not empty; empty when none is.
std::string_view CharacterLocaleName(const char* lc_all, const char* lc_ctype, const char* lang);

// The character set a terminal is taken to speak under the locale
// `locale_name`, given `loaded_codeset`, the set the system names for that
// locale, or null when the locale is not installed.
//   - The C or POSIX locale (also when nothing is set): UTF-8. Its ASCII
//     would show every Japanese character as "?", and today's terminals
//     speak UTF-8.
//   - An installed locale: its own set.
//   - A locale that is not installed: the set its name spells after the
//     dot (".UTF-8", ".utf8", ".eucJP", ".SJIS"); UTF-8 when it names none.
//   - A set of 16 or 32 bits a character (UTF-16, UTF-32, UCS-2, UCS-4),
//     whose ASCII holds NUL bytes no terminal shows: UTF-8, as with no
//     locale.
std::string TerminalCharset(std::string_view locale_name, const char* loaded_codeset);

// TerminalCharset for the user's locale, as the environment names it.
std::string UserTerminalCharset();

class TerminalText {
 public:
  // What a set the system cannot convert to is shown as.
  enum class Fallback {
    kAscii,  // ASCII, with everything else as "?", as a terminal best shows it
    kNone,   // nothing: not Ready(), as for output that must be in that set
  };
  // Converts from CP932 to `charset`. Ready() is false only when the system
  // cannot convert at all (with kNone: not to `charset`).
  explicit TerminalText(const std::string& charset, Fallback fallback = Fallback::kAscii);
  // A conversion with a state of its own through `shared`'s converter,
  // which must outlive it. Conversions never overlap (one thread writes),
  // and each starts from the converter's initial state.
  static std::unique_ptr<TerminalText> Sharing(const TerminalText& shared);
  ~TerminalText();
  TerminalText(const TerminalText&) = delete;
  TerminalText& operator=(const TerminalText&) = delete;

  bool Ready() const { return converter_ != nullptr; }
  // Not ready because the system had no memory for the converter.
  bool OutOfMemory() const { return out_of_memory_; }
  // Whether ASCII (the printable characters, tab, CR and LF) comes out
  // unchanged, as every terminal's character set must show it.
  bool KeepsAscii();

  // A stream's state between two pieces: the lead byte that ended the
  // last piece, held back to be joined to the next piece's first byte.
  struct HeldLead {
    bool held = false;
    std::uint8_t byte = 0;
  };

  // The text to show for `bytes`, the next piece of a stream: a lead byte
  // at the end is held back and joined to the next call's first byte.
  std::string Convert(const std::uint8_t* bytes, std::size_t size) {
    return ConvertPiece(held_, bytes, size);
  }
  // The same for a stream whose state is `held` rather than Convert's own.
  std::string ConvertPiece(HeldLead& held, const std::uint8_t* bytes, std::size_t size);
  // Convert's state now.
  HeldLead Held() const { return held_; }

  // The text to show for the whole text `text`, written into `out`; holds
  // nothing back and leaves the stream's state alone. Only whole characters
  // are written: what does not fit in `capacity` bytes is left out. Returns
  // the count written.
  std::size_t ConvertText(std::string_view text, char* out, std::size_t capacity);

 private:
  // Converts `input` into `out`, from its start; returns how far it got.
  // With `hold_last_lead`, a lead byte at the very end is left unconverted.
  std::size_t ConvertInto(std::string_view input, bool hold_last_lead, std::string& out);
  void AppendReplacement(std::string& out) const;

  TerminalText() = default;

  void* converter_ = nullptr;  // iconv_t
  bool owns_converter_ = true;
  bool utf8_ = false;
  bool out_of_memory_ = false;
  HeldLead held_;
};

// The conversion for the terminal on descriptor `fd`, in the user's locale;
// null when `fd` is no terminal, or one that speaks Shift_JIS itself. A set
// that does not keep ASCII as it is counts as no locale (UTF-8). Also null
// when the conversion cannot start, for lack of memory or of a converter;
// the terminal then gets the bytes unchanged, and
// NoteTerminalTextUnconverted says so first.
std::unique_ptr<TerminalText> TerminalTextFor(int fd);

// Why a terminal is shown the Shift_JIS bytes as they are.
enum class UnconvertedBecause { kNoMemory, kNoConverter };

// One English line, once in a run, before any of the program's text: the
// terminal on `fd` is shown the bytes unconverted, and why. On standard
// error where that is a terminal, else on `fd` itself. Makes only system
// calls; allocates nothing.
void NoteTerminalTextUnconverted(int fd, UnconvertedBecause reason);

}  // namespace powersum::platform
