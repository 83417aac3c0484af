// What runs report about themselves, as every program holds it: a metric's
// name and kind, its values over a batch, their figures, and what could not
// be read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A time or a plain number. Times are held in microseconds, the unit of
// the run times, as a double so that nanoseconds survive.
enum class MetricKind : uint8_t { number, time };

// A metric's name and kind, numbered by its place in the book.
struct MetricName {
  std::string name;
  MetricKind kind;
};

// One metric's values over one batch, or several taken together: the
// successful runs' and the failed runs', each sorted from the least.
struct MetricValues {
  std::string name;
  MetricKind kind;
  std::vector<double> succeeded;
  std::vector<double> failed;
};

struct MetricFigures {
  uint64_t runs;  // that reported the metric; the rest are 0 when none did
  double min;
  double median;
  double mean;
  double p90;
  double p99;
  double max;
};

// One metric of one batch: over every run that reported it, and over the
// successful ones alone (the same when none failed).
struct MetricSummary {
  std::string name;
  MetricKind kind;
  MetricFigures all;
  MetricFigures succeeded;
};

// What runs wrote that could not be read, in one batch.
struct MetricFaults {
  uint64_t badLines;
  uint64_t badRuns;                  // runs with a bad line
  uint64_t cutRuns;                  // runs that wrote past kMetricBytesPerRun
  uint64_t notFileRuns;              // runs that left no regular file at VELLOMAT_METRICS (a FIFO, a folder, a link)
  std::vector<std::string> samples;  // the first few bad lines, as written
};
