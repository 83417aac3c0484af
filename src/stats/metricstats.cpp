// Summaries of the runs' own figures; see metricstats.h.

#include "stats/metricstats.h"

#include "stats/statistics.h"

MetricFigures summarizeMetric(std::span<const double> sorted) {
  MetricFigures figures{};
  if (sorted.empty()) return figures;
  size_t count = sorted.size();
  double sum = 0;
  for (double value : sorted) sum += value;
  figures.runs = count;
  figures.min = sorted.front();
  figures.max = sorted.back();
  figures.mean = sum / static_cast<double>(count);
  figures.median = count % 2 == 1 ? sorted[count / 2] : (sorted[count / 2 - 1] + sorted[count / 2]) / 2;
  figures.p90 = sorted[nearestRank(count, 90) - 1];
  figures.p99 = sorted[nearestRank(count, 99) - 1];
  return figures;
}

const MetricSummary* findMetric(const std::vector<MetricSummary>& metrics, const std::string& name) {
  for (const MetricSummary& metric : metrics) {
    if (metric.name == name) return &metric;
  }
  return nullptr;
}
