// The program the tests run, whichever way a test program starts it: its
// path, the launcher it runs through, and the scratch files that carry a
// run's bytes. Both process runners use it: run_program.cpp, which starts
// the program itself, and node/run_program.cpp, which has Node start it.
#pragma once

#include <string>

namespace powersum::testing {

// The path of the program under test: POWERSUM_BINARY, or the program named
// by the environment variable POWERSUM_TEST_BINARY where that is set.
std::string PowersumPath();

// Whether the programs run through a launcher (POWERSUM_TEST_LAUNCHER): an
// emulator for a cross build, or Wine. The test programs of a cross build
// run under the same emulator.
bool UnderEmulator();

// What a program wrote on standard error, less the line an emulator adds
// when its program ends by a signal that dumps core ("qemu: uncaught
// target signal 3 (Quit) - core dumped").
std::string WithoutEmulatorNotice(std::string error_text);

// A new empty file in $TMPDIR (else /tmp) whose name tells `what` it holds;
// the caller removes it.
std::string ScratchFile(const char* what);

// Replaces what the file at `path` holds with `bytes`.
void WriteFileBytes(const std::string& path, const std::string& bytes);

}  // namespace powersum::testing
