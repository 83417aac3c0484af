// Summaries of the runs' own figures; see metricstats.h.

#include "stats/metricstats.h"

#include <algorithm>
#include <cmath>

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

// Values near the largest a double holds add up to infinity: then each
// is taken as its share of the mean.
double meanOf(std::span<const double> a, std::span<const double> b) {
  auto count = static_cast<double>(a.size() + b.size());
  double sum = 0;
  for (double value : a) sum += value;
  for (double value : b) sum += value;
  if (std::isfinite(sum)) return sum / count;
  double mean = 0;
  for (double value : a) mean += value / count;
  for (double value : b) mean += value / count;
  return mean;
}

}  // namespace

MetricFigures summarizeMetric(std::span<const double> sorted) { return summarizeMetric(sorted, {}); }

MetricFigures summarizeMetric(std::span<const double> sorted, std::span<const double> more) {
  MetricFigures figures{};
  size_t count = sorted.size() + more.size();
  if (count == 0) return figures;
  auto at = [&](size_t k) { return nthOfBoth(sorted, more, k); };
  figures.runs = count;
  figures.min = at(0);
  figures.max = at(count - 1);
  figures.mean = meanOf(sorted, more);
  double low = at((count - 1) / 2);
  double high = at(count / 2);
  // Halves first where the sum would pass the largest double.
  figures.median = std::isfinite(low + high) ? (low + high) / 2 : low / 2 + high / 2;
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
