// The platform layer as the fuzz targets link it: ending the program throws
// ProgramExit instead, and standard output is kept in memory, so that one
// process can run the tool's code again and again and see what it did.
#pragma once

#include <string>

struct ProgramExit {
  int status;
};

// Everything written to standard output since it was last cleared, as the
// tool handed it over (line feeds not yet widened).
std::string& capturedOutput();
