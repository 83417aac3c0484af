// When the wall time's verdict and the CPU time's differ, which to
// believe. Each sees what the other cannot: the CPU time leaves out every
// wait (sleep, disk, network), and the wall time of a run on a busy
// processor climbs in the scheduler's slices, so a few per cent more work
// may not move it at all. Where the wall time found a change, it holds
// what the CPU time cannot see; where only the CPU time did, the work
// changed and the wall time could not show it, for its noise or for a
// scheduler that swallowed it. One case this cannot tell apart: work
// spread over more cores, which adds CPU time and no wall time.
#pragma once

#include <string>

#include "stats/rounds.h"

// The wall time's and the CPU time's judgements of one candidate against
// the base, and the base's typical wall and CPU time (the median of its
// rounds' figures), in microseconds. Empty when they agree, or when either
// is too unsure to say (too few rounds, inconclusive).
std::string disagreementLine(const RoundsJudgement& wall, const RoundsJudgement& cpu, double baseWallMicros,
                             double baseCpuMicros);
