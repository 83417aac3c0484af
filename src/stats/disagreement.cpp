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
  // The change of a typical run, in time rather than in ratio: a change of
  // work shows in both at once when nothing else holds the processor.
  double wallChange = (wall.ratio - 1) * baseWallMicros;
  double cpuChange = (cpu.ratio - 1) * baseCpuMicros;
  bool swallowed = cpu.verdict != RoundsVerdict::same && std::fabs(wallChange) < std::fabs(cpuChange) / 2;
  std::string moved = "a run's wall time moved by " + millis(wallChange) + ", its CPU time by " + millis(cpuChange);
  if (swallowed) {
    return "The wall time and the CPU time disagree: believe the CPU time here; " + moved +
           ": work the processor did that never reached the wall time, whose steps a busy scheduler's slices set";
  }
  return "The wall time and the CPU time disagree: believe the wall time here; " + moved +
         ": the wall time holds the waiting (sleep, disk, network) that the CPU time leaves out";
}
