// The noise flags; see noise.h.

#include "stats/noise.h"

#include <algorithm>
#include <cmath>

#include "model/text.h"
#include "stats/statistics.h"

namespace {

// The later runs are the sorted times without the first runs: walked, not
// copied, so that a batch of millions is never held twice. Returns the
// values at the given ranks (from 0, ascending) of that remainder.
std::vector<uint64_t> laterAt(const std::vector<uint64_t>& sorted, const std::vector<uint64_t>& firstSorted,
                              const std::vector<size_t>& ranks) {
  std::vector<uint64_t> values;
  size_t first = 0;
  size_t later = 0;
  // Stops once each rank has its value; the inner loop lets a rank that is listed twice take the
  // same value twice.
  for (size_t i = 0; i < sorted.size() && values.size() < ranks.size(); ++i) {
    // Each first run cancels one equal time, which works only because both lists are sorted: 3 5 5
    // 9 without a first run of 5 leaves 3 5 9. Which of two equal times is dropped makes no
    // difference to the values.
    if (first < firstSorted.size() && firstSorted[first] == sorted[i]) {
      ++first;
      continue;
    }
    while (values.size() < ranks.size() && ranks[values.size()] == later) values.push_back(sorted[i]);
    ++later;
  }
  return values;
}

WarmupFlag judgeWarmup(const std::vector<uint64_t>& sorted, const std::vector<uint64_t>& firstRuns) {
  WarmupFlag flag{};
  flag.workers = firstRuns.size();
  size_t later = sorted.size() - std::min(firstRuns.size(), sorted.size());
  // The flag goes back with judged and fired false, but with its count of workers set.
  if (firstRuns.empty() || later < kNoiseLeastRuns) return flag;
  // Sorted in a copy, as laterAt needs the order and the caller's list is const.
  std::vector<uint64_t> firsts = firstRuns;
  std::sort(firsts.begin(), firsts.end());
  // Ranks count from 0. With 20 later runs the median averages ranks 9 and 10; with 21 both are
  // rank 10.
  size_t middle = later / 2;
  std::vector<size_t> ranks = {nearestRank(later, 25) - 1, later % 2 == 1 ? middle : middle - 1, middle,
                               nearestRank(later, 75) - 1};
  // laterAt fills ranks in order, and one out of order would stall it and leave values missing.
  std::sort(ranks.begin(), ranks.end());
  std::vector<uint64_t> at = laterAt(sorted, firsts, ranks);
  // Looks a value up by its rank, which must be one of those asked for above. Repeated ranks hold
  // equal values, so the first match will do.
  auto valueAt = [&](size_t rank) {
    return at[static_cast<size_t>(std::find(ranks.begin(), ranks.end(), rank) - ranks.begin())];
  };
  uint64_t q1 = valueAt(nearestRank(later, 25) - 1);
  uint64_t q3 = valueAt(nearestRank(later, 75) - 1);
  flag.judged = true;
  flag.firstMedianMicros = medianOf(firsts);
  flag.laterMedianMicros =
      (static_cast<double>(valueAt(later % 2 == 1 ? middle : middle - 1)) + static_cast<double>(valueAt(middle))) / 2;
  flag.laterFenceMicros = q3 + static_cast<uint64_t>(kWarmupIqrs * static_cast<double>(q3 - q1));
  flag.ratio = flag.laterMedianMicros > 0 ? flag.firstMedianMicros / flag.laterMedianMicros : 0;
  // Both must hold: the ratio alone could fire on later runs that vary widely, the fence alone on
  // a tiny rise over very even ones.
  flag.fired = flag.firstMedianMicros > kWarmupRatio * flag.laterMedianMicros &&
               flag.firstMedianMicros > static_cast<double>(flag.laterFenceMicros);
  return flag;
}

// How far the runs from inside on move the mean: the mean of all over the
// mean of those before them, less 1; 0 when there are none or the rest
// took no time.
double meanShiftOf(const std::vector<uint64_t>& sorted, size_t inside) {
  if (inside == 0 || inside == sorted.size()) return 0;
  double within = 0;
  double all = 0;
  for (size_t i = 0; i < sorted.size(); ++i) {
    all += static_cast<double>(sorted[i]);
    // Keeps the running sum as it stands after the last inside run, so one pass gives both means.
    // With 99 runs of 10 and one of 1010 beyond, the means are 20 and 10, a shift of 1.
    if (i + 1 == inside) within = all;
  }
  if (within <= 0) return 0;
  return (all / static_cast<double>(sorted.size())) / (within / static_cast<double>(inside)) - 1;
}

}  // namespace

// Each flag is judged on its own data, and one without enough stays zeroed with fired false, so
// firedFlags and noiseLines need to test nothing else. The load needs just one run, the quartile
// flags kNoiseLeastRuns.
Noise judgeNoise(const std::vector<uint64_t>& sorted, const std::vector<uint64_t>& firstRuns, const MachineLoad& load) {
  Noise noise{};
  // Without runs there are no figures to doubt.
  if (sorted.empty()) return noise;
  if (sorted.size() >= kNoiseLeastRuns) {
    uint64_t q1 = percentileOf(sorted, 25);
    uint64_t q3 = percentileOf(sorted, 75);
    OutlierFlag& outliers = noise.outliers;
    outliers = OutlierFlag{true, sorted.size(), q1, q3, q3 + kOutlierIqrs * (q3 - q1), 0, 0, 0, false};
    // A run exactly at the fence is not an outlier. As the times are sorted, the position found is
    // also the count of runs inside, which meanShiftOf takes.
    auto beyond = std::upper_bound(sorted.begin(), sorted.end(), outliers.fenceMicros);
    outliers.count = static_cast<uint64_t>(sorted.end() - beyond);
    outliers.share = static_cast<double>(outliers.count) / static_cast<double>(sorted.size());
    outliers.meanShift = meanShiftOf(sorted, static_cast<size_t>(beyond - sorted.begin()));
    // Either is enough: many mild outliers raise the share, while a single huge one may barely
    // show there and still drag the mean.
    outliers.fired = outliers.share > kOutlierShare || outliers.meanShift > kOutlierMeanShift;
    SpreadFlag& spread = noise.spread;
    spread = SpreadFlag{true, q1, q3, medianOf(sorted), 0, false};
    spread.iqrOverMedian = spread.medianMicros > 0 ? static_cast<double>(q3 - q1) / spread.medianMicros : 0;
    spread.fired = spread.iqrOverMedian > kSpreadBound;
  }
  noise.warmup = judgeWarmup(sorted, firstRuns);
  // A load equal to the cores does not fire; an unknown load or zero cores leaves the flag
  // unjudged.
  if (load.known && load.cores > 0) noise.load = LoadFlag{true, load.atStart, load.cores, load.atStart > load.cores};
  return noise;
}

std::vector<std::string> firedFlags(const Noise& noise) {
  std::vector<std::string> names;
  if (noise.outliers.fired) names.emplace_back("outliers");
  if (noise.warmup.fired) names.emplace_back("warmup");
  if (noise.load.fired) names.emplace_back("loadAverage");
  if (noise.spread.fired) names.emplace_back("spread");
  return names;
}

// One line for each fired flag, in the order firedFlags names them. Times are kept in microseconds
// and shares as fractions, so both are converted here, at the point of printing.
std::vector<std::string> noiseLines(const Noise& noise) {
  constexpr const char* kUntrusted = "the figures may not be trusted";
  std::vector<std::string> lines;
  if (noise.outliers.fired) {
    lines.push_back(formatted("Noise: %llu of %llu runs (%.3g %%) are outliers, beyond %s ms (Q3 + 3 x IQR): %s",
                              static_cast<unsigned long long>(noise.outliers.count),
                              static_cast<unsigned long long>(noise.outliers.runs), noise.outliers.share * 100,
                              millis(static_cast<double>(noise.outliers.fenceMicros)).c_str(), kUntrusted));
  }
  if (noise.warmup.fired) {
    lines.push_back(
        formatted("Noise: the workers' first runs took %s ms at the median, %.2fx the later runs' %s ms "
                  "(warm up with --warmup N): %s",
                  millis(noise.warmup.firstMedianMicros).c_str(), noise.warmup.ratio,
                  millis(noise.warmup.laterMedianMicros).c_str(), kUntrusted));
  }
  if (noise.load.fired) {
    lines.push_back(formatted("Noise: the load average at start, %.2f, was above the %u cores the tool may use: %s",
                              noise.load.atStart, noise.load.cores, kUntrusted));
  }
  if (noise.spread.fired) {
    lines.push_back(formatted("Noise: the middle half of the runs spans %s to %s ms, %.2fx the median (over %.1f): %s",
                              millis(static_cast<double>(noise.spread.q1Micros)).c_str(),
                              millis(static_cast<double>(noise.spread.q3Micros)).c_str(), noise.spread.iqrOverMedian,
                              kSpreadBound, kUntrusted));
  }
  return lines;
}
