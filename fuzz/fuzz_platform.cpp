// Compiles the POSIX platform source with two functions renamed, so that the replacements below
// can take their names without clashing.
#define exitProgram realExitProgram
#define writeStandardOutput realWriteStandardOutput
#include "platform/platform-posix.cpp"
#undef exitProgram
#undef writeStandardOutput

#include "fuzz_platform.h"

std::string& capturedOutput() {
  // Built on the first call, so it is ready whatever the order of static initialisation.
  static std::string output;
  return output;
}

void writeStandardOutput(const Char* text, size_t count) { capturedOutput() += toBytes(text, count); }

void exitProgram(int status) { throw ProgramExit{status}; }
