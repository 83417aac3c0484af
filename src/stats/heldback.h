// A wall time the scheduler held back. On a processor with more work than
// the cores the tool may use, a run's wall time climbs in the scheduler's
// slices: a few per cent more work may leave it on the same step, or lift
// it a whole step, so the rounds' wall time ratios are biased, not merely
// spread, and no count of rounds narrows the bias away. The CPU time
// keeps the work's change there. Where the machine was that busy, the two
// intervals do not even meet, and the gap between the two ratios is one
// the waiting for a core could hide, the wall time's interval is widened
// to hold the CPU time's, and its verdict judged on that: a change both
// show stays found, one only the CPU time shows is left inconclusive,
// never "no difference". A gap beyond it is waiting of the command's own
// (a sleep, a disk, a network), which the CPU time cannot see and the
// wall time holds: then the wall time is left as it is. Nothing here
// measures or prints.
#pragma once

#include "stats/rounds.h"

// The most a run's wall time may move by the scheduler's slices alone, in
// microseconds: the steps measured with two busy loops on a shell loop's
// two cores were 0.7 to 2.4 ms.
constexpr double kSchedulerStepMicros = 4000;

// busy: the load average before the rounds was above the cores the tool
// may use (the loadAverage noise flag); baseWallMicros, baseCpuMicros: a
// typical run of the base. True when the wall time's judgement was widened.
bool holdWallBack(RoundsJudgement* wall, const RoundsJudgement& cpu, bool busy, double baseWallMicros,
                  double baseCpuMicros);

// True when more rounds have nothing to add to the verdict
// (roundsSettled, gatePercent as there). One held back has an interval
// that spans the wall time's own and the CPU time's: more rounds narrow
// no bias between the two, but each narrows itself, and the verdict, or
// the gate on its interval, may move until both are settled.
bool verdictSettled(const CandidateVerdict& verdict, double gatePercent);
