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

#include "model/rate.h"
#include "model/rateplan.h"
#include "stats/ratestats.h"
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
  // With a plan of stages the due times follow it, not rate; its time is
  // the duration.
  const RatePlan* plan = nullptr;
};

// A schedule for workers x runsPerWorker runs (runsPerWorker ignored with
// a duration) that starts at startMicros.
void startSchedule(Schedule* schedule, double rate, uint64_t durationMicros, int32_t workers, int32_t runsPerWorker,
                   uint64_t startMicros);

// Runs due on the plan's own schedule over its time; the plan outlives the schedule.
void followPlan(Schedule* schedule, const RatePlan* plan);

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
