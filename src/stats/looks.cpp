// Looking at growing rounds; see looks.h.

#include "stats/looks.h"

#include <cmath>

namespace {

// What the looks before the last may have spent in all by the k-th, 1-based.
double interimSpending(size_t look) {
  return kRoundsAlpha * kInterimShare * static_cast<double>(look) / static_cast<double>(look + 1);
}

// One more ratio: each path of the walk (paths[s]: the chance of s ratios
// below the true median so far, within every earlier look's bounds) goes
// up one or stays, with a half each.
void step(std::vector<double>* paths) {
  paths->push_back(0);
  for (size_t s = paths->size() - 1; s > 0; --s) (*paths)[s] = 0.5 * ((*paths)[s] + (*paths)[s - 1]);
  (*paths)[0] *= 0.5;
}

// [x(k), x(n+1-k)] leaves out the true median when fewer than k of the n
// ratios lie below it, or more than n - k: the chance of the walk ending
// there, for k = 1, 2, ..., grows by the two paths' chances at each step.
size_t rankWithin(const std::vector<double>& paths, size_t n, double allowed, double* cut) {
  size_t rank = 0;
  double outside = 0;
  for (size_t k = 1; 2 * k <= n; ++k) {
    double wider = outside + paths[k - 1] + paths[n + 1 - k];
    if (wider > allowed) break;
    outside = wider;
    rank = k;
  }
  *cut = outside;
  return rank;
}

}  // namespace

std::vector<size_t> lookSchedule(size_t below) {
  std::vector<size_t> counts;
  for (size_t n = kFirstLook; n < below; n = static_cast<size_t>(std::ceil(static_cast<double>(n) * kLookGrowth))) {
    counts.push_back(n);
  }
  return counts;
}

bool isLookAt(size_t rounds) {
  std::vector<size_t> counts = lookSchedule(rounds + 1);
  return !counts.empty() && counts.back() == rounds;
}

LookRanks lookRanks(const std::vector<size_t>& counts, bool last) {
  LookRanks looks{{}, 0};
  std::vector<double> paths{1};
  size_t n = 0;
  for (size_t look = 0; look < counts.size(); ++look) {
    for (; n < counts[look]; ++n) step(&paths);
    bool final = last && look + 1 == counts.size();
    // A little above the share, so that a tail exactly at it, as 2/64 at
    // 6 ratios against 5 %, is not lost to the sums' rounding.
    double allowed = (final ? kRoundsAlpha : interimSpending(look + 1)) * (1 + 1e-9) - looks.spent;
    double cut = 0;
    size_t rank = rankWithin(paths, n, allowed, &cut);
    looks.ranks.push_back(rank);
    looks.spent += cut;
    // The paths that left the bounds are spent: later looks count only
    // the ones still within every bound so far.
    for (size_t s = 0; s < rank; ++s) paths[s] = 0;
    for (size_t s = n + 1 - rank; rank > 0 && s <= n; ++s) paths[s] = 0;
  }
  return looks;
}
