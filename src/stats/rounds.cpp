// Judging rounds of candidates; see rounds.h.

#include "stats/rounds.h"

#include <algorithm>
#include <cmath>

namespace {

// Drift the pairing must cancel: the base's median moved by more than this
// between its fastest and its slowest round.
constexpr double kDriftFactor = 1.25;

double binomialAtMost(size_t n, size_t k) {
  // P(X <= k) for X ~ Binomial(n, 1/2), in logs so large n stays finite.
  double sum = 0;
  for (size_t i = 0; i <= k; ++i) {
    double logChoose = std::lgamma(static_cast<double>(n) + 1) - std::lgamma(static_cast<double>(i) + 1) -
                       std::lgamma(static_cast<double>(n - i) + 1);
    sum += std::exp(logChoose - static_cast<double>(n) * std::log(2.0));
  }
  return sum;
}

// The value at fraction of sorted values, by linear interpolation.
double quantile(const std::vector<double>& sorted, double fraction) {
  double at = fraction * static_cast<double>(sorted.size() - 1);
  auto below = static_cast<size_t>(std::floor(at));
  size_t above = std::min(below + 1, sorted.size() - 1);
  return sorted[below] + (at - static_cast<double>(below)) * (sorted[above] - sorted[below]);
}

}  // namespace

size_t medianIntervalRank(size_t n, double* coverage) {
  // The largest k with P(X <= k - 1) <= 2.5 %: then the median lies in
  // [x(k), x(n+1-k)] with at least 95 %, whatever the distribution.
  size_t rank = 0;
  for (size_t k = 1; 2 * k <= n; ++k) {
    double tail = binomialAtMost(n, k - 1);
    if (tail > 0.025) break;
    rank = k;
    *coverage = 1 - 2 * tail;
  }
  return rank;
}

RoundsJudgement judgeRounds(const std::vector<double>& base, const std::vector<double>& candidate, bool noiseFlagged) {
  RoundsJudgement judged{0, 0, false, 0, 0, 0, kNoiseFloorPercent, 0, noiseFlagged, false, RoundsVerdict::tooFew};
  std::vector<double> ratios;
  double fastest = 0;
  double slowest = 0;
  for (size_t i = 0; i < std::min(base.size(), candidate.size()); ++i) {
    if (base[i] <= 0 || candidate[i] <= 0) continue;
    ratios.push_back(candidate[i] / base[i]);
    // The machine's speed in the round, as the base ran there.
    double speed = base[i];
    fastest = ratios.size() == 1 ? speed : std::min(fastest, speed);
    slowest = std::max(slowest, speed);
  }
  judged.rounds = ratios.size();
  if (ratios.empty()) return judged;
  std::sort(ratios.begin(), ratios.end());
  judged.ratio = quantile(ratios, 0.5);
  judged.drifted = slowest > kDriftFactor * fastest;
  judged.machineChanged = noiseFlagged || judged.drifted;
  double q1 = quantile(ratios, 0.25);
  double q3 = quantile(ratios, 0.75);
  judged.spreadPercent = (q3 - q1) / 2 / judged.ratio * 100;
  judged.noisePercent = std::max(kNoiseFloorPercent, judged.spreadPercent);
  size_t rank = medianIntervalRank(ratios.size(), &judged.level);
  if (rank == 0) return judged;
  judged.intervalKnown = true;
  judged.low = ratios[rank - 1];
  judged.high = ratios[ratios.size() - rank];
  bool holdsOne = judged.low <= 1 && judged.high >= 1;
  bool beyondNoise = std::fabs(judged.ratio - 1) * 100 > judged.noisePercent;
  if (!holdsOne && beyondNoise) {
    judged.verdict = judged.ratio > 1 ? RoundsVerdict::slower : RoundsVerdict::faster;
  } else if (judged.machineChanged && 2 * judged.spreadPercent > kDisagreePercent) {
    // No change found, but on rounds too scattered to say there is none.
    judged.verdict = RoundsVerdict::inconclusive;
  } else {
    judged.verdict = RoundsVerdict::same;
  }
  return judged;
}

bool roundsUnsettled(const RoundsJudgement& judged) {
  if (judged.verdict != RoundsVerdict::same && judged.verdict != RoundsVerdict::inconclusive) return false;
  return judged.drifted || 2 * judged.spreadPercent > kDisagreePercent;
}

const char* roundsVerdictName(RoundsVerdict verdict) {
  switch (verdict) {
    case RoundsVerdict::slower:
      return "slower";
    case RoundsVerdict::faster:
      return "faster";
    case RoundsVerdict::same:
      return "same";
    case RoundsVerdict::inconclusive:
      return "inconclusive";
    case RoundsVerdict::tooFew:
      return "too few rounds";
  }
  return "same";
}
