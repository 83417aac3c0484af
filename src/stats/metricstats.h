// Summaries of the figures runs report about themselves (a request's own
// time, rows read): the same nearest-rank percentiles as the run times.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "model/metrics.h"
#include "model/runs.h"

// Over values sorted from the least.
MetricFigures summarizeMetric(std::span<const double> sorted);
// Over the values of both, each sorted from the least, as if they were one.
MetricFigures summarizeMetric(std::span<const double> sorted, std::span<const double> more);

// The metric of that name, or null.
const MetricSummary* findMetric(const std::vector<MetricSummary>& metrics, const std::string& name);

// Each metric's figures over the batch's values (runs->metricValues), in
// their order, in place of those runs->metrics held.
void summarizeMetrics(BatchRuns* runs);
