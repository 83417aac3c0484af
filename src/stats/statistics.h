// Summaries of run times and of batch totals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/times.h"

// Over times sorted from the shortest: a batch of millions is summed up
// where it lies, never copied.
RunTimes summarizeRunTimes(const std::vector<uint64_t>& sorted);

// The nearest rank (1 to count) of a percentile of count values; count > 0.
size_t nearestRank(size_t count, double percent);

// The nearest-rank percentile of sorted times; 0 without any.
uint64_t percentileOf(const std::vector<uint64_t>& sorted, double percent);

// The mean of the middle two for an even count; sorted is not empty.
double medianOf(const std::vector<uint64_t>& sorted);

// One bar of a histogram: runs with from <= time < to (the last bar
// includes its upper end). Edges are whole microseconds.
struct Bin {
  uint64_t fromMicros;
  uint64_t toMicros;
  uint64_t count;
};

// Equal-width bars from the shortest run to the longest, over sorted
// times; one bar when all runs took the same time, none without runs.
std::vector<Bin> histogramOf(const std::vector<uint64_t>& sorted, int bins);

// Mean, sample standard deviation, least, greatest and median (of an even
// count, the mean of the two middle values) of some values.
struct Spread {
  double mean;
  double stddev;
  double min;
  double max;
  double median;
};

Spread spreadOf(const std::vector<double>& values);

// The sorted times without those of removed (sorted too, each one a time
// of sorted): the times of a subset of the runs, such as the successful
// ones, to sum up as the whole is.
std::vector<uint64_t> timesWithout(const std::vector<uint64_t>& sorted, const std::vector<uint64_t>& removed);

// The median of the times' distances from their median: half of the times
// lie within it of the median. 0 without times.
double medianDeviationOf(const std::vector<uint64_t>& sorted);
