// A wall time the scheduler held back. On a processor with more work than
// the cores the tool may use, a run's wall time climbs in the scheduler's
// slices: a few per cent more work may leave it on the same step, or lift
// it a whole step, so the rounds' wall time ratios are biased, not merely
// spread, and no count of rounds narrows the bias away. The CPU time
// keeps the work's change there. Where the machine was that busy and the
// two intervals do not even meet, the wall time's interval is widened to
// hold the CPU time's, and its verdict judged on that: a change both show
// stays found, one only the CPU time shows is left inconclusive, never
// "no difference". Nothing here measures or prints.
#pragma once

#include "stats/rounds.h"

// busy: the load average before the rounds was above the cores the tool
// may use (the loadAverage noise flag). True when the wall time's
// judgement was widened.
bool holdWallBack(RoundsJudgement* wall, const RoundsJudgement& cpu, bool busy);
