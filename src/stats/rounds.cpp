// Judging rounds of candidates; see rounds.h.

#include "stats/rounds.h"

#include <algorithm>
#include <cmath>

#include "stats/looks.h"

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

namespace {

// The rank of this look's interval over n ratios. valid: for each round,
// how many of the rounds up to it had a ratio, so that each earlier look's
// count is the ratios it saw.
size_t lookRank(const std::vector<size_t>& valid, size_t n, RoundsLook look, double* level) {
  std::vector<size_t> counts;
  if (look != RoundsLook::once) {
    for (size_t at : lookSchedule(valid.size())) counts.push_back(valid[at - 1]);
  }
  counts.push_back(n);
  LookRanks ranks = lookRanks(counts, look != RoundsLook::interim);
  // A look on the way leaves the rest of the 5 % to the looks after it,
  // whether or not they come; the interval it stops at holds with 95 %.
  *level = look == RoundsLook::interim ? 1 - kRoundsAlpha : 1 - ranks.spent;
  return ranks.ranks.back();
}

// The smallest change that, moving every ratio by it, would have left 1
// out of the interval and taken the median past the noise threshold: a
// slowdown by a factor s does when low * s > 1 and ratio * s > 1 + t, a
// speed-up when high / s < 1 and ratio / s < 1 / (1 + t).
double detectableOf(const RoundsJudgement& judged) {
  double noise = 1 + judged.noisePercent / 100;
  double slower = std::max(1 / judged.low, noise / judged.ratio);
  double faster = std::max(judged.high, judged.ratio * noise);
  return (std::max(slower, faster) - 1) * 100;
}

// From the interval: whether it lies within the noise threshold, the
// smallest change it would have found, and, when it leaves out 1 and the
// median passes the threshold, the change found, as the verdict.
bool changeFound(RoundsJudgement* judged) {
  double noise = 1 + judged->noisePercent / 100;
  judged->withinNoise = judged->low * noise >= 1 && judged->high <= noise;
  judged->detectablePercent = detectableOf(*judged);
  bool holdsOne = judged->low <= 1 && judged->high >= 1;
  bool beyondNoise = std::fabs(judged->ratio - 1) * 100 > judged->noisePercent;
  if (holdsOne || !beyondNoise) return false;
  judged->verdict = judged->ratio > 1 ? RoundsVerdict::slower : RoundsVerdict::faster;
  return true;
}

}  // namespace

RoundsJudgement judgeRounds(const std::vector<double>& base, const std::vector<double>& candidate, bool noiseFlagged,
                            RoundsLook look) {
  RoundsJudgement judged{0,     0, false, 0, 0, 0, kNoiseFloorPercent, noiseFlagged, false, RoundsVerdict::tooFew,
                         false, 0};
  std::vector<double> ratios;
  std::vector<size_t> valid;
  double fastest = 0;
  double slowest = 0;
  for (size_t i = 0; i < std::min(base.size(), candidate.size()); ++i) {
    if (base[i] > 0 && candidate[i] > 0) {
      ratios.push_back(candidate[i] / base[i]);
      // The machine's speed in the round, as the base ran there.
      double speed = base[i];
      fastest = ratios.size() == 1 ? speed : std::min(fastest, speed);
      slowest = std::max(slowest, speed);
    }
    valid.push_back(ratios.size());
  }
  judged.rounds = ratios.size();
  if (ratios.empty()) return judged;
  std::sort(ratios.begin(), ratios.end());
  judged.ratio = quantile(ratios, 0.5);
  judged.drifted = slowest > kDriftFactor * fastest;
  judged.machineChanged = noiseFlagged || judged.drifted;
  size_t rank = judged.rounds < kLeastRounds ? 0 : lookRank(valid, ratios.size(), look, &judged.level);
  if (rank == 0) {
    judged.level = 0;
    return judged;
  }
  judged.intervalKnown = true;
  judged.low = ratios[rank - 1];
  judged.high = ratios[ratios.size() - rank];
  if (!changeFound(&judged)) {
    // No change found, but on rounds too scattered to say there is none:
    // judged on the interval, which narrows as the rounds grow, not on
    // how far single rounds scatter, which does not.
    bool scattered = judged.machineChanged && judged.detectablePercent > kDisagreePercent;
    judged.verdict = scattered ? RoundsVerdict::inconclusive : RoundsVerdict::same;
  }
  return judged;
}

void judgeOnWiderInterval(RoundsJudgement* judged, double low, double high) {
  judged->low = std::min(judged->low, low);
  judged->high = std::max(judged->high, high);
  if (!changeFound(judged)) judged->verdict = judged->withinNoise ? RoundsVerdict::same : RoundsVerdict::inconclusive;
}

bool roundsSettled(const RoundsJudgement& judged, double gatePercent) {
  bool found = judged.verdict == RoundsVerdict::slower || judged.verdict == RoundsVerdict::faster;
  if (!judged.intervalKnown || !(found || judged.withinNoise)) return false;
  if (gatePercent < 0) return true;
  double gate = 1 + gatePercent / 100;
  return judged.low > gate || judged.high <= gate;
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

const char* roundsStopName(RoundsStop stop) {
  switch (stop) {
    case RoundsStop::fixed:
      return "fixed";
    case RoundsStop::settled:
      return "settled";
    case RoundsStop::timeSpent:
      return "time spent";
    case RoundsStop::mostRounds:
      return "most rounds";
    case RoundsStop::interrupted:
      return "interrupted";
  }
  return "fixed";
}

bool roundsEnd(size_t rounds, uint64_t spentMicros, uint64_t maxMicros, bool settled, RoundsStop* why) {
  if (rounds == 0) return false;
  if (settled) {
    *why = RoundsStop::settled;
  } else if (rounds >= kMostRounds) {
    *why = RoundsStop::mostRounds;
  } else if (spentMicros + spentMicros / rounds > maxMicros) {
    *why = RoundsStop::timeSpent;
  } else {
    return false;
  }
  return true;
}
