// What each run reports about itself, turned into the values the batch
// keeps: the lines of its VELLOMAT_METRICS file, and figures that --metric
// takes from its standard output. Done on the worker, right after the run.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pattern/pattern.h"
#include "vellomat/runs.h"

// --metric NAME=REGEX: the first group of the regular expression's first
// match in each line of the run's output is a value of NAME.
struct OutputMetric {
  std::string name;
  std::string expression;  // as given, after the '='
  std::shared_ptr<const LinePattern> pattern;
};

// Reads "NAME=REGEX". Returns an empty text, or why it is not one.
std::string parseOutputMetric(const std::string& text, OutputMetric* metric);

// The run's values by metric number, NaN where it reported none; names new
// to the session go into the book, and what cannot be read is counted there.
void readRunReport(MetricBook* book, const std::vector<OutputMetric>& fromOutput, const RunReport& report,
                   std::vector<double>* values);

// "2 lines in 2 runs could not be read: 'inner fast', 'x 1zs'" and the runs
// that wrote past the bound; nothing when all was read.
std::vector<std::string> metricFaultLines(const MetricFaults& faults);

// Moves the book's faults out, for the batch that just ended.
MetricFaults takeMetricFaults(MetricBook* book);
