#include "platform/linux/line_editor.h"

#ifdef POWERSUM_HAVE_LIBEDIT

#include <errno.h>
#include <histedit.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/linux/errno_codes.h"
#include "platform/linux/screen_rows.h"
#include "platform/linux/stack_room.h"
#include "platform/linux/terminal_guard.h"
#include "platform/linux/terminal_text.h"
#include "platform/linux/whole_write.h"
#include "platform/output_encoding.h"

namespace powersum::platform {
namespace {

// Lines kept for Up and Down; in memory only, for this run.
constexpr int kHistorySize = 500;

// The stack that starting the editor and reading its first line takes,
// with room to spare. Loading the terminal's terminfo entry keeps whole
// entries on the stack (ncurses reads one into a 32 KiB buffer and works
// on copies of it). Measured from the call of Start at an xterm (tmux) on
// x86-64 with Debian 12's libedit and ncurses: 107 KiB of room sufficed,
// 97 KiB ended in a stack overflow inside libtinfo. Two and a half times
// that leaves room for longer terminfo entries, other builds of the
// libraries and other processors; the default stack (8 MiB) is far above
// it. With less room the terminal is read as without an editor, which
// takes little stack.
constexpr std::size_t kEditingStackNeed = 256u << 10;

// The address space that starting the editor takes, with room to spare:
// the terminal's description (a compiled terminfo entry, at most 128 KiB,
// and ncurses' tables made from it) and libedit's buffers and maps. At an
// xterm on x86-64 (Debian 12) everything editing added, its locale
// included, came to less than 350 KiB. ncurses ends the process with a
// message of its own when it finds no memory while it reads the entry, so
// without this room editing does not start.
constexpr std::size_t kEditingRoom = 1u << 20;

// Keys that terminals send for Home, End and Delete beside the ones their
// terminfo entry names.
struct KeyBinding {
  const char* keys;
  const char* command;
};
constexpr std::array<KeyBinding, 9> kExtraKeys{{
    {"\\e[H", "ed-move-to-beg"},
    {"\\e[F", "ed-move-to-end"},
    {"\\eOH", "ed-move-to-beg"},
    {"\\eOF", "ed-move-to-end"},
    {"\\e[1~", "ed-move-to-beg"},
    {"\\e[4~", "ed-move-to-end"},
    {"\\e[7~", "ed-move-to-beg"},
    {"\\e[8~", "ed-move-to-end"},
    {"\\e[3~", "ed-delete-next-char"},
}};

// Control keys that mean nothing to a line of this program's, which
// libedit's emacs map leaves unassigned (a beep, the key dropped: Tab only
// begins a completion where there is something to complete) or gives a
// terminal function Linux lacks (flushing output, the delayed suspend).
// Without editing the terminal puts them into the line, where they are
// blanks that end a number: so they go into the edited line as well, and
// "2", Tab, "1" reads as 2 either way.
constexpr std::array<const char*, 6> kKeysTypedAsThey{{
    "^I",  // Tab
    "^G",
    "^O",
    "^]",
    "^^",
    "^_",
}};

bool SameCharset(const char* codeset, const std::string& charset) {
  if (codeset == nullptr) return false;
  if (IsShiftJisCodeset(codeset) || IsShiftJisCodeset(charset)) {
    return IsShiftJisCodeset(codeset) && IsShiftJisCodeset(charset);
  }
  return NormalisedCodeset(codeset) == NormalisedCodeset(charset);
}

// The character set the terminal is shown the program's texts in.
std::string ShownCharset() {
  if (SelectedOutputEncoding() == OutputEncoding::kUtf8) return "UTF-8";
  return UserTerminalCharset();
}

// A locale whose character set is the terminal's, for libedit to tell
// characters and their widths: the user's own, or C.UTF-8 for a terminal
// taken to speak UTF-8 under a locale that says otherwise (C, or one that
// is not installed).
locale_t EditingLocale(const std::string& charset) {
  locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (user != static_cast<locale_t>(0)) {
    if (SameCharset(nl_langinfo_l(CODESET, user), charset)) return user;
    freelocale(user);
  }
  if (!SameCharset("UTF-8", charset)) return static_cast<locale_t>(0);
  for (const char* name : {"C.UTF-8", "C.utf8"}) {
    locale_t utf8 = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
    if (utf8 != static_cast<locale_t>(0)) return utf8;
  }
  return static_cast<locale_t>(0);
}

// The calling thread under `locale` while it lives.
class UsingLocale {
 public:
  explicit UsingLocale(locale_t locale) : previous_(uselocale(locale)) {}
  ~UsingLocale() { uselocale(previous_); }
  UsingLocale(const UsingLocale&) = delete;
  UsingLocale& operator=(const UsingLocale&) = delete;

 private:
  locale_t previous_;
};

class EditLineEditor final : public LineEditor {
 public:
  ~EditLineEditor() override {
    if (editor_ != nullptr) el_end(editor_);
    if (history_ != nullptr) history_end(history_);
    for (FILE* file : {input_, output_, errors_}) {
      if (file != nullptr) std::fclose(file);
    }
    if (locale_ != static_cast<locale_t>(0)) freelocale(locale_);
  }

  bool Open(int input_fd, int output_fd) {
    locale_ = EditingLocale(ShownCharset());
    if (locale_ == static_cast<locale_t>(0)) return false;
    const UsingLocale in_locale(locale_);
    input_fd_ = input_fd;
    output_fd_ = output_fd;
    input_ = fdopen(dup(input_fd), "r");
    // libedit's stream writes as the run does to the terminal: on
    // standard output itself, which the ending gives up where another job
    // holds the terminal, and only once there is room and the terminal is
    // the run's to write, so that a stop never finds a write inside the
    // system, which would make it again after kill %1's continue, before
    // the ending took the request.
    output_ = fopencookie(this, "w", {nullptr, &WriteToTerminal, nullptr, nullptr});
    if (output_ != nullptr) BufferAsOnATerminal(output_fd);
    // libedit's own complaints (an unknown terminal) are no business of
    // the user: editing quietly stays off instead.
    errors_ = std::fopen("/dev/null", "w");
    if (input_ == nullptr || output_ == nullptr || errors_ == nullptr) return false;
    if (!AddressSpaceCanGive(kEditingRoom)) return false;
    // The editor sets the terminal's modes as it starts: in the background
    // the run stops here, in ordinary code, rather than inside the
    // editor's call, which the system would make again after the continue,
    // before the ending took a request sent with it (kill %1).
    WaitForTheTerminal(input_fd, TerminalUse::kSetModes);
    editor_ = el_init_fd("powersum", input_, output_, errors_, fileno(input_), output_fd,
                         fileno(errors_));
    history_ = history_init();
    if (editor_ == nullptr || history_ == nullptr) return false;
    // A terminal without a terminfo entry gets libedit's dumb settings,
    // which cannot even move the cursor up: no editing there either.
    char* cursor_up = nullptr;
    if (el_get(editor_, EL_GETTC, "up", &cursor_up, nullptr) != 0 || cursor_up == nullptr) {
      return false;
    }
    cursor_up_ = cursor_up;
    HistEvent event;
    history(history_, &event, H_SETSIZE, kHistorySize);
    el_set(editor_, EL_EDITOR, "emacs");
    el_set(editor_, EL_GETCFN, &ReadCharacter);
    el_set(editor_, EL_HIST, history, history_);
    el_set(editor_, EL_CLIENTDATA, this);
    el_set(editor_, EL_PROMPT, &PromptOf);
    for (const KeyBinding& binding : kExtraKeys) {
      el_set(editor_, EL_BIND, binding.keys, binding.command, nullptr);
    }
    for (const char* key : kKeysTypedAsThey) el_set(editor_, EL_BIND, key, "ed-insert", nullptr);
    el_set(editor_, EL_ADDFN, "powersum-end-or-delete",
           "end of input on an empty line, else delete the character under the cursor",
           &EndOrDelete);
    el_set(editor_, EL_BIND, "^D", "powersum-end-or-delete", nullptr);
    return true;
  }

  ReadResult Read(std::uint8_t* buffer, std::size_t capacity, std::string_view prompt) override {
    if (position_ == line_.size()) {
      line_.clear();
      position_ = 0;
      if (const int error = ReadLine(prompt); error != 0) return {0, error};
      if (line_.empty()) return {};
    }
    const std::size_t count = std::min(capacity, line_.size() - position_);
    std::memcpy(buffer, line_.data() + position_, count);
    position_ += count;
    return {count, 0};
  }

 private:
  // Ctrl+D: on an empty line the end of input, leaving the screen as it
  // is (libedit's own binding shows "^D" first); elsewhere Delete.
  static unsigned char EndOrDelete(EditLine* editor, int) {
    const LineInfo* line = el_line(editor);
    if (line->buffer == line->lastchar) return CC_EOF;
    if (line->cursor == line->lastchar) return CC_ERROR;
    el_cursor(editor, 1);
    el_deletestr(editor, 1);
    return CC_REFRESH;
  }

  static EditLineEditor& Of(EditLine* editor) {
    void* data = nullptr;
    el_get(editor, EL_CLIENTDATA, &data);
    return *static_cast<EditLineEditor*>(data);
  }

  static ssize_t WriteToTerminal(void* editor, const char* bytes, std::size_t size) {
    const int failed =
        WriteWhole(&write, static_cast<EditLineEditor*>(editor)->output_fd_,
                   reinterpret_cast<const std::uint8_t*>(bytes), size, Stall::kWaited, true);
    return failed == 0 ? static_cast<ssize_t>(size) : -1;
  }

  // Buffered as the C library buffers a stream on a terminal: by lines, in
  // blocks of the terminal's size.
  void BufferAsOnATerminal(int fd) {
    struct stat status {};
    std::size_t size = BUFSIZ;
    if (fstat(fd, &status) == 0 && status.st_blksize > 0 &&
        static_cast<std::size_t>(status.st_blksize) < size) {
      size = static_cast<std::size_t>(status.st_blksize);
    }
    output_buffer_.resize(size);
    setvbuf(output_, output_buffer_.data(), _IOLBF, size);
  }

  static char* PromptOf(EditLine* editor) { return Of(editor).prompt_.data(); }

  static int ReadCharacter(EditLine* editor, wchar_t* character) {
    return Of(editor).NextCharacter(editor, character);
  }

  // Reads one character as libedit's own reader does, but notices Ctrl+Z
  // and `fg`: the shell has written its lines meanwhile, so the prompt and
  // the typed part are drawn again, on the line where the cursor now
  // stands. The wait is a poll, which a handled signal always interrupts
  // (a read would go on by itself). Returns 1 with a character, 0 at the
  // end of input, -1 on a failure (errno tells).
  int NextCharacter(EditLine* editor, wchar_t* character) {
    *character = L'\0';
    mbstate_t state{};
    for (;;) {
      // The modes first: after a continue in the background this waits,
      // in ordinary code, until the terminal is the run's own again, and
      // the ending takes a request sent with the continue (kill %1) before
      // anything is drawn on a terminal the shell holds.
      TakeEditingModesAgain();
      // Also when the stop came while the editor was busy between reads.
      if (ContinuedSinceLastAsked()) el_set(editor, EL_REFRESH);
      pollfd typed{input_fd_, POLLIN, 0};
      if (poll(&typed, 1, -1) < 0) {
        if (errno != EINTR) return -1;
        continue;
      }
      WaitForTheTerminal(input_fd_, TerminalUse::kRead);
      char byte = 0;
      const ssize_t count = read(input_fd_, &byte, 1);
      if (count < 0 && (errno == EINTR || IsWouldBlock(errno))) continue;
      if (count <= 0) return static_cast<int>(count);
      std::size_t used = mbrtowc(character, &byte, 1, &state);
      if (used == static_cast<std::size_t>(-1)) {
        // A sequence the locale does not know: dropped, and its last byte
        // read as the start of the next character.
        state = mbstate_t{};
        used = mbrtowc(character, &byte, 1, &state);
      }
      if (used == static_cast<std::size_t>(-2)) continue;  // more bytes to come
      if (used == static_cast<std::size_t>(-1)) {
        state = mbstate_t{};
        continue;
      }
      return 1;
    }
  }

  // The editor draws its prompt from the line's start: the cursor goes
  // back there, also over the rows a narrow terminal wrapped the prompt
  // onto, and the same text is drawn over itself.
  void ReturnToLineStart() {
    std::vector<int> widths;
    mbstate_t state{};
    for (std::size_t at = 0; at < prompt_.size();) {
      wchar_t character = 0;
      const std::size_t used =
          mbrtowc(&character, prompt_.data() + at, prompt_.size() - at, &state);
      if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
        widths.push_back(1);  // shown as one replacement character
        state = mbstate_t{};
        ++at;
        continue;
      }
      widths.push_back(wcwidth(character));
      at += used == 0 ? 1 : used;
    }
    winsize size{};
    const int columns =
        ioctl(output_fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : INT_MAX;
    std::string moves = "\r";
    for (std::size_t row = CursorRowAfter(widths, columns); row > 0; --row) moves += cursor_up_;
    for (std::size_t done = 0; done < moves.size();) {
      const ssize_t written = write(output_fd_, moves.data() + done, moves.size() - done);
      if (written > 0) {
        done += static_cast<std::size_t>(written);
      } else if (written == 0 || errno != EINTR) {
        break;  // the screen alone is at stake
      }
    }
  }

  // Reads the next line into line_; empty at the end of input. Returns 0
  // or a result code.
  int ReadLine(std::string_view prompt) {
    prompt_.assign(prompt);
    const UsingLocale in_locale(locale_);
    // The terminal may have changed its size since the last line.
    el_resize(editor_);
    if (!prompt_.empty()) ReturnToLineStart();
    // The editor sets the terminal's modes for every line: a run that
    // reaches a line in the background stops here, in ordinary code,
    // rather than inside the editor's call, which the system would make
    // again after the continue, before the ending took a request sent with
    // it (kill %1).
    WaitForTheTerminal(input_fd_, TerminalUse::kSetModes);
    // Ctrl+C and the like give the terminal back its modes first.
    const TerminalModeGuard guard(input_fd_);
    int count = 0;
    errno = 0;
    const char* typed = el_gets(editor_, &count);
    if (typed == nullptr || count <= 0) {
      const int error = errno;
      return count < 0 && error != 0 && error != EINTR ? ResultCodeOfLinuxError(error, true) : 0;
    }
    line_.assign(typed, static_cast<std::size_t>(count));
    std::string entry = line_;
    if (!entry.empty() && entry.back() == '\n') entry.pop_back();
    if (!entry.empty()) {
      HistEvent event;
      history(history_, &event, H_ENTER, entry.c_str());
    }
    return 0;
  }

  EditLine* editor_ = nullptr;
  History* history_ = nullptr;
  FILE* input_ = nullptr;
  FILE* output_ = nullptr;
  std::vector<char> output_buffer_;  // output_'s; output_ is closed first
  FILE* errors_ = nullptr;
  locale_t locale_ = static_cast<locale_t>(0);
  int input_fd_ = -1;
  int output_fd_ = -1;
  std::string cursor_up_;
  std::string prompt_;
  std::string line_;
  std::size_t position_ = 0;
};

bool TerminalCanEdit() {
  const char* term = std::getenv("TERM");
  return term != nullptr && term[0] != '\0' && std::strcmp(term, "dumb") != 0;
}

}  // namespace

std::unique_ptr<LineEditor> LineEditor::Start(int input_fd, int output_fd) {
  if (isatty(input_fd) != 1 || isatty(output_fd) != 1 || !TerminalCanEdit()) return nullptr;
  if (StackRoomLeft() < kEditingStackNeed) return nullptr;
  try {
    auto editor = std::make_unique<EditLineEditor>();
    if (!editor->Open(input_fd, output_fd)) return nullptr;
    return editor;
  } catch (const std::bad_alloc&) {
    return nullptr;  // too little memory to edit: read as without an editor
  }
}

}  // namespace powersum::platform

#else  // no libedit in this build: the terminal is read as ever

namespace powersum::platform {

std::unique_ptr<LineEditor> LineEditor::Start(int, int) { return nullptr; }

}  // namespace powersum::platform

#endif
