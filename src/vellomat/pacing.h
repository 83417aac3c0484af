// When the runs of a batch start: back to back by default, at a fixed rate
// with --rate, until a time is up with --duration; and what a paced batch
// reports of its starts.
//
// With a rate, run i of the batch is due at the batch's start + i / rate.
// The workers take the due runs in order, through one counter, whichever
// worker is free; one that is free early sleeps until its run's due time,
// one that comes to a run after its due time starts it at once, late.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "stats/statistics.h"
#include "vellomat/runs.h"

// How the runs of one batch are paced; shared by its workers.
struct Schedule {
  double rate;                    // runs per second; 0: each worker back to back
  uint64_t startMicros;           // the batch's start, on readMicroseconds's clock
  uint64_t durationMicros;        // 0: no time limit for the batch
  int64_t runsPerWorker;          // without a duration; with a rate, the batch has workers x this many
  int64_t dueRuns;                // with a rate and no duration: how many runs are due
  std::atomic<uint64_t> nextRun;  // with a rate: the next due run to take
  // False while the workers are still being started: the schedule's time
  // zero is read once they all are, so no start is late for the tool's own
  // sake. startMicros is read only once this is true.
  std::atomic<bool> ready;
};

// A schedule for workers x runsPerWorker runs (runsPerWorker ignored with
// a duration) that starts at startMicros.
void startSchedule(Schedule* schedule, double rate, uint64_t durationMicros, int32_t workers, int32_t runsPerWorker,
                   uint64_t startMicros);

// Holds the schedule until openSchedule gives its time zero.
void holdSchedule(Schedule* schedule);
void openSchedule(Schedule* schedule, uint64_t startMicros);

// How many runs at this rate fall due within the duration.
uint64_t runsDueWithin(double rate, uint64_t durationMicros);

// True when every due time of the schedule can be counted in whole
// microseconds exactly: lastIndex is the last run's index.
bool scheduleFits(double rate, double lastIndex);

// Seconds as whole microseconds, to the nearest.
uint64_t secondsToMicros(double seconds);

// Run i's due time from the batch's start, to the nearest microsecond.
uint64_t dueOffsetMicros(double rate, uint64_t index);

// What a worker does next.
struct NextRun {
  bool go;            // false: the worker is done
  int64_t dueMicros;  // with a rate: when the run is due, from the batch's start; -1 otherwise
};

// The worker's next run, after it made runsDone runs; nowMicros is read
// only with a duration and no rate (pass the clock's reading then).
NextRun takeNextRun(Schedule* schedule, uint64_t runsDone, uint64_t nowMicros);

// True when takeNextRun needs the time.
bool needsTime(const Schedule& schedule);

// A start later than this after its due time counts as late: its worker
// was busy when the run came due. A worker that waited for the run wakes
// within tens of microseconds.
constexpr uint64_t kLateMicros = 1000;

// One paced run's times, from the batch's start.
struct PacedRun {
  uint64_t dueMicros;
  uint64_t startMicros;
  uint64_t micros;  // launch to end
  bool failed;      // the run failed: its response is left out of the successful runs'
};

// What a paced batch reports of its starts.
struct RateSummary {
  double asked;
  double achieved;     // runs per second from the batch's start to one asked interval after the last launch
  uint64_t lateCount;  // starts more than kLateMicros after their due time
  // How long after its due time each run started, over all runs; the
  // median of an even count is the mean of the middle two.
  double latenessMedianMicros;
  uint64_t latenessP99Micros;
  uint64_t latenessMaxMicros;
  RunTimes response;           // due time to end: what a caller arriving at the due time waits
  RunTimes succeededResponse;  // the same over the successful runs only: all of them when none failed
  bool bounded;                // with --duration: runs due within it that never started are dropped
  uint64_t dropped;            // due within the duration, never started
};

// How many workers a mean run of serviceMicros needs to keep up with the
// rate, rounded up; 0 without runs.
uint64_t workersNeeded(double rate, double serviceMicros);

RateSummary summarizeRate(double asked, const std::vector<PacedRun>& runs);

// The paced runs of a batch, from the workers' kept records.
RateSummary rateOfBatch(double asked, const BatchRuns& runs);
