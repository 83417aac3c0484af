// The workers and their run loop: a batch is parallelCount threads that
// each take their runs from one shared job, launch, wait within the time
// limit and record, with the candidate's hooks around the runs. Above them
// a measured batch: its stamps, progress line, schedule and total.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "report/report.h"
#include "vellomat/checkwatch.h"
#include "vellomat/hooks.h"
#include "vellomat/options.h"
#include "vellomat/pacing.h"
#include "vellomat/progress.h"
#include "vellomat/runs.h"

// began: the batch's start on the microsecond clock, when runs are recorded.
// A schedule that is held opens once every worker has started.
void createAndWaitThreads(int32_t parallelCount, int32_t runCount, const Char* cmdLine, const Command* command,
                          RunLog* log, uint64_t began, Progress* progress, Schedule* schedule = nullptr,
                          uint64_t timeoutMicros = 0, const HookCommands* hooks = nullptr,
                          HookFailure* hookFailure = nullptr, const Measures* measures = nullptr,
                          CheckWatch* watch = nullptr);

// Says that the command could not be launched by the worker, and why, and
// ends with status 2; command null: it could not be prepared.
[[noreturn]] void failLaunch(const Command* command, const WorkerLaunches* launches);

// The command made ready for launching, with the runs' reports the
// measures ask for; ends the program when the system refuses.
Command* prepareOrFail(const std::vector<Text>& words, const Text& cmdLine, const Measures& measures);

// One candidate's batch among others that run at the same time.
struct SideBySide {
  std::string name;  // "{cc=clang}"
  const Char* cmdLine;
  const Command* command;
  const HookCommands* hooks;
  HookFailure* hookFailure;
  RunLog* log;  // its own: each batch's runs are collected apart
};

// The candidates' batches of one round at one parallel count, all at
// once, each in parallelCount workers of its own, so that every candidate
// meets the same moment of the machine. Each batch keeps its runs and its
// own span; all are printed after the last has ended, in the order given,
// each after its "Candidate" line. No progress line, no schedule. The
// workers are numbered on from one batch to the next (0 and 1 for two
// batches of one worker each), as VELLOMAT_WORKER and the records say.
std::vector<BatchResult> runSideBySide(int32_t parallelCount, int32_t runCount, int32_t repeat,
                                       const std::vector<SideBySide>& sides, const Measures& measures);

// One timed batch, printed as a plain run prints it, and recorded.
BatchResult runBatch(int32_t parallelCount, int32_t runCount, int32_t repeat, const std::string& title,
                     const Char* cmdLine, const Command* command, const Measures& measures, RunLog* log,
                     const HookCommands* hooks, HookFailure* hookFailure);
