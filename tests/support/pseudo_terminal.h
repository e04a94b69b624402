// A pseudo-terminal for a test: the master side is the test's keyboard and
// screen, the slave side is the terminal that the code under test (or a
// started program) reads and writes. Both sides are closed when it goes.
#pragma once

namespace powersum::testing {

class PseudoTerminal {
 public:
  // How the slave side treats what is typed and written.
  enum class Modes {
    kAsOpened,          // the system's own: lines, echo, CR before every LF
    kLinesWithoutEcho,  // line by line, as a user types; the master stays quiet
    kRaw,               // the bytes as written, no line-end processing
  };

  // Neither side is the test's controlling terminal, so a hang-up sends the
  // test no SIGHUP; neither is inherited by a program started with exec.
  explicit PseudoTerminal(Modes modes = Modes::kAsOpened);
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  ~PseudoTerminal();

  // Whether both sides opened and took their modes.
  bool Opened() const { return opened_; }
  int master() const { return master_; }
  int slave() const { return slave_; }

  // The slave side once a started program holds its own copy, so that the
  // program's end is the terminal's; the master side to hang up.
  void CloseSlave();
  void CloseMaster();

 private:
  int master_ = -1;
  int slave_ = -1;
  bool opened_ = false;
};

}  // namespace powersum::testing
