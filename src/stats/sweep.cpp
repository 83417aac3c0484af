// A sweep's knee and its batches' order; see sweep.h.

#include "stats/sweep.h"

#include <algorithm>

#include "stats/order.h"

int kneeOf(const std::vector<SweepPoint>& rows) {
  double most = 0;
  for (const SweepPoint& row : rows) most = std::max(most, row.runsPerSecond);
  if (most <= 0) return -1;
  int knee = -1;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Multiplied out, not divided: a row exactly at the bound counts.
    if (rows[i].runsPerSecond * 100 < most * (100 - kKneePercent)) continue;
    if (knee < 0 || rows[i].parallelCount < rows[static_cast<size_t>(knee)].parallelCount) knee = static_cast<int>(i);
  }
  return knee;
}

PlannedBatch plannedBatch(const std::vector<int32_t>& counts, size_t index, size_t candidates, uint64_t seed) {
  size_t perRepeat = counts.size() * candidates;
  size_t repeat = index / perRepeat;
  size_t within = index % perRepeat;
  size_t count = within / candidates;
  size_t candidate = candidates == 1 ? 0 : roundOrder(seed, repeat, count, candidates)[within % candidates];
  return PlannedBatch{counts[count], static_cast<int32_t>(repeat), candidate};
}
