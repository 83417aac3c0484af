// What the measuring options print after the totals, as lines of ASCII
// text (the driver prints them in the build's text).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform.h"
#include "runs.h"
#include "statistics.h"

// One timed batch.
struct BatchResult {
  int32_t parallelCount;
  int32_t runCount;
  UtcTime start;
  UtcTime end;
  uint32_t totalMs;     // as printed
  uint64_t wallMicros;  // the same span, finer, for rates
  BatchRuns runs;
};

// One row of a sweep: the batches of one parallel count taken together.
struct SweepRow {
  int32_t parallelCount;
  double totalMs;  // mean over the row's batches
  double runsPerSecond;
  double speedup;     // over the first row
  double efficiency;  // speedup divided by the parallel count
  double medianMs;
  double p99Ms;
  bool best;  // the most runs per second
};

constexpr int kHistogramBins = 10;

double runsPerSecond(uint64_t runs, uint64_t wallMicros);

// --stats: runs, failures, throughput, run times, CPU time and a histogram.
std::vector<std::string> runReport(const BatchRuns& runs, uint64_t wallMicros);

// --repeat: the totals' mean, spread and range.
std::vector<std::string> totalsReport(const std::vector<BatchResult>& batches);

// Consecutive batches of one parallel count form a row.
std::vector<SweepRow> sweepRows(const std::vector<BatchResult>& batches);
std::vector<std::string> sweepTable(const std::vector<SweepRow>& rows, int32_t runCount);

// "2026-12-15T10:00:00Z"
std::string isoStamp(const UtcTime& time);
