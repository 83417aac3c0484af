// Which of two verdicts to believe; see disagreement.h.

#include "stats/disagreement.h"

#include <cmath>
#include <cstdio>

namespace {

bool decided(RoundsVerdict verdict) {
  return verdict == RoundsVerdict::slower || verdict == RoundsVerdict::faster || verdict == RoundsVerdict::same;
}

std::string millis(double micros) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.3f ms", micros / 1000);
  return text;
}

}  // namespace

std::string disagreementLine(const RoundsJudgement& wall, const RoundsJudgement& cpu, double baseWallMicros,
                             double baseCpuMicros) {
  if (!decided(wall.verdict) || !decided(cpu.verdict) || wall.verdict == cpu.verdict) return {};
  // The change of a typical run, in time rather than in ratio.
  double wallChange = (wall.ratio - 1) * baseWallMicros;
  double cpuChange = (cpu.ratio - 1) * baseCpuMicros;
  std::string head = "The wall time and the CPU time disagree: believe the ";
  std::string moved = "a run's wall time moved by " + millis(wallChange) + ", its CPU time by " + millis(cpuChange);
  if (wall.verdict != RoundsVerdict::same) {
    // The wall time found a change: in waiting, if the work did not change
    // with it, or in more than the work alone.
    return head + "wall time here; " + moved +
           ": the wall time holds the waiting (sleep, disk, network) that the CPU time leaves out";
  }
  // The work changed and the wall time did not show it: either the change
  // is smaller than the wall time's noise, or the work never reached the
  // wall time, as on a processor shared with other work.
  double expectedPercent = baseWallMicros > 0 ? std::fabs(cpuChange) / baseWallMicros * 100 : 0;
  if (expectedPercent <= wall.noisePercent) {
    return head + "CPU time here; " + moved + ": a change of work this small is within the wall time's noise";
  }
  return head + "CPU time here; " + moved +
         ": work the processor did that never reached the wall time, whose steps a busy scheduler's slices set";
}
