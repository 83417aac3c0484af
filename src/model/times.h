// The summary of a batch's run times, as the figures, the rate and the
// exports hold it.
#pragma once

#include <cstdint>

// Run times in microseconds. Percentiles are nearest-rank: p99 is the
// smallest time at or below which 99 % of the runs lie, always a time
// that was measured. The median of an even count is the mean of the two
// middle times; the standard deviation is the sample's (n - 1), 0 for one run.
struct RunTimes {
  uint64_t runs;
  uint64_t minMicros;
  double medianMicros;
  double meanMicros;
  double stddevMicros;
  uint64_t p90Micros;
  uint64_t p99Micros;
  uint64_t maxMicros;
};
