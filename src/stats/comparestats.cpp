// The statistics of a comparison; see comparestats.h.

#include "stats/comparestats.h"

#include <algorithm>
#include <cmath>

#include "stats/statistics.h"

namespace {

// splitmix64: small, fast and the same on every system and compiler.
struct Random {
  uint64_t state;
};

uint64_t nextRandom(Random* random) {
  uint64_t z = (random->state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// Below count; the bias of the remainder is below 2^-49 for the sizes here.
size_t randomBelow(Random* random, size_t count) { return static_cast<size_t>(nextRandom(random) % count); }

// An even spread of at most most values of a sorted set, itself sorted.
std::vector<uint64_t> spreadOf(const std::vector<uint64_t>& sorted, size_t most) {
  if (sorted.size() <= most) return sorted;
  std::vector<uint64_t> spread(most);
  double step = static_cast<double>(sorted.size()) / static_cast<double>(most);
  for (size_t i = 0; i < most; ++i) spread[i] = sorted[static_cast<size_t>((static_cast<double>(i) + 0.5) * step)];
  return spread;
}

constexpr double kPercents[] = {50, 90, 99};

// The figures of a set given as how often each sorted value was drawn.
void figuresOf(const std::vector<uint64_t>& values, const std::vector<uint32_t>& counts, double figures[kFigureCount]) {
  uint64_t total = 0;
  for (uint32_t count : counts) total += count;
  uint64_t ranks[3];
  for (int i = 0; i < 3; ++i) ranks[i] = nearestRank(total, kPercents[i]);
  uint64_t seen = 0;
  int next = 0;
  double sum = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    if (counts[i] == 0) continue;
    seen += counts[i];
    sum += static_cast<double>(values[i]) * counts[i];
    while (next < 3 && seen >= ranks[next]) figures[next++] = static_cast<double>(values[i]);
  }
  figures[3] = sum / static_cast<double>(total);
}

void drawCounts(Random* random, size_t size, std::vector<uint32_t>* counts) {
  counts->assign(size, 0);
  for (size_t i = 0; i < size; ++i) ++(*counts)[randomBelow(random, size)];
}

// The value at fraction of sorted values.
double quantileOf(std::vector<double>* values, double fraction) {
  std::sort(values->begin(), values->end());
  auto at = static_cast<size_t>(std::lround(fraction * static_cast<double>(values->size() - 1)));
  return (*values)[at];
}

// One side of a resampled comparison: its values' even spread, the
// figures of the spread, and how far the spread stands for all values.
struct Side {
  std::vector<uint64_t> spread;
  double figures[kFigureCount];
  double scale;  // sqrt(m / n)
};

Side sideOf(const std::vector<uint64_t>& sorted) {
  Side side{spreadOf(sorted, kBootstrapMost), {}, 1};
  side.scale = std::sqrt(static_cast<double>(side.spread.size()) / static_cast<double>(sorted.size()));
  figuresOf(side.spread, std::vector<uint32_t>(side.spread.size(), 1), side.figures);
  return side;
}

}  // namespace

double mannWhitneyP(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
  if (a.empty() || b.empty()) return 1;
  // Ranks of a's values in the union, taken in one walk over both sorted
  // sets; tied values share the mean of their ranks.
  double rankSumA = 0;
  double ties = 0;  // sum of t^3 - t over groups of tied values
  size_t i = 0;
  size_t j = 0;
  double rank = 0;  // ranks given so far
  while (i < a.size() || j < b.size()) {
    uint64_t value = j == b.size() || (i < a.size() && a[i] <= b[j]) ? a[i] : b[j];
    size_t fromA = 0;
    size_t fromB = 0;
    while (i < a.size() && a[i] == value) ++i, ++fromA;
    while (j < b.size() && b[j] == value) ++j, ++fromB;
    auto group = static_cast<double>(fromA + fromB);
    rankSumA += static_cast<double>(fromA) * (rank + (group + 1) / 2);
    ties += group * group * group - group;
    rank += group;
  }
  auto n1 = static_cast<double>(a.size());
  auto n2 = static_cast<double>(b.size());
  double n = n1 + n2;
  double u = rankSumA - n1 * (n1 + 1) / 2;
  double variance = n1 * n2 / 12 * ((n + 1) - ties / (n * (n - 1)));
  if (variance <= 0) return 1;
  double z = std::max(0.0, std::fabs(u - n1 * n2 / 2) - 0.5) / std::sqrt(variance);
  return std::min(1.0, std::erfc(z / std::sqrt(2.0)));
}

void ratioIntervals(const std::vector<uint64_t>& base, const std::vector<uint64_t>& next, double level,
                    Interval intervals[kFigureCount]) {
  for (int f = 0; f < kFigureCount; ++f) intervals[f] = Interval{false, 0, 0};
  if (base.empty() || next.empty()) return;
  Side sides[2] = {sideOf(base), sideOf(next)};
  Random random{kBootstrapSeed};
  std::vector<double> ratios[kFigureCount];
  std::vector<uint32_t> counts;
  for (int resample = 0; resample < kBootstrapResamples; ++resample) {
    double scaled[2][kFigureCount];
    for (int s = 0; s < 2; ++s) {
      double figures[kFigureCount];
      drawCounts(&random, sides[s].spread.size(), &counts);
      figuresOf(sides[s].spread, counts, figures);
      for (int f = 0; f < kFigureCount; ++f) {
        scaled[s][f] = sides[s].figures[f] + sides[s].scale * (figures[f] - sides[s].figures[f]);
      }
    }
    for (int f = 0; f < kFigureCount; ++f) {
      if (scaled[0][f] > 0) ratios[f].push_back(scaled[1][f] / scaled[0][f]);
    }
  }
  double tail = (1 - level) / 2;
  for (int f = 0; f < kFigureCount; ++f) {
    // Most resamples must give a ratio, or the interval would be chosen.
    if (ratios[f].size() < kBootstrapResamples / 2) continue;
    intervals[f] = Interval{true, quantileOf(&ratios[f], tail), quantileOf(&ratios[f], 1 - tail)};
  }
}

Interval shareDifference(uint64_t baseCount, uint64_t baseRuns, uint64_t nextCount, uint64_t nextRuns, double level) {
  if (baseRuns == 0 || nextRuns == 0) return Interval{false, 0, 0};
  struct ShareSide {
    double share;
    size_t size;  // draws a resample makes
    double scale;
  };
  auto sideOfShare = [](uint64_t count, uint64_t runs) {
    size_t size = std::min<uint64_t>(runs, kBootstrapMost);
    return ShareSide{static_cast<double>(count) / static_cast<double>(runs), size,
                     std::sqrt(static_cast<double>(size) / static_cast<double>(runs))};
  };
  ShareSide sides[2] = {sideOfShare(baseCount, baseRuns), sideOfShare(nextCount, nextRuns)};
  Random random{kBootstrapSeed};
  std::vector<double> differences;
  for (int resample = 0; resample < kBootstrapResamples; ++resample) {
    double shares[2];
    for (int s = 0; s < 2; ++s) {
      // The runs that count are the first of an even spread.
      auto marked = static_cast<size_t>(std::lround(sides[s].share * static_cast<double>(sides[s].size)));
      size_t drawn = 0;
      for (size_t i = 0; i < sides[s].size; ++i) drawn += randomBelow(&random, sides[s].size) < marked ? 1 : 0;
      double resampled = static_cast<double>(drawn) / static_cast<double>(sides[s].size);
      double spreadShare = static_cast<double>(marked) / static_cast<double>(sides[s].size);
      shares[s] = sides[s].share + sides[s].scale * (resampled - spreadShare);
    }
    differences.push_back(shares[1] - shares[0]);
  }
  double tail = (1 - level) / 2;
  return Interval{true, quantileOf(&differences, tail), quantileOf(&differences, 1 - tail)};
}
