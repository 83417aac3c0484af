// Summaries of the figures runs report about themselves (a request's own
// time, rows read): the same nearest-rank percentiles as the run times.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "format/metricsread.h"

struct MetricFigures {
  uint64_t runs;  // that reported the metric; the rest are 0 when none did
  double min;
  double median;
  double mean;
  double p90;
  double p99;
  double max;
};

// Over values sorted from the least.
MetricFigures summarizeMetric(std::span<const double> sorted);
// Over the values of both, each sorted from the least, as if they were one.
MetricFigures summarizeMetric(std::span<const double> sorted, std::span<const double> more);

// One metric of one batch: over every run that reported it, and over the
// successful ones alone (the same when none failed).
struct MetricSummary {
  std::string name;
  MetricKind kind;
  MetricFigures all;
  MetricFigures succeeded;
};

// The metric of that name, or null.
const MetricSummary* findMetric(const std::vector<MetricSummary>& metrics, const std::string& name);

// What runs wrote that could not be read, in one batch.
struct MetricFaults {
  uint64_t badLines;
  uint64_t badRuns;                  // runs with a bad line
  uint64_t cutRuns;                  // runs that wrote past kMetricBytesPerRun
  std::vector<std::string> samples;  // the first few bad lines, as written
};
