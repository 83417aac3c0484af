// Hooks: command lines run through the system's shell around a candidate's
// batches and runs, never timed. A hook that fails stops its candidate.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "vellomat/candidates.h"
#include "vellomat/options.h"

// One candidate's hooks made ready to launch; null where none was given.
struct HookCommands {
  Command* setup;
  Command* prepare;
  Command* conclude;
  Command* cleanup;
  Command* workerSetup;
  Command* workerCleanup;
};

// The first hook of a batch or a candidate that failed, as workers find
// it: the first to fail writes it, the rest see failed and stop.
struct HookFailure {
  std::atomic<bool> failed;
  const char* option;  // "--prepare"
  RunResult result;
  bool launched;  // false: the shell could not be started at all
  int stoppedBy;  // the stop that came before it ended, which ended it; 0 for none
};

// The candidate's values put in first; each hook's output goes where the
// runs' goes (like). False, with what has been made released, when the
// system refuses one.
bool prepareHooks(const Hooks& hooks, const Candidate& candidate, const Command* like, HookCommands* commands);
void releaseHooks(HookCommands* commands);

// Runs the hook to its end, through the calling worker's launches: true
// when it succeeded, or there is none. False when it failed (kept in
// failure, if it is the first), or when a stop came before it could start.
bool runHook(const Command* hook, WorkerLaunches* launches, const char* option, int32_t worker, uint64_t run,
             HookFailure* failure);

// "--setup failed for {cc=gcc}: exit status 1; {cc=gcc} is not measured", or
// "--setup for {cc=gcc} was stopped by SIGINT"
std::string hookFailureLine(const HookFailure& failure, const std::string& candidate);
