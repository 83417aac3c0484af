// What the workers record of their runs, for the measuring options: each
// worker writes only its own record, and hands it over once, when it ends,
// so the runs themselves take no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform.h"

// One way runs failed, and how often.
struct Failure {
  bool signalled;  // killed by a signal (POSIX), not ended with a status
  int32_t code;    // the exit status or the signal's number
  uint64_t count;
};

// One worker's runs.
struct WorkerRuns {
  std::vector<uint32_t> micros;   // each run's wall time, launch to reaped
  std::vector<int32_t> statuses;  // each run's status, minus the signal when killed; kept when asked for
  std::vector<Failure> failures;
  uint64_t userMicros;
  uint64_t systemMicros;
  WorkerRuns* next;
};

// The runs of one batch as the workers hand them over.
struct RunLog {
  bool keepStatuses;
  std::atomic<uint64_t> done;  // runs ended so far, for the progress line
  std::atomic<WorkerRuns*> workers;
};

// Every run of one batch.
struct BatchRuns {
  std::vector<uint32_t> micros;
  std::vector<int32_t> statuses;
  std::vector<Failure> failures;
  uint64_t failed;
  uint64_t userMicros;
  uint64_t systemMicros;
};

WorkerRuns* startRecording(const RunLog* log, int32_t runCount);
void recordRun(RunLog* log, WorkerRuns* mine, uint64_t micros, const RunResult& result);
void handOver(RunLog* log, WorkerRuns* mine);

// Takes every worker's runs once all have ended; the log is empty after.
BatchRuns collectRuns(RunLog* log);

// Adds the runs of one batch to those of another.
void addRuns(BatchRuns* into, const BatchRuns& from);
