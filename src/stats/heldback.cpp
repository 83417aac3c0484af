// A wall time the scheduler held back; see heldback.h.

#include "stats/heldback.h"

bool holdWallBack(RoundsJudgement* wall, const RoundsJudgement& cpu, bool busy) {
  if (!busy || !wall->intervalKnown || !cpu.intervalKnown) return false;
  // Intervals that overlap tell one ratio within their noise.
  if (wall->high >= cpu.low && cpu.high >= wall->low) return false;
  judgeOnWiderInterval(wall, cpu.low, cpu.high);
  wall->heldBack = true;
  return true;
}
