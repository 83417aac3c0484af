// Summaries of run times and of batch totals.
#pragma once

#include <cstdint>
#include <vector>

// Run times in milliseconds. Percentiles are nearest-rank: p99 is the
// smallest time at or below which 99 % of the runs lie, always a time
// that was measured. The median of an even count is the mean of the two
// middle times; the standard deviation is the sample's (n - 1), 0 for one run.
struct RunTimes {
  uint64_t runs;
  double minMs;
  double medianMs;
  double meanMs;
  double stddevMs;
  double p90Ms;
  double p99Ms;
  double maxMs;
};

RunTimes summarizeRunTimes(std::vector<uint32_t> micros);

// One bar of a histogram: runs with from <= time < to (the last bar
// includes its upper end).
struct Bin {
  double fromMs;
  double toMs;
  uint64_t count;
};

// Equal-width bars from the shortest run to the longest; one bar when all
// runs took the same time, none without runs.
std::vector<Bin> histogramOf(const std::vector<uint32_t>& micros, int bins);

// Mean, sample standard deviation, least and greatest of some values.
struct Spread {
  double mean;
  double stddev;
  double min;
  double max;
};

Spread spreadOf(const std::vector<double>& values);
