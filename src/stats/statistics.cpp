// Summaries of run times and of batch totals; see statistics.h.

#include "stats/statistics.h"

#include <algorithm>
#include <cmath>

size_t nearestRank(size_t count, double percent) {
  auto rank = static_cast<size_t>(std::ceil(static_cast<double>(count) * percent / 100 - 1e-9));
  return std::clamp<size_t>(rank, 1, count);
}

uint64_t percentileOf(const std::vector<uint64_t>& sorted, double percent) {
  if (sorted.empty()) return 0;
  return sorted[nearestRank(sorted.size(), percent) - 1];
}

double medianOf(const std::vector<uint64_t>& sorted) {
  size_t middle = sorted.size() / 2;
  return sorted.size() % 2 == 1 ? static_cast<double>(sorted[middle])
                                : (static_cast<double>(sorted[middle - 1]) + static_cast<double>(sorted[middle])) / 2;
}

RunTimes summarizeRunTimes(const std::vector<uint64_t>& sorted) {
  RunTimes times{};
  times.runs = sorted.size();
  if (sorted.empty()) return times;
  // Welford's running mean and squares: no second copy, and no loss of
  // precision over millions of runs.
  double mean = 0;
  double squares = 0;
  for (size_t i = 0; i < sorted.size(); ++i) {
    double value = static_cast<double>(sorted[i]);
    double delta = value - mean;
    mean += delta / static_cast<double>(i + 1);
    squares += delta * (value - mean);
  }
  times.minMicros = sorted.front();
  times.maxMicros = sorted.back();
  times.meanMicros = mean;
  times.stddevMicros = sorted.size() > 1 ? std::sqrt(squares / static_cast<double>(sorted.size() - 1)) : 0;
  times.medianMicros = medianOf(sorted);
  times.p90Micros = percentileOf(sorted, 90);
  times.p99Micros = percentileOf(sorted, 99);
  return times;
}

std::vector<Bin> histogramOf(const std::vector<uint64_t>& sorted, int bins) {
  if (sorted.empty() || bins < 1) return {};
  uint64_t low = sorted.front();
  uint64_t high = sorted.back();
  if (low == high) return {Bin{low, high, sorted.size()}};
  // Whole-microsecond edges, spread as evenly as integers allow.
  auto edge = [&](int i) { return low + static_cast<uint64_t>(static_cast<double>(high - low) * i / bins); };
  std::vector<Bin> histogram;
  for (int i = 0; i < bins; ++i) histogram.push_back(Bin{edge(i), edge(i + 1), 0});
  size_t bin = 0;
  for (uint64_t time : sorted) {
    while (bin + 1 < histogram.size() && time >= histogram[bin].toMicros) ++bin;
    ++histogram[bin].count;
  }
  return histogram;
}

Spread spreadOf(const std::vector<double>& values) {
  Spread spread{};
  if (values.empty()) return spread;
  double sum = 0;
  for (double value : values) sum += value;
  spread.mean = sum / static_cast<double>(values.size());
  double squares = 0;
  for (double value : values) squares += (value - spread.mean) * (value - spread.mean);
  spread.stddev = values.size() > 1 ? std::sqrt(squares / static_cast<double>(values.size() - 1)) : 0;
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  size_t middle = sorted.size() / 2;
  spread.min = sorted.front();
  spread.max = sorted.back();
  spread.median = sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  return spread;
}

std::vector<uint64_t> timesWithout(const std::vector<uint64_t>& sorted, const std::vector<uint64_t>& removed) {
  std::vector<uint64_t> kept;
  kept.reserve(sorted.size() - std::min(removed.size(), sorted.size()));
  // Both sorted: one pass takes out each removed time once.
  size_t next = 0;
  for (uint64_t time : sorted) {
    while (next < removed.size() && removed[next] < time) ++next;
    if (next < removed.size() && removed[next] == time) {
      ++next;
      continue;
    }
    kept.push_back(time);
  }
  return kept;
}

double medianDeviationOf(const std::vector<uint64_t>& sorted) {
  if (sorted.empty()) return 0;
  // Twice every distance is a whole number, as twice the median is.
  uint64_t twiceMedian = sorted[(sorted.size() - 1) / 2] + sorted[sorted.size() / 2];
  std::vector<uint64_t> distances;
  distances.reserve(sorted.size());
  for (uint64_t time : sorted)
    distances.push_back(2 * time > twiceMedian ? 2 * time - twiceMedian : twiceMedian - 2 * time);
  std::sort(distances.begin(), distances.end());
  return medianOf(distances) / 2;
}
