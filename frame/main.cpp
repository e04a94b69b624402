#include "frame/command_line.h"

// With no argument the dialogue runs; options and one-shot sums otherwise.
int main(int argc, char** argv) { powersum::RunCommandLine(argc, argv); }
