// A wall time the scheduler held back; see heldback.h.

#include "stats/heldback.h"

#include <algorithm>
#include <cmath>

bool holdWallBack(RoundsJudgement* wall, const RoundsJudgement& cpu, bool busy, double baseWallMicros,
                  double baseCpuMicros) {
  if (!busy || !wall->intervalKnown || !cpu.intervalKnown) return false;
  // Intervals that overlap tell one ratio within their noise.
  if (wall->high >= cpu.low && cpu.high >= wall->low) return false;
  // Had the work's change reached the wall time in proportion, the wall
  // time would have moved by the CPU time's ratio: the rest is the gap.
  double gapMicros = std::fabs(wall->ratio - cpu.ratio) * baseWallMicros;
  double waitedMicros = baseWallMicros - baseCpuMicros;
  if (gapMicros > std::min(waitedMicros, kSchedulerStepMicros)) return false;
  judgeOnWiderInterval(wall, cpu.low, cpu.high);
  wall->heldBack = true;
  return true;
}

bool verdictSettled(const CandidateVerdict& verdict, double gatePercent) {
  if (roundsSettled(verdict.judgement, gatePercent)) return true;
  return verdict.judgement.heldBack && roundsSettled(verdict.ownWall, gatePercent) &&
         roundsSettled(verdict.second, gatePercent);
}
