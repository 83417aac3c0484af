// A sweep's knee, and the order a session's batches run in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// How far below the most runs a second a row may lie, in per cent, and
// still count as reaching it: two batches of one count differ by a few per
// cent on a quiet machine, so more workers must gain more than that to be
// worth their cost.
constexpr double kKneePercent = 5;

// One row of a sweep, as the knee sees it.
struct SweepPoint {
  int32_t parallelCount;
  double runsPerSecond;
};

// The knee: of the rows within kKneePercent of the most runs a second, the
// one with the smallest parallel count, whatever the rows' order. -1 when
// no row made a run.
int kneeOf(const std::vector<SweepPoint>& rows);

// One batch of a session: which parallel count, which repeat of it, and
// which candidate.
struct PlannedBatch {
  int32_t parallelCount;
  int32_t repeat;
  size_t candidate;
};

// The session's batch at index: the counts in the order given, each repeat
// going through all of them before the next begins (1, 2, 4, 1, 2, 4), so
// that a machine that drifts during the session weighs on every count alike.
// Candidates take turns within each count, one round each, in an order
// drawn anew for every repeat and count from the seed (stats/order.h), so
// that none always runs first on a machine that warms or cools between
// batches, and no rhythm of the order meets a rhythm of the machine's.
PlannedBatch plannedBatch(const std::vector<int32_t>& counts, size_t index, size_t candidates = 1, uint64_t seed = 0);
