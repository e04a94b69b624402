#include "frame/program.h"

// The command line is not read: the program takes no arguments.
int main() { powersum::RunProgram(); }
