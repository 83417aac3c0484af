// One batch's figures, computed once: the statistics make this record from
// a batch's runs (figuresOf), right after the batch ends or, for a merge's
// union, once the shards are read; the export reader fills the same record
// from a file. The text report, every export writer, the checks, the merge
// and the comparison only read it. A new figure goes here and into
// figuresOf, and from there to each place that shows it.
#pragma once

#include <cstdint>
#include <vector>

#include "model/rate.h"
#include "model/runs.h"
#include "stats/check.h"
#include "stats/metricstats.h"
#include "stats/noise.h"
#include "stats/statistics.h"

constexpr int kHistogramBins = 10;

struct BatchFigures {
  uint64_t runs;
  uint64_t failed;
  std::vector<Failure> failures;  // as the workers met them
  double runsPerSecond;
  double succeededPerSecond;  // the successful runs a second; 0 in a batch read back
  RunTimes runTime;           // runs 0 without runs
  // The successful runs' times, all runs' when none failed (their response
  // times are the rate's succeededResponse). Absent only in a batch read
  // from an export written before the figure was.
  RunTimes succeeded;
  bool succeededAbsent;
  uint64_t userMicros;
  uint64_t systemMicros;
  double cpuMeanPerRun;
  uint64_t cpuMaxPerRun;
  // The successful runs' CPU times, where the session kept them (a verdict
  // judges them); runs 0 elsewhere, and in a batch read back.
  RunTimes succeededCpu;
  bool peakKnown;  // some run's peak was known: the two figures below are over those runs
  double meanPeakKiB;
  uint64_t maxPeakKiB;
  uint64_t peaksUnknown;  // runs whose peak could not be known; not kept in the exports
  std::vector<Bin> histogram;
  bool paced;  // with --rate: the rate's figures
  RateSummary rate;
  bool noiseJudged;  // false for a union of batches and for a batch read back
  Noise noise;
  std::vector<CheckResult> checks;     // with --check: each check's result, in order
  std::vector<MetricSummary> metrics;  // each metric the runs reported, in the order first reported
  MetricFaults metricFaults;           // what the runs wrote that could not be read
};

// A batch's figures from its runs over wallMicros; rate with --rate, else
// null; load where the noise is to be judged, else null; each check judged
// by the figures.
BatchFigures figuresOf(const BatchRuns& runs, uint64_t wallMicros, const RateSummary* rate, const MachineLoad* load,
                       const std::vector<Check>& checks);

double runsPerSecond(uint64_t runs, uint64_t wallMicros);
