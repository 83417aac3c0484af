// A measured invocation from end to end, as main hands it over once the
// options are read: the export files refused or opened, the candidates
// made ready and set up, warmed up, the session measured (session.h),
// reported and checked (sessionreport.h), the candidates cleaned up, the
// exports written (exportfiles.h), and the status it ends with.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "vellomat/options.h"

// The batches the measuring options ask for, their report and exports:
// open the outputs, warm up, measure, report, write, end. Returns the exit
// status, or ends the program as the stop that cut it short would have.
int runMeasured(int32_t parallelCount, int32_t runCount, const std::vector<Text>& words, const Text& cmdLine,
                const Measures& measures);
