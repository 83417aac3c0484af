// Summaries of the runs' own figures; see metricstats.h.

#include "stats/metricstats.h"

#include <algorithm>

#include "stats/statistics.h"

namespace {

// The value at place k (from 0) of the two sorted spans taken as one.
double nthOfBoth(std::span<const double> a, std::span<const double> b, size_t k) {
  // How many of the k before it come from a.
  size_t low = k > b.size() ? k - b.size() : 0;
  size_t high = std::min(k, a.size());
  while (low < high) {
    size_t fromA = low + (high - low) / 2;
    if (a[fromA] < b[k - fromA - 1]) {
      low = fromA + 1;
    } else {
      high = fromA;
    }
  }
  if (low == a.size()) return b[k - low];
  if (k - low == b.size()) return a[low];
  return std::min(a[low], b[k - low]);
}

}  // namespace

MetricFigures summarizeMetric(std::span<const double> sorted) { return summarizeMetric(sorted, {}); }

MetricFigures summarizeMetric(std::span<const double> sorted, std::span<const double> more) {
  MetricFigures figures{};
  size_t count = sorted.size() + more.size();
  if (count == 0) return figures;
  double sum = 0;
  for (double value : sorted) sum += value;
  for (double value : more) sum += value;
  auto at = [&](size_t k) { return nthOfBoth(sorted, more, k); };
  figures.runs = count;
  figures.min = at(0);
  figures.max = at(count - 1);
  figures.mean = sum / static_cast<double>(count);
  figures.median = count % 2 == 1 ? at(count / 2) : (at(count / 2 - 1) + at(count / 2)) / 2;
  figures.p90 = at(nearestRank(count, 90) - 1);
  figures.p99 = at(nearestRank(count, 99) - 1);
  return figures;
}

const MetricSummary* findMetric(const std::vector<MetricSummary>& metrics, const std::string& name) {
  for (const MetricSummary& metric : metrics) {
    if (metric.name == name) return &metric;
  }
  return nullptr;
}

void summarizeMetrics(BatchRuns* runs) {
  runs->metrics.clear();
  for (const MetricValues& values : runs->metricValues) {
    MetricFigures succeeded = summarizeMetric(values.succeeded);
    MetricFigures all = values.failed.empty() ? succeeded : summarizeMetric(values.succeeded, values.failed);
    runs->metrics.push_back(MetricSummary{values.name, values.kind, all, succeeded});
  }
}
