// When the wall time's verdict and the CPU time's differ, which to
// believe. Each sees what the other cannot: the CPU time leaves out every
// wait (sleep, disk, network), and the wall time of a run on a busy
// processor climbs in the scheduler's slices, so a few per cent more work
// may not move it at all. What tells the two apart is where the change
// went: work added to a run that has the processor to itself adds to its
// wall time too; when the processor time moved and the wall time did not
// follow, the scheduler swallowed it.
#pragma once

#include <string>

#include "stats/rounds.h"

// The wall time's and the CPU time's judgements of one candidate against
// the base, and the base's typical wall and CPU time (the median of its
// rounds' figures), in microseconds. Empty when they agree, or when either
// is too unsure to say (too few rounds, inconclusive).
std::string disagreementLine(const RoundsJudgement& wall, const RoundsJudgement& cpu, double baseWallMicros,
                             double baseCpuMicros);
