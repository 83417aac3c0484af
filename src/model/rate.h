// What a paced batch (--rate) reports of its starts, as every program
// holds it: each run's due and start times, and the summary of them.
#pragma once

#include <cstdint>
#include <vector>

#include "model/metrics.h"
#include "model/times.h"

// By default (--late-after) a start later than this after its due time
// counts as late. A worker that waited for the run wakes within tens of
// microseconds on a quiet machine; a loaded one may wake it later.
constexpr uint64_t kLateMicros = 1000;

// One paced run's times, from the batch's start.
struct PacedRun {
  uint64_t dueMicros;
  uint64_t startMicros;
  uint64_t micros;  // launch to end
  bool failed;      // the run failed: its response is left out of the successful runs'
};

// One stage of a plan of rates (--rate 50:30s,200:1m): the runs due within
// its time, each counted in the stage it was due in.
struct StageSummary {
  int32_t stage;  // its place in the plan, from 1
  double fromRate;
  double toRate;
  double startSeconds;  // from the batch's start
  double seconds;
  uint64_t due;        // runs the plan makes due within it
  uint64_t runs;       // of those, the ones that started
  double achieved;     // launches within the stage's time, per second of it
  uint64_t lateCount;  // of its runs, those started more than lateAfterMicros after their due time
  uint64_t dropped;    // due within it, never started; with bounded only
  RunTimes response;   // due time to end
  RunTimes service;    // launch to end
  // Of its runs, the failed ones, and the successful ones' times (all its
  // runs' when none failed); not kept in the exports.
  uint64_t failed = 0;
  RunTimes succeededResponse = {};
  RunTimes succeededService = {};
  // Each metric the runs due within the stage reported, in the batch's
  // order; one none of them reported is left out, as a batch's is.
  std::vector<MetricSummary> metrics = {};
};

// What paced runs reported of themselves: a value a run and metric, the
// run by its place among the paced runs, the metric by its place in names.
struct PacedMetricValue {
  uint64_t run;
  uint32_t metric;
  double value;
};

struct PacedMetrics {
  std::vector<MetricName> names;
  std::vector<PacedMetricValue> values;
};

// What a paced batch reports of its starts.
struct RateSummary {
  double asked;
  double achieved;           // runs per second from the batch's start to one asked interval after the last launch
  uint64_t lateAfterMicros;  // a start later than this after its due time is late
  uint64_t lateCount;        // starts more than lateAfterMicros after their due time
  // How long after its due time each run started, over all runs; the
  // median of an even count is the mean of the middle two.
  double latenessMedianMicros;
  uint64_t latenessP99Micros;
  uint64_t latenessMaxMicros;
  RunTimes response;           // due time to end: what a caller arriving at the due time waits
  RunTimes succeededResponse;  // the same over the successful runs only: all of them when none failed
  bool bounded;                // with --duration: runs due within it that never started are dropped
  uint64_t dropped;            // due within the duration, never started
  // Late starts whose worker was still running its previous run at the due
  // time: the workers take the due runs in order, so every worker was busy.
  // The rest were late only by the time a waiting worker took to wake.
  uint64_t busyLateCount;
  bool busyKnown;                         // false where the workers' own runs are not at hand (a merge)
  std::vector<StageSummary> stages = {};  // with a plan of rates: each stage of some time
};
