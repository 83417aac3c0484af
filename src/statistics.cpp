// Summaries of run times and of batch totals; see statistics.h.

#include "statistics.h"

#include <algorithm>
#include <cmath>

namespace {

// Condenses measured microseconds into millisecond figures and histogram bars. summarizeRunTimes
// sorts its own copy, takes the mean, deviation and extremes from spreadOf, and reads the median
// and percentiles by position, which needs the sorted order. histogramOf works on unsorted times.
double toMs(uint32_t micros) { return micros / 1000.0; }

// The nearest-rank percentile of sorted values.
uint32_t percentile(const std::vector<uint32_t>& sorted, int percent) {
  // Adding 99 rounds the division up: for 250 values p99 gives (24750 + 99) / 100 = 248, so index
  // 247. Callers must pass at least one value.
  size_t rank = (sorted.size() * static_cast<size_t>(percent) + 99) / 100;
  return sorted[std::max<size_t>(rank, 1) - 1];
}

}  // namespace

RunTimes summarizeRunTimes(std::vector<uint32_t> micros) {
  RunTimes times{};
  times.runs = micros.size();
  if (micros.empty()) return times;
  std::sort(micros.begin(), micros.end());
  std::vector<double> ms(micros.size());
  std::transform(micros.begin(), micros.end(), ms.begin(), toMs);
  Spread spread = spreadOf(ms);
  size_t middle = micros.size() / 2;
  times.minMs = spread.min;
  times.maxMs = spread.max;
  times.meanMs = spread.mean;
  times.stddevMs = spread.stddev;
  times.medianMs = micros.size() % 2 == 1 ? ms[middle] : (ms[middle - 1] + ms[middle]) / 2;
  times.p90Ms = toMs(percentile(micros, 90));
  times.p99Ms = toMs(percentile(micros, 99));
  return times;
}

std::vector<Bin> histogramOf(const std::vector<uint32_t>& micros, int bins) {
  if (micros.empty() || bins < 1) return {};
  auto [low, high] = std::minmax_element(micros.begin(), micros.end());
  // Equal extremes would make the width 0, and the division below needs a positive one.
  if (*low == *high) return {Bin{toMs(*low), toMs(*high), micros.size()}};
  double width = static_cast<double>(*high - *low) / bins;
  std::vector<Bin> histogram;
  for (int i = 0; i < bins; ++i) {
    histogram.push_back(Bin{toMs(*low) + i * width / 1000, toMs(*low) + (i + 1) * width / 1000, 0});
  }
  for (uint32_t time : micros) {
    auto bin = static_cast<size_t>((time - *low) / width);
    // The longest time divides to bins itself, one past the end, so it is put in the last bar:
    // from 1000 to 2000 in 4 bars, 2000 gives 4 and lands in bar 3.
    ++histogram[std::min(bin, histogram.size() - 1)].count;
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
  auto [low, high] = std::minmax_element(values.begin(), values.end());
  spread.min = *low;
  spread.max = *high;
  return spread;
}
