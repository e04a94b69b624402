/*
 * Opens a pseudo-terminal pair and sets the slave's modes before it counts as opened. The
 * constructor stops at the first step that fails, leaving opened_ false, and the destructor closes
 * whichever sides did open.
 */
#include "tests/support/pseudo_terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace powersum::testing {
namespace {

bool SetModes(int slave, PseudoTerminal::Modes modes) {
  if (modes == PseudoTerminal::Modes::kAsOpened) return true;
  termios settings{};
  if (tcgetattr(slave, &settings) != 0) return false;
  if (modes == PseudoTerminal::Modes::kRaw) {
    cfmakeraw(&settings);
  } else {
    settings.c_lflag |= ICANON;
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  }
  return tcsetattr(slave, TCSANOW, &settings) == 0;
}

void CloseSide(int& side) {
  if (side >= 0) close(side);
  // Marks the side closed, so that the destructor, coming after CloseSlave or CloseMaster, does
  // not close a descriptor number reused since.
  side = -1;
}

}  // namespace

PseudoTerminal::PseudoTerminal(Modes modes) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
  slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
  opened_ = slave_ >= 0 && SetModes(slave_, modes);
}

PseudoTerminal::~PseudoTerminal() {
  CloseSlave();
  CloseMaster();
}

void PseudoTerminal::CloseSlave() { CloseSide(slave_); }

void PseudoTerminal::CloseMaster() { CloseSide(master_); }

}  // namespace powersum::testing
