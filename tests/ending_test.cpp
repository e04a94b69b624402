// The ending of a run, as a table of moments: each row puts the program in
// one state (waiting in a write that a stopped reader holds up, editing a
// line, making a fault's report, past a write that threw) and sends one
// event (a terminating signal, a second one, an outside SIGURG), then
// checks what the run leaves behind: its output, its exit, the terminal's
// modes. Every row is a whole run under a timeout, and waits for the
// state it needs, as /proc shows it, never for a time.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/cp932.h"
#include "tests/support/hex.h"
#include "tests/support/process_state.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"

namespace powersum {
namespace {

using namespace std::chrono_literals;
using testing::Ended;
using testing::ProcessState;
using testing::WaitFor;
using testing::WaitUntil;

std::string ProcFile(pid_t pid, const char* name) {
  return testing::ReadFileBytes("/proc/" + std::to_string(pid) + "/" + name);
}

// The call the process sleeps in, as /proc/<pid>/syscall names it, when
// it is a write(2), or a wait for room before one (a fault's report):
// the call, its descriptor, bytes and count; else empty.
std::string BlockedWrite(pid_t pid) {
  std::istringstream fields(ProcFile(pid, "syscall"));
  long number = -1;
  std::string fd;
  std::string bytes;
  std::string count;
  fields >> number >> fd >> bytes >> count;
#if defined(SYS_poll)
  const bool waits_for_room = number == SYS_poll || number == SYS_ppoll;
#else
  const bool waits_for_room = number == SYS_ppoll;
#endif
  return number == SYS_write || waits_for_room
             ? std::to_string(number) + " " + fd + " " + bytes + " " + count
             : std::string();
}

// Whether the process sleeps in a read(2).
bool AsleepInARead(pid_t pid) {
  std::istringstream fields(ProcFile(pid, "syscall"));
  long number = -1;
  fields >> number;
  return number == SYS_read;
}

// Whether `signal` is in one of the signal masks of a /proc status file
// (SigPnd, ShdPnd, SigBlk, SigIgn ...).
bool InMask(const std::string& status_file, int signal, std::initializer_list<const char*> masks) {
  std::istringstream status(status_file);
  const std::uint64_t bit = std::uint64_t{1} << (signal - 1);
  for (std::string line; std::getline(status, line);) {
    for (const char* mask : masks) {
      if (line.rfind(mask, 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) & bit) != 0) {
        return true;
      }
    }
  }
  return false;
}

// Whether `signal` waits to be delivered to the process.
bool Pending(pid_t pid, int signal) {
  return InMask(ProcFile(pid, "status"), signal, {"SigPnd:", "ShdPnd:"});
}

// Whether the process ignores `signal`: once the ending has taken a
// request, the stops are ignored.
bool Ignores(pid_t pid, int signal) { return InMask(ProcFile(pid, "status"), signal, {"SigIgn:"}); }

// The threads of the process, and how many of them let `signal` through
// (block it not).
struct Threads {
  int count = 0;
  int letting_through = 0;
};
Threads ThreadsOf(pid_t pid, int signal) {
  Threads threads;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* folder = opendir(tasks.c_str())) {
    while (const dirent* entry = readdir(folder)) {
      if (entry->d_name[0] == '.') continue;
      ++threads.count;
      const std::string status = testing::ReadFileBytes(tasks + "/" + entry->d_name + "/status");
      if (!InMask(status, signal, {"SigBlk:"})) ++threads.letting_through;
    }
    closedir(folder);
  }
  return threads;
}

// Waits until the process sleeps in the same write at three looks in a
// row; returns that write's call, empty when none came.
std::string WaitUntilAsleepInAWrite(pid_t pid) {
  std::string last;
  int looks = 0;
  WaitUntil(pid, [&](const ProcessState& process) {
    const std::string call = process.state == 'S' ? BlockedWrite(pid) : std::string();
    looks = !call.empty() && call == last ? looks + 1 : 0;
    last = call;
    return looks == 2;
  });
  return looks == 2 ? last : std::string();
}

class Ending : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::UnderEmulator()) GTEST_SKIP() << "/proc shows the emulator, not the program";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info->name();
    for (char& c : name) c = c == '/' ? '_' : c;
    base_ = ::testing::TempDir() + "ending_" + name + "_" + std::to_string(getpid());
  }
  void TearDown() override {
    for (const char* suffix : {".in", ".err"}) unlink((base_ + suffix).c_str());
  }
  std::string Path(const char* suffix) const { return base_ + suffix; }
  int Create(const char* suffix) const {
    return open(Path(suffix).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  int InputFile(const std::string& bytes) const {
    const int in = Create(".in");
    EXPECT_EQ(write(in, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    lseek(in, 0, SEEK_SET);
    return in;
  }

  std::string base_;
};

// --- State: a statement under way, its block's write held up by a reader
// that has stopped; a terminating signal has come and is held.

struct HeldUp {
  bool utf8;
};

class HeldUpWrite : public Ending, public ::testing::WithParamInterface<HeldUp> {
 protected:
  void SetUp() override {
    Ending::SetUp();
    if (!IsSkipped() && GetParam().utf8 && !testing::HasCp932Converter()) {
      GTEST_SKIP() << "this C library has no CP932 converter";
    }
  }

  // The program, with many short sums to write into a pipe of one page
  // that nobody reads, asleep in a write (`held_write_`). Its whole output
  // without any signal goes to `whole_`.
  void StartHeldUp() {
    std::vector<std::string> command = {testing::PowersumPath()};
    if (GetParam().utf8) command.push_back("--encoding=utf-8");
    const std::string answers = testing::ShortSums(200);
    testing::RunOptions options;
    options.arguments.assign(command.begin() + 1, command.end());
    whole_ = testing::RunPowersum(answers, options).out;
    out_ = testing::MakeOutputPipe(4096);
    ASSERT_GE(out_.read_end, 0);
    ASSERT_GT(whole_.size(), static_cast<std::size_t>(out_.room) + 1024);
    const int in = InputFile(answers);
    const int err = Create(".err");
    pid_ = testing::StartCommand(command, in, out_.write_end, err);
    close(in);
    close(err);
    close(out_.write_end);
    held_write_ = WaitUntilAsleepInAWrite(pid_);
    ASSERT_FALSE(held_write_.empty());
  }

  // What the reader gets from here on, and how the run ended.
  std::string DrainAndWait(Ended& run) {
    const std::string written = testing::Drain(out_.read_end);
    close(out_.read_end);
    run = WaitFor(pid_, 30s);
    return written;
  }

  testing::OutputPipe out_;
  std::string whole_;
  pid_t pid_ = -1;
  std::string held_write_;
};

// Event: the write is given up (the reader stays away past the bound).
// The stream stays given up: the rest of the statement, and the finished
// output the end would write, are never written behind the gap. What the
// reader gets, once it is back, is a beginning of the whole output.
TEST_P(HeldUpWrite, AGivenUpWriteLeavesABeginningOfTheOutput) {
  ASSERT_NO_FATAL_FAILURE(StartHeldUp());
  kill(pid_, SIGTERM);
  // The write given up: the process has ended, or sleeps in another write.
  EXPECT_TRUE(WaitUntil(pid_, [&](const ProcessState& process) {
    const std::string call = BlockedWrite(pid_);
    return process.state == 'Z' || (process.state == 'S' && call != held_write_ && !call.empty());
  }));
  Ended run;
  const std::string written = DrainAndWait(run);

  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.signal, SIGTERM);
  EXPECT_GT(written.size(), 0u);
  EXPECT_TRUE(whole_.compare(0, written.size(), written) == 0)
      << written.size() << " bytes, not a beginning of the output";
}

// Event: SIGURG from outside while the signal's write waits for its
// reader. Only the program's own timer bounds the write: the reader that
// comes back meanwhile gets the statement finished.
TEST_P(HeldUpWrite, AnOutsideSigurgDoesNotCutTheGraceShort) {
  ASSERT_NO_FATAL_FAILURE(StartHeldUp());
  // Each signal taken, and the program back in its write: with the
  // bound on it after the first.
  for (const int signal_number : {SIGTERM, SIGURG}) {
    kill(pid_, signal_number);
    EXPECT_TRUE(
        WaitUntil(pid_, [&](const ProcessState&) { return !Pending(pid_, signal_number); }));
    EXPECT_EQ(WaitUntilAsleepInAWrite(pid_), held_write_);
  }
  Ended run;
  const std::string written = DrainAndWait(run);

  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.signal, SIGTERM);
  EXPECT_GT(written.size(), static_cast<std::size_t>(out_.room));
  EXPECT_TRUE(whole_.compare(0, written.size(), written) == 0) << written.size() << " bytes";
  EXPECT_TRUE(testing::EndsAStatementIn(written, GetParam().utf8)) << written.size() << " bytes";
}

// Event: a stop (Ctrl+Z), once the request is taken. The run has left job
// control: the stop is ignored, and the run ends by the request.
TEST_P(HeldUpWrite, AStopAfterTheRequestIsIgnored) {
  ASSERT_NO_FATAL_FAILURE(StartHeldUp());
  kill(pid_, SIGTERM);
  EXPECT_TRUE(WaitUntil(pid_, [&](const ProcessState&) { return Ignores(pid_, SIGTSTP); }));
  kill(pid_, SIGTSTP);
  EXPECT_TRUE(WaitUntil(pid_, [&](const ProcessState&) { return !Pending(pid_, SIGTSTP); }));
  Ended run;
  const std::string written = DrainAndWait(run);

  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.signal, SIGTERM);
  EXPECT_TRUE(whole_.compare(0, written.size(), written) == 0) << written.size() << " bytes";
}

// Event: a second request while the first waits for the statement. It
// ends the run at once, by itself.
TEST_P(HeldUpWrite, ASecondRequestEndsTheRunAtOnceByItself) {
  ASSERT_NO_FATAL_FAILURE(StartHeldUp());
  kill(pid_, SIGTERM);
  EXPECT_TRUE(WaitUntil(pid_, [&](const ProcessState&) { return Ignores(pid_, SIGTSTP); }));
  kill(pid_, SIGINT);
  const Ended run = WaitFor(pid_, 30s);
  close(out_.read_end);

  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.signal, SIGINT);
}

// Event: the reader goes away once the request is taken, so that the held
// write fails. The statement's check raises the failure before the ending
// takes over: the run reports it (on standard error, standard output being
// gone) and ends as the report ends it, with status 1; the request is only
// noted.
TEST_P(HeldUpWrite, AWriteThatFailsWhileTheRequestWaitsIsReported) {
  ASSERT_NO_FATAL_FAILURE(StartHeldUp());
  kill(pid_, SIGTERM);
  EXPECT_TRUE(WaitUntil(pid_, [&](const ProcessState&) { return Ignores(pid_, SIGTSTP); }));
  close(out_.read_end);
  const Ended run = WaitFor(pid_, 30s);

  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, 1);
  const std::string report = testing::ReadFileBytes(Path(".err"));
  EXPECT_TRUE(testing::EndsWith(report, "(32).\r\n")) << report;  // EPIPE
}

INSTANTIATE_TEST_SUITE_P(Encodings, HeldUpWrite, ::testing::Values(HeldUp{false}, HeldUp{true}),
                         [](const ::testing::TestParamInfo<HeldUp>& info) {
                           return std::string(info.param.utf8 ? "Utf8" : "ShiftJis");
                         });

// --- State: editing a typed line, the terminal in the editor's modes.
// Event: any signal whose default ends the process, sent to the program
// alone. The run ends by it, and the terminal has its modes back, also
// under a parent that does not restore them.

class EditingLine : public Ending, public ::testing::WithParamInterface<int> {};

bool Editing(int terminal) {
  termios modes{};
  return tcgetattr(terminal, &modes) == 0 && (modes.c_lflag & ICANON) == 0;
}

TEST_P(EditingLine, ASignalThatEndsTheRunGivesTheTerminalItsModesBack) {
#if !defined(POWERSUM_TEST_LINE_EDITING)
  GTEST_SKIP() << "a build without line editing leaves the terminal's modes alone";
#endif
  const int signal_number = GetParam();
  testing::PseudoTerminal terminal;
  ASSERT_TRUE(terminal.Opened());
  termios before{};
  ASSERT_EQ(tcgetattr(terminal.master(), &before), 0);
  const int err = Create(".err");
  const pid_t pid =
      testing::StartCommand({testing::PowersumPath()}, terminal.slave(), terminal.slave(), err,
                            RLIM_INFINITY, {"TERM=xterm", "LC_ALL=C.UTF-8"});
  terminal.CloseSlave();
  close(err);
  fcntl(terminal.master(), F_SETFL, fcntl(terminal.master(), F_GETFL) | O_NONBLOCK);
  // The screen is read meanwhile, so that the program never waits for it.
  EXPECT_TRUE(WaitUntil(pid, [&](const ProcessState&) {
    char chunk[256];
    while (read(terminal.master(), chunk, sizeof chunk) > 0) {
    }
    return Editing(terminal.master());
  }));
  kill(pid, signal_number);
  const Ended run = WaitFor(pid, 30s);
  termios after{};
  ASSERT_EQ(tcgetattr(terminal.master(), &after), 0);

  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.signal, signal_number);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

INSTANTIATE_TEST_SUITE_P(Signals, EditingLine,
                         ::testing::Values(SIGTERM, SIGABRT, SIGSYS, SIGXCPU, SIGVTALRM, SIGPROF,
                                           SIGSTKFLT, SIGPWR, SIGIO, SIGRTMIN + 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Signal" + std::to_string(info.param);
                         });

// --- State: a processor fault's report under way, its write to standard
// output held up by a reader that has stopped. Event: a terminating
// signal. The report is whole (given up on standard output, then on
// standard error), and the run ends as the fault ends it: with the
// ending's thread, which only notes the request, and without one (as
// under an emulator that cannot start a thread), where the fault handler
// keeps the request away while it reports.
class FaultReport : public Ending, public ::testing::WithParamInterface<bool> {};

TEST_P(FaultReport, ASignalDuringAFaultsReportWaitsForIt) {
  const testing::OutputPipe out = testing::StalledPipe();
  ASSERT_GE(out.read_end, 0);
  const int in = InputFile("");
  const int err = Create(".err");
  std::vector<std::string> environment;
  if (!GetParam()) environment.emplace_back("POWERSUM_TEST_NO_THREADS=1");
  const pid_t pid = testing::StartCommand({POWERSUM_FAULT_PROGRAM, testing::kReportedFault}, in,
                                          out.write_end, err, RLIM_INFINITY, environment);
  close(in);
  close(err);
  close(out.write_end);
  ASSERT_FALSE(WaitUntilAsleepInAWrite(pid).empty());
  kill(pid, SIGTERM);
  const Ended run = WaitFor(pid, 30s);
  close(out.read_end);

  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, 1);
  const std::string report = testing::ReadFileBytes(Path(".err"));
  EXPECT_NE(report.find(testing::FromHex("82 AA 83 82 83 57 83 85 81 5B 83 8B 20")),
            std::string::npos)
      << report;
  EXPECT_TRUE(testing::EndsWith(report, ".\r\n")) << report;
}

INSTANTIATE_TEST_SUITE_P(Threads, FaultReport, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WithEndingThread" : "WithoutThreads");
                         });

// --- State: an error's report under way (standard output refuses it),
// its write to standard error held up by a reader that has stopped.
// Event: a terminating signal. The report waits as the dialogue's output
// does; the request is only noted, and the run ends as the report ends it,
// with status 1, however close to its end the signal came.
TEST_F(Ending, ASignalDuringAnErrorsReportIsOnlyNoted) {
  const testing::OutputPipe err = testing::StalledPipe();
  ASSERT_GE(err.read_end, 0);
  const int in = InputFile("2\r\n10\r\n0\r\n");
  const int out = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(out, 0);
  const pid_t pid = testing::StartCommand({testing::PowersumPath()}, in, out, err.write_end);
  close(in);
  close(out);
  close(err.write_end);
  ASSERT_FALSE(WaitUntilAsleepInAWrite(pid).empty());
  kill(pid, SIGTERM);
  EXPECT_TRUE(WaitUntil(pid, [&](const ProcessState&) { return !Pending(pid, SIGTERM); }));
  const std::string report = testing::Drain(err.read_end);
  close(err.read_end);
  const Ended run = WaitFor(pid, 30s);

  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(testing::EndsWith(report, "(28).\r\n")) << report;
}

// --- State: the program's own abort, inside a write of the buffer, after
// the write. It ends the process at once by its signal: nothing is written
// out again.
TEST_F(Ending, TheProgramsOwnAbortEndsTheRunAtOnce) {
  const int in = InputFile("");
  const int out = Create(".out");
  const int err = Create(".err");
  const pid_t pid = testing::StartCommand({POWERSUM_FAULT_PROGRAM, "abort-in-write"}, in, out, err);
  close(in);
  close(out);
  close(err);
  const Ended run = WaitFor(pid, 30s);
  const std::string written = testing::ReadFileBytes(Path(".out"));
  unlink(Path(".out").c_str());

  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.signal, SIGABRT);
  EXPECT_EQ(written, "before\r\n" + std::string(120, 'a'));
}

// --- State: a sum under way on two threads (the fast sum's helper).
// Every thread but the ending's keeps the requests away, from its birth
// on; a request ends the run by itself, behind the finished statements.
TEST_F(Ending, ARequestDuringASumOnTwoThreadsReachesTheEndingAlone) {
  const int in = InputFile("2\r\n2000000000\r\n0\r\n");
  const int out = Create(".out");
  const int err = Create(".err");
  const pid_t pid = testing::StartCommand({testing::PowersumPath()}, in, out, err);
  close(in);
  close(out);
  close(err);
  // Three threads, the ending's waiting for a request.
  Threads threads;
  const bool three = WaitUntil(pid, [&](const ProcessState&) {
    threads = ThreadsOf(pid, SIGTERM);
    return threads.count == 3 && threads.letting_through >= 1;
  });
  if (!three) {
    kill(pid, SIGKILL);
    WaitFor(pid, 30s);
    GTEST_SKIP() << "no helper thread in this build or on this processor";
  }
  EXPECT_EQ(threads.letting_through, 1) << threads.count << " threads";
  kill(pid, SIGTERM);
  const Ended run = WaitFor(pid, 30s);
  const std::string written = testing::ReadFileBytes(Path(".out"));
  unlink(Path(".out").c_str());

  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.signal, SIGTERM);
  EXPECT_TRUE(testing::EndsWith(written, "? ")) << written;
}

// --- State: a run as a job of its own in its terminal's session, whose
// leader (standing for the shell) holds the terminal's foreground, or takes
// it back from the run; the terminal lets background writes through (no
// tostop), and shows the bytes as written.
class OnATerminalOfAnotherJob : public Ending {
 protected:
  explicit OnATerminalOfAnotherJob(
      testing::PseudoTerminal::Modes modes = testing::PseudoTerminal::Modes::kRaw)
      : terminal_(modes) {}
  void SetUp() override {
    Ending::SetUp();
    if (!IsSkipped()) {
      ASSERT_TRUE(terminal_.Opened());
    }
  }
  void TearDown() override {
    for (const int fd : {report_, orders_}) {
      if (fd >= 0) close(fd);
    }
    if (leader_ > 0) {
      if (pid_ > 0 && status_ == -1) kill(pid_, SIGKILL);  // a row that failed half-way
      waitpid(leader_, nullptr, 0);
    }
    Ending::TearDown();
  }

  // Starts `command` with standard output on the terminal, and the test's
  // environment with `settings` in place of the variables they name; with
  // `foreground`, the run holds the terminal's foreground until
  // TakeTheTerminalBack().
  void Start(const std::vector<std::string>& command, int in, bool foreground = false,
             const std::vector<std::string>& settings = {}) {
    const int err = Create(".err");
    int report[2];  // from the leader: the run's pid, then its wait status
    int orders[2];  // to the leader: take the terminal back
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(orders, O_CLOEXEC), 0);
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment = settings;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      const std::string name(*variable, std::strcspn(*variable, "="));
      bool replaced = false;
      for (const std::string& setting : settings) replaced |= setting.rfind(name + "=", 0) == 0;
      if (!replaced) environment.emplace_back(*variable);
    }
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const int slave = terminal_.slave();
    leader_ = fork();
    if (leader_ == 0) {
      // Only calls that are safe between fork and exec.
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      signal(SIGTTOU, SIG_IGN);  // to give the terminal away and take it back
      const pid_t run = fork();
      if (run == 0) {
        setpgid(0, 0);
        if (foreground) tcsetpgrp(slave, getpgrp());
        dup2(in, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        for (int number = 1; number < NSIG; ++number) signal(number, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
      }
      int status = -1;
      if (write(report[1], &run, sizeof run) == sizeof run) {
        char take = 0;
        if (foreground && read(orders[0], &take, 1) == 1) tcsetpgrp(slave, getpgrp());
        waitpid(run, &status, 0);
      }
      (void)!write(report[1], &status, sizeof status);
      _exit(0);
    }
    close(report[1]);
    close(orders[0]);
    close(err);
    report_ = report[0];
    orders_ = orders[1];
    terminal_.CloseSlave();  // the run's and the leader's copies are the terminal's other side
    ASSERT_GT(leader_, 0);
    ASSERT_EQ(read(report_, &pid_, sizeof pid_), static_cast<ssize_t>(sizeof pid_));
  }

  // The leader makes its own group the terminal's foreground, as a shell
  // does once its job has stopped.
  void TakeTheTerminalBack() {
    ASSERT_EQ(write(orders_, "t", 1), 1);
    EXPECT_TRUE(WaitUntil(pid_, [&](const ProcessState&) {
      const pid_t foreground = tcgetpgrp(terminal_.master());
      return foreground > 0 && foreground != pid_;
    }));
  }

  // Ctrl+Z: the run's group stopped, and the terminal then taken back by
  // the shell.
  void StopAsCtrlZDoes() {
    kill(-pid_, SIGTSTP);
    EXPECT_TRUE(WaitUntil(pid_, [](const ProcessState& process) { return process.state == 'T'; }));
    ASSERT_NO_FATAL_FAILURE(TakeTheTerminalBack());
  }

  // The run ended by the request, and nothing more shown from here.
  void ExpectEndedByTheRequestShowingNothing() {
    const std::string shown = ReadToTheEnd();
    EXPECT_TRUE(WIFSIGNALED(status_) && WTERMSIG(status_) == SIGTERM) << status_;
    EXPECT_EQ(shown, "");
  }

  // Everything the run wrote so far read away, up to a mark the test
  // writes through `slave`, its own copy of the run's side, which it then
  // closes.
  void ReadUpToAMark(int slave) {
    ASSERT_EQ(write(slave, "\x01mark", 5), 5);
    close(slave);
    const std::string before = testing::ReadScreen(
        terminal_.master(),
        [](const std::string& screen) { return testing::EndsWith(screen, "\x01mark"); });
    ASSERT_TRUE(testing::EndsWith(before, "\x01mark")) << before;
  }

  // kill %1, as a shell sends it to a stopped job: the request, then the
  // continue.
  void KillAsTheShellDoes() {
    kill(-pid_, SIGTERM);
    kill(-pid_, SIGCONT);
  }

  // The run gone, never stopped again; killed where it stays.
  void WaitUntilGone() {
    const bool gone = WaitUntil(pid_, [](const ProcessState& process) {
      return process.state == 'Z' || process.state == '?';
    });
    EXPECT_TRUE(gone) << "state " << testing::StateOf(pid_).state;
    if (!gone) kill(pid_, SIGKILL);
  }

  // What the terminal shows from here until its other side is closed (the
  // run and the leader gone); then the run's wait status.
  std::string ReadToTheEnd() {
    std::string shown;
    char chunk[4096];
    ssize_t got;
    while ((got = read(terminal_.master(), chunk, sizeof chunk)) > 0) {
      shown.append(chunk, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(read(report_, &status_, sizeof status_), static_cast<ssize_t>(sizeof status_));
    return shown;
  }

  testing::PseudoTerminal terminal_{testing::PseudoTerminal::Modes::kRaw};
  pid_t leader_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  int report_ = -1;
  int orders_ = -1;
};

// State: asleep in a write that the full terminal holds up (or in its
// wait for room). Event: a request. The ending gives standard output up;
// the rest of the write under way, still inside the system, never reaches
// the terminal: the run ends at once by the request. What the terminal
// shows is what the earlier writes gave it and part of the one held up,
// never all of it.
TEST_F(OnATerminalOfAnotherJob, AWriteHeldUpGoesNoFurtherAfterTheRequest) {
  const int in = InputFile(testing::ShortSums(200));
  ASSERT_NO_FATAL_FAILURE(Start({testing::PowersumPath()}, in));
  close(in);
  std::istringstream call(WaitUntilAsleepInAWrite(pid_));
  long number = 0;
  std::string fd;
  std::string bytes;
  std::string count;
  call >> number >> fd >> bytes >> count;
  // What the earlier writes gave the terminal, and the write held up: a
  // write with its count, or a wait for room before one, which is to give
  // the terminal at least a byte. (every byte written, less those standard
  // error took; a sanitizer's runtime may write a few bytes elsewhere)
  std::istringstream io(ProcFile(pid_, "io"));
  std::size_t before = 0;
  for (std::string line; std::getline(io, line);) {
    if (line.rfind("wchar:", 0) == 0) before = std::stoul(line.substr(6));
  }
  before -= testing::ReadFileBytes(Path(".err")).size();
  const std::size_t held_up = number == SYS_write ? std::stoul(count, nullptr, 16) : 1;
  kill(pid_, SIGTERM);
  // The request taken: the run gone, or (were it to finish the write) its
  // stops ignored. Then the terminal read until its other side is closed:
  // a write still under way would go on.
  EXPECT_TRUE(WaitUntil(pid_, [&](const ProcessState& process) {
    return process.state == '?' || process.state == 'Z' || Ignores(pid_, SIGTSTP);
  }));
  const std::string shown = ReadToTheEnd();

  EXPECT_TRUE(WIFSIGNALED(status_) && WTERMSIG(status_) == SIGTERM) << status_;
  EXPECT_GT(shown.size(), 0u);
  EXPECT_LT(shown.size(), before + held_up) << "the write held up went on after the request";
}

// State: an output statement begun, waiting for input before its next
// write. Event: a request. The ending gives standard output up at once:
// the rest of the statement, written once the input comes, never reaches
// the terminal, and the run ends by the request.
TEST_F(OnATerminalOfAnotherJob, TheRestOfAStatementAfterTheRequestNeverReachesIt) {
  int answers[2];
  ASSERT_EQ(pipe2(answers, O_CLOEXEC), 0);
  ASSERT_NO_FATAL_FAILURE(Start({POWERSUM_FAULT_PROGRAM, "wait-in-statement"}, answers[0]));
  close(answers[0]);
  EXPECT_TRUE(WaitUntil(pid_, [&](const ProcessState& process) {
    return process.state == 'S' && AsleepInARead(pid_);
  }));
  kill(pid_, SIGTERM);
  EXPECT_TRUE(WaitUntil(pid_, [&](const ProcessState&) { return Ignores(pid_, SIGTSTP); }));
  // The input comes, and the statement goes on.
  ASSERT_EQ(write(answers[1], "1\r\n", 3), 3);
  const std::string shown = ReadToTheEnd();
  close(answers[1]);

  EXPECT_TRUE(WIFSIGNALED(status_) && WTERMSIG(status_) == SIGTERM) << status_;
  EXPECT_EQ(shown, "before\r\n");
}

// State: a run in the foreground of its terminal, stopped by Ctrl+Z
// while its write takes nothing (the terminal's output suspended, as by
// Ctrl+S), the terminal then taken back by the shell and its output let
// go. Event: kill %1 (a request, then the continue). The system makes a
// write it stopped inside again by itself after the continue; nothing of
// it reaches the shell's terminal, and the run ends by the request.
TEST_F(OnATerminalOfAnotherJob, AWriteStoppedInsideWritesNothingAfterTheRequest) {
  const int in = InputFile("2\r\n10\r\n0\r\n");
  const int slave = dup(terminal_.slave());
  ASSERT_GE(slave, 0);
  ASSERT_EQ(tcflow(slave, TCOOFF), 0);
  ASSERT_NO_FATAL_FAILURE(Start({testing::PowersumPath()}, in, /*foreground=*/true));
  close(in);
  EXPECT_FALSE(WaitUntilAsleepInAWrite(pid_).empty());
  ASSERT_NO_FATAL_FAILURE(StopAsCtrlZDoes());
  ASSERT_EQ(tcflow(slave, TCOON), 0);
  close(slave);
  KillAsTheShellDoes();
  ExpectEndedByTheRequestShowingNothing();
}

// State: a line edited in the foreground of the terminal, the run stopped
// by Ctrl+Z, the terminal then taken back by the shell. Event: kill %1 (a
// request, then the continue). The editor would draw its line again after
// the continue; nothing of it reaches the shell's terminal, and the run
// ends by the request.
class EditingOnATerminalOfAnotherJob : public OnATerminalOfAnotherJob {
 protected:
  EditingOnATerminalOfAnotherJob()
      : OnATerminalOfAnotherJob(testing::PseudoTerminal::Modes::kAsOpened) {}
};

TEST_F(EditingOnATerminalOfAnotherJob, TheLineIsNotDrawnAgainAfterTheRequest) {
#if !defined(POWERSUM_TEST_LINE_EDITING)
  GTEST_SKIP() << "a build without line editing draws no line again";
#endif
  const int slave = dup(terminal_.slave());
  ASSERT_GE(slave, 0);
  ASSERT_NO_FATAL_FAILURE(Start({testing::PowersumPath()}, terminal_.slave(),
                                /*foreground=*/true, {"TERM=xterm", "LC_ALL=C.UTF-8"}));
  EXPECT_TRUE(WaitUntil(pid_, [&](const ProcessState&) { return Editing(terminal_.master()); }));
  ASSERT_NO_FATAL_FAILURE(StopAsCtrlZDoes());
  // Everything the run wrote before its stop, behind a mark of the test's.
  ASSERT_NO_FATAL_FAILURE(ReadUpToAMark(slave));
  KillAsTheShellDoes();
  ExpectEndedByTheRequestShowingNothing();
}

// State: a run started in the background, where the line editor is to
// set the terminal's modes as it starts: stopped for it. Event: kill %1.
// The run ends by the request, without stopping again on the shell's
// terminal or writing anything there.
TEST_F(EditingOnATerminalOfAnotherJob, AnEditorStartedInTheBackgroundEndsByTheRequest) {
#if !defined(POWERSUM_TEST_LINE_EDITING)
  GTEST_SKIP() << "a build without line editing leaves the terminal's modes alone";
#endif
  const int slave = dup(terminal_.slave());
  ASSERT_GE(slave, 0);
  ASSERT_NO_FATAL_FAILURE(Start({testing::PowersumPath()}, terminal_.slave(),
                                /*foreground=*/false, {"TERM=xterm", "LC_ALL=C.UTF-8"}));
  EXPECT_TRUE(WaitUntil(pid_, [](const ProcessState& process) { return process.state == 'T'; }));
  ASSERT_NO_FATAL_FAILURE(ReadUpToAMark(slave));
  KillAsTheShellDoes();
  // Gone, never stopped again on the shell's terminal.
  ASSERT_NO_FATAL_FAILURE(WaitUntilGone());
  ExpectEndedByTheRequestShowingNothing();
}

// State: a run that reaches a line to edit while the shell holds the
// terminal (as after Ctrl+Z and bg): its first prompt held up by the
// terminal's suspended output until the shell took the terminal back, the
// run stopped then for the editor's modes. Event: kill %1. The run ends by
// the request, without stopping again, setting the shell's terminal's
// modes, or writing anything there.
TEST_F(EditingOnATerminalOfAnotherJob, ALineReachedInTheBackgroundEndsByTheRequest) {
#if !defined(POWERSUM_TEST_LINE_EDITING)
  GTEST_SKIP() << "a build without line editing leaves the terminal's modes alone";
#endif
  const int slave = dup(terminal_.slave());
  ASSERT_GE(slave, 0);
  ASSERT_EQ(tcflow(slave, TCOOFF), 0);
  ASSERT_NO_FATAL_FAILURE(Start({testing::PowersumPath()}, terminal_.slave(),
                                /*foreground=*/true, {"TERM=xterm", "LC_ALL=C.UTF-8"}));
  EXPECT_FALSE(WaitUntilAsleepInAWrite(pid_).empty());
  ASSERT_NO_FATAL_FAILURE(TakeTheTerminalBack());
  ASSERT_EQ(tcflow(slave, TCOON), 0);
  EXPECT_TRUE(WaitUntil(pid_, [](const ProcessState& process) { return process.state == 'T'; }));
  termios shells{};
  ASSERT_EQ(tcgetattr(terminal_.master(), &shells), 0);
  ASSERT_NO_FATAL_FAILURE(ReadUpToAMark(slave));
  KillAsTheShellDoes();
  ASSERT_NO_FATAL_FAILURE(WaitUntilGone());
  termios after{};
  ASSERT_EQ(tcgetattr(terminal_.master(), &after), 0);
  const std::string shown = ReadToTheEnd();

  EXPECT_TRUE(WIFSIGNALED(status_) && WTERMSIG(status_) == SIGTERM) << status_;
  EXPECT_EQ(shown, "");
  EXPECT_EQ(after.c_lflag, shells.c_lflag);
}

// State: a line edited in the foreground, the echo of a typed character
// held up by the terminal's suspended output; the run stopped there by
// Ctrl+Z, the terminal then taken back by the shell and its output let go.
// Event: kill %1. The system would make a write it stopped inside again
// by itself after the continue: the echo never reaches the shell's
// terminal, and the run ends by the request.
TEST_F(EditingOnATerminalOfAnotherJob, AnEchoStoppedInsideWritesNothingAfterTheRequest) {
#if !defined(POWERSUM_TEST_LINE_EDITING)
  GTEST_SKIP() << "a build without line editing echoes nothing of its own";
#endif
  const int slave = dup(terminal_.slave());
  ASSERT_GE(slave, 0);
  ASSERT_NO_FATAL_FAILURE(Start({testing::PowersumPath()}, terminal_.slave(),
                                /*foreground=*/true, {"TERM=xterm", "LC_ALL=C.UTF-8"}));
  // Editing, and asleep in its wait for a key, the prompt drawn.
  EXPECT_TRUE(WaitUntil(pid_, [&](const ProcessState&) { return Editing(terminal_.master()); }));
  EXPECT_TRUE(testing::WaitUntilAsleep(pid_));
  ASSERT_EQ(tcflow(slave, TCOOFF), 0);
  ASSERT_EQ(write(terminal_.master(), "2", 1), 1);
  // The character read, and its echo waiting for the terminal.
  EXPECT_TRUE(WaitUntil(pid_, [&](const ProcessState&) {
    int unread = -1;
    return ioctl(slave, FIONREAD, &unread) == 0 && unread == 0;
  }));
  EXPECT_FALSE(WaitUntilAsleepInAWrite(pid_).empty());
  ASSERT_NO_FATAL_FAILURE(StopAsCtrlZDoes());
  ASSERT_EQ(tcflow(slave, TCOON), 0);
  ASSERT_NO_FATAL_FAILURE(ReadUpToAMark(slave));
  KillAsTheShellDoes();
  ExpectEndedByTheRequestShowingNothing();
}

// --- State: past a write of the output that threw, which the run's body
// caught. Event: a terminating signal while the run waits for input. No
// hold is left behind: the signal ends the run, behind its finished
// output.
TEST_F(Ending, ASignalAfterAWriteThatThrewEndsTheRun) {
  int answers[2];
  ASSERT_EQ(pipe2(answers, O_CLOEXEC), 0);
  const int out = Create(".out");
  const int err = Create(".err");
  const pid_t pid =
      testing::StartCommand({POWERSUM_FAULT_PROGRAM, "throw-in-write"}, answers[0], out, err);
  close(answers[0]);
  close(out);
  close(err);
  EXPECT_TRUE(testing::WaitUntilAsleep(pid));  // in its read
  kill(pid, SIGTERM);
  const Ended run = WaitFor(pid, 30s);
  close(answers[1]);
  const std::string written = testing::ReadFileBytes(Path(".out"));
  unlink(Path(".out").c_str());

  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.signal, SIGTERM);
  EXPECT_TRUE(testing::EndsWith(written, "after\r\n")) << written;
}

}  // namespace
}  // namespace powersum
