// The program under every limit of its address space (ulimit -v), from the
// least under which the dynamic loader gets through to where the whole run
// works, on a pipe and on a UTF-8 pseudo-terminal, in Shift_JIS and UTF-8,
// with line editing and without: each run gives the unlimited run's output
// with status 0, or a beginning of it and a clear end of the program's own
// in the encoding asked for with status 1. A terminal of another character
// set gets Shift_JIS bytes only behind the program's note that says so.
//
// The limits are searched for, not assumed: they depend on the system, the
// build and the libraries. Each run gets an environment of its own, the same
// wherever the test runs, and its answers before it starts, so that nothing
// depends on timing: the terminal does not echo, and a line editor reads
// the typed-ahead lines as typed ones.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "platform/utf8.h"
#include "tests/support/child_process.h"
#include "tests/support/cp932.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/read_file.h"
#include "tests/support/report_text.h"
#include "tests/support/run_program.h"

namespace powersum {
namespace {

using namespace std::chrono_literals;
using testing::Ended;

constexpr std::size_t kStepKib = 20;
// Where the search begins and where every run must have worked.
constexpr std::size_t kLeastKib = 1024;
constexpr std::size_t kMostKib = 256u << 10;

enum class Channel { kPipe, kTerminal };

struct Config {
  Channel channel;
  bool utf8;
  bool editing;  // TERM names a terminal libedit can drive (else "dumb")
};

std::string Describe(const Config& config) {
  return std::string(config.channel == Channel::kPipe ? "pipe" : "pseudo-terminal") +
         (config.utf8 ? ", UTF-8" : ", Shift_JIS") +
         (config.channel == Channel::kPipe ? ""
          : config.editing                 ? ", editing"
                                           : ", plain");
}

// What one run left: whether the loader got through (the preloaded
// library's mark), how it ended, and what it wrote.
struct LimitedRun {
  bool reached = false;
  Ended ended;
  std::string out;  // standard output; on the terminal, the whole screen
  std::string err;  // standard error on a pipe
};

class MemoryLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = std::filesystem::temp_directory_path() /
                 ("powersum-memory-limit-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::string Path(const std::string& name) const { return (directory_ / name).string(); }

  // The program under `kib` KiB of address space (0: no limit).
  LimitedRun RunUnder(const Config& config, std::size_t kib) {
    const std::string marker = Path("start");
    unlink(marker.c_str());
    // The marking library is loaded into the program alone, not the shell
    // that sets the limit.
    const std::string preload = std::string("LD_PRELOAD='") + POWERSUM_START_MARKER +
                                "' POWERSUM_START_MARKER='" + marker + "' exec \"$@\"";
    std::vector<std::string> command = {
        "/bin/sh", "-c", kib == 0 ? preload : "ulimit -v " + std::to_string(kib) + " && " + preload,
        "sh", testing::PowersumPath()};
    if (config.utf8) command.push_back("--encoding=utf-8");
    const std::vector<std::string> environment = {
        "LANG=C.UTF-8", std::string("TERM=") + (config.editing ? "xterm" : "dumb")};
    const std::string answers = "2\r10\r0\r";
    LimitedRun run;
    if (config.channel == Channel::kTerminal) {
      testing::PseudoTerminal terminal(testing::PseudoTerminal::Modes::kLinesWithoutEcho);
      EXPECT_TRUE(terminal.Opened());
      // Typed ahead: the pseudo-terminal keeps the lines until they are read.
      EXPECT_EQ(write(terminal.master(), answers.data(), answers.size()),
                static_cast<ssize_t>(answers.size()));
      const pid_t pid = testing::StartCommand(command, terminal.slave(), terminal.slave(),
                                              terminal.slave(), RLIM_INFINITY, environment,
                                              RLIM_INFINITY, testing::Inherit::kNothing);
      terminal.CloseSlave();
      run.out = testing::ReadScreen(terminal.master(), [](const std::string&) { return false; });
      run.ended = testing::WaitFor(pid, 30s);
    } else {
      std::string input = answers;
      for (std::size_t at = 0; (at = input.find('\r', at)) != std::string::npos; at += 2) {
        input.insert(at + 1, "\n");
      }
      const std::string in = Path("in");
      std::ofstream(in, std::ios::binary) << input;
      const int in_fd = open(in.c_str(), O_RDONLY | O_CLOEXEC);
      const int out_fd = open(Path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      const int err_fd = open(Path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      const pid_t pid =
          testing::StartCommand(command, in_fd, out_fd, err_fd, RLIM_INFINITY, environment,
                                RLIM_INFINITY, testing::Inherit::kNothing);
      close(in_fd);
      close(out_fd);
      close(err_fd);
      run.ended = testing::WaitFor(pid, 30s);
      run.out = testing::ReadFileBytes(Path("out"));
      run.err = testing::ReadFileBytes(Path("err"));
    }
    run.reached = access(marker.c_str(), F_OK) == 0;
    return run;
  }

 private:
  std::filesystem::path directory_;
};

bool IsValidUtf8(const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t size = platform::DecodeUtf8Character(std::string_view(bytes).substr(at)).size;
    if (size == 0) return false;
    at += size;
  }
  return true;
}

// A terminal turns each LF the program writes into CR LF: the screen as
// the program wrote it.
std::string AsWritten(const Config& config, std::string screen) {
  if (config.channel != Channel::kTerminal) return screen;
  const auto replace = [&screen](const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = screen.find(from, at)) != std::string::npos; at += to.size()) {
      screen.replace(at, from.size(), to);
    }
  };
  replace("\r\r\n", std::string(1, '\0'));
  replace("\r\n", "\n");
  replace(std::string(1, '\0'), "\r\n");
  return screen;
}

const std::string& Name() {
  static const std::string name =
      std::filesystem::path(testing::PowersumPath()).filename().string();
  return name;
}

// The line that tells a terminal it is shown the Shift_JIS bytes.
std::string Note() {
  return Name() +
         ": note: not enough memory to convert the text for this terminal; it is shown as "
         "Shift_JIS bytes\n";
}

// The heap error's report, its address as 00000000, with its line end.
std::string HeapReport(bool utf8) {
  const std::string report = testing::ComposeErrorReport(EOutOfMemory::kName, Name(), 0,
                                                         TextForm::ShiftJis()[Text::kOutOfMemory]) +
                             "\r\n";
  return utf8 ? testing::Cp932ToUtf8(report) : report;
}

// Whether `text` is one of the clear ends a run may come to in the
// encoding asked for: the heap error's report (at whatever address) or,
// with UTF-8 asked for, one English line of the program's own.
bool IsClearEnd(const std::string& text, bool utf8, bool report_utf8) {
  if (utf8 &&
      (text == Name() + ": not enough memory\n" ||
       text == Name() + ": cannot write UTF-8: not enough memory for the CP932 converter\n")) {
    return true;
  }
  const std::string report = HeapReport(report_utf8);
  const std::size_t address = report.find("00000000", report.find(Name()) + Name().size());
  if (text.size() != report.size() || address == std::string::npos) return false;
  std::string masked = text;
  masked.replace(address, 8, "00000000");
  return masked == report && text.find_first_not_of("0123456789ABCDEF", address) == address + 8;
}

// Whether `text` is a beginning of `whole` followed by a clear end.
bool IsBeginningAndClearEnd(const std::string& text, const std::string& whole, bool utf8,
                            bool report_utf8) {
  for (std::size_t cut = 0; cut <= text.size() && cut <= whole.size(); ++cut) {
    if (text.compare(0, cut, whole, 0, cut) != 0) break;
    if (IsClearEnd(text.substr(cut), utf8, report_utf8)) return true;
  }
  return false;
}

bool IsBeginning(const std::string& text, const std::string& whole) {
  return whole.compare(0, text.size(), text) == 0;
}

struct Expected {
  std::vector<std::string> outs;  // each a whole run's (a terminal: as written)
  std::string err;
};

// What went wrong with `run` against `expected`; empty when it is right.
std::string Judge(const Config& config, const LimitedRun& run, const Expected& expected) {
  if (run.ended.timed_out || run.ended.signal != 0) return "killed or timed out";
  const int status = run.ended.exit_status;
  if (status != 0 && status != 1) return "status " + std::to_string(status);
  if (config.channel == Channel::kPipe) {
    if (config.utf8 && (!IsValidUtf8(run.out) || !IsValidUtf8(run.err))) return "not UTF-8";
    const std::string& whole = expected.outs.front();
    if (status == 0) return run.out == whole && run.err == expected.err ? "" : "not the whole run";
    const bool on_output =
        run.err.empty() && IsBeginningAndClearEnd(run.out, whole, config.utf8, config.utf8);
    const bool on_error =
        IsBeginning(run.out, whole) && IsClearEnd(run.err, config.utf8, config.utf8);
    return on_output || on_error ? "" : "no beginning and clear end";
  }
  // A UTF-8 terminal: UTF-8 throughout, or the note and then Shift_JIS.
  std::string screen = AsWritten(config, run.out);
  const std::string note = Note();
  if (!config.utf8 && screen.starts_with(note)) {
    screen.erase(0, note.size());
    if (!IsValidUtf8(screen)) screen = testing::Cp932ToUtf8(screen);
  } else if (!IsValidUtf8(screen)) {
    return "not UTF-8, and no note";
  }
  for (const std::string& whole : expected.outs) {
    if (status == 0 ? screen == whole : IsBeginningAndClearEnd(screen, whole, config.utf8, true)) {
      return "";
    }
  }
  return status == 0 ? "not the whole run" : "no beginning and clear end";
}

// Which of the outcomes a run is, for the summary of the windows.
std::string Outcome(const Config& config, const LimitedRun& run, const Expected& expected) {
  if (!run.reached) return "loader death";
  const std::string shown = AsWritten(config, run.out);
  if (run.ended.exit_status == 0) {
    if (shown == expected.outs.front()) return "whole run";
    if (expected.outs.size() > 1 && shown == expected.outs.back())
      return "whole run, plain reading";
    if (shown.starts_with(Note())) return "whole run behind the note";
    return "status 0, another output";
  }
  const std::string end = run.err.empty() ? shown : run.err;
  const std::size_t line = end.rfind('\n', end.size() >= 2 ? end.size() - 2 : 0);
  std::string last = end.substr(line == std::string::npos ? 0 : line + 1, 60);
  if (!IsValidUtf8(last)) {
    for (char& c : last) c = static_cast<unsigned char>(c) < 0x80 ? c : '?';
    last += " (Shift_JIS)";
  }
  return "status " + std::to_string(run.ended.exit_status) + ": " + last;
}

TEST_F(MemoryLimit, EveryLimitGivesTheWholeRunOrABeginningAndAClearEnd) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's runtime reserves more address space than any such limit";
#endif
  if (testing::UnderEmulator()) GTEST_SKIP() << "the limit would bind the emulator";
  const Config configs[] = {
      {Channel::kPipe, false, false},     {Channel::kPipe, true, false},
      {Channel::kTerminal, false, false}, {Channel::kTerminal, true, false},
      {Channel::kTerminal, false, true},  {Channel::kTerminal, true, true},
  };
  for (const Config& config : configs) {
    SCOPED_TRACE(Describe(config));
    if (config.utf8 && !testing::HasCp932Converter()) continue;
    Expected expected;
    const LimitedRun whole = RunUnder(config, 0);
    ASSERT_TRUE(whole.reached) << "the marking library was not loaded";
    ASSERT_EQ(whole.ended.exit_status, 0);
    expected.outs.push_back(AsWritten(config, whole.out));
    expected.err = whole.err;
    if (config.editing) {
      // Where editing cannot start the terminal is read as ever.
      expected.outs.push_back(
          AsWritten(config, RunUnder({config.channel, config.utf8, false}, 0).out));
    }
    const auto works = [&](std::size_t kib) {
      const LimitedRun run = RunUnder(config, kib);
      return run.reached && run.ended.exit_status == 0 &&
             AsWritten(config, run.out) == expected.outs.front() && run.err == expected.err;
    };
    ASSERT_TRUE(works(kMostKib));
    // The least limit under which the loader gets through, and the least
    // under which the whole run works.
    std::size_t below = kLeastKib;
    std::size_t above = kMostKib;
    if (RunUnder(config, below).reached) above = below;
    while (above - below > 1) {
      const std::size_t middle = below + (above - below) / 2;
      (RunUnder(config, middle).reached ? above : below) = middle;
    }
    const std::size_t loader_through = above;
    below = loader_through;
    above = kMostKib;
    while (above - below > 1) {
      const std::size_t middle = below + (above - below) / 2;
      (works(middle) ? above : below) = middle;
    }
    const std::size_t everything_runs = above;

    int loader_deaths = 0;
    std::string windows;
    std::string last_outcome;
    std::size_t window_start = 0;
    const std::size_t first = loader_through > 2 * kStepKib ? loader_through - 2 * kStepKib : 1;
    for (std::size_t kib = first; kib <= everything_runs + 2 * kStepKib; kib += kStepKib) {
      SCOPED_TRACE(std::to_string(kib) + " KiB");
      const LimitedRun run = RunUnder(config, kib);
      const std::string outcome = Outcome(config, run, expected);
      if (outcome != last_outcome) {
        if (!last_outcome.empty()) {
          windows += "  " + std::to_string(window_start) + "-" + std::to_string(kib - kStepKib) +
                     " KiB: " + last_outcome + "\n";
        }
        last_outcome = outcome;
        window_start = kib;
      }
      if (!run.reached) {
        // Died in the dynamic loader, before any of the program's code: no
        // fault of the program's. The loader says so itself (status 127).
        ++loader_deaths;
        EXPECT_NE(run.ended.exit_status, 0);
        continue;
      }
      EXPECT_EQ(Judge(config, run, expected), "")
          << "status " << run.ended.exit_status << ", output " << ::testing::PrintToString(run.out)
          << ", standard error " << ::testing::PrintToString(run.err);
    }
    windows += "  " + std::to_string(window_start) + "-" +
               std::to_string(everything_runs + 2 * kStepKib) + " KiB: " + last_outcome + "\n";
    RecordProperty(Describe(config) + ": loader deaths", loader_deaths);
    std::cout << Describe(config) << ": the loader through from " << loader_through
              << " KiB, the whole run from " << everything_runs << " KiB, " << loader_deaths
              << " loader deaths\n"
              << windows;
  }
}

}  // namespace
}  // namespace powersum
