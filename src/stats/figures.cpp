// A batch's figures; see figures.h.

#include "stats/figures.h"

#include <algorithm>

// Boils a batch's runs down to one record, working from the run times to the counts, rates and
// means derived from them, and to the checks at the end. Count subtractions are clamped and
// divisions guarded, so a batch without runs or without wall time gives zero rates and means. The
// rate scales up from microseconds: 50 runs in 2,000,000 give 25 a second.
double runsPerSecond(uint64_t runs, uint64_t wallMicros) {
  return wallMicros > 0 ? static_cast<double>(runs) * 1e6 / static_cast<double>(wallMicros) : 0;
}

BatchFigures figuresOf(const BatchRuns& runs, uint64_t wallMicros, const RateSummary* rate, const MachineLoad* load,
                       const std::vector<Check>& checks) {
  BatchFigures figures{};
  figures.runTime = summarizeRunTimes(runs.micros);
  figures.succeeded =
      runs.failed == 0 ? figures.runTime : summarizeRunTimes(timesWithout(runs.micros, runs.failedMicros));
  figures.runs = figures.runTime.runs;
  figures.failed = runs.failed;
  figures.failures = runs.failures;
  figures.runsPerSecond = runsPerSecond(figures.runs, wallMicros);
  // The counts are unsigned: the clamp keeps more failures than runs from wrapping round to a huge
  // rate.
  figures.succeededPerSecond = runsPerSecond(figures.runs - std::min(figures.failed, figures.runs), wallMicros);
  double count = static_cast<double>(std::max<uint64_t>(figures.runs, 1));
  figures.userMicros = runs.totals.userMicros;
  figures.systemMicros = runs.totals.systemMicros;
  figures.cpuMeanPerRun = static_cast<double>(runs.totals.userMicros + runs.totals.systemMicros) / count;
  figures.cpuMaxPerRun = runs.totals.maxCpuMicros;
  figures.succeededCpu = summarizeRunTimes(runs.succeededCpu);
  figures.peaksUnknown = runs.totals.peaksUnknown;
  // The mean peak divides by the runs whose peak is known: 10 runs with 3 unknown divide by 7.
  uint64_t knownPeaks = figures.runs - std::min(runs.totals.peaksUnknown, figures.runs);
  figures.peakKnown = knownPeaks > 0;
  figures.meanPeakKiB =
      figures.peakKnown ? static_cast<double>(runs.totals.peakKiBSum) / static_cast<double>(knownPeaks) : 0;
  figures.maxPeakKiB = runs.totals.peakKiBMax;
  figures.histogram = histogramOf(runs.micros, kHistogramBins);
  figures.paced = rate != nullptr;
  if (rate != nullptr) figures.rate = *rate;
  figures.noiseJudged = load != nullptr;
  if (load != nullptr) figures.noise = judgeNoise(runs.micros, runs.firstMicros, *load);
  figures.metrics = runs.metrics;
  figures.metricFaults = runs.metricFaults;
  // Stays last: evaluateCheck reads this record, and a figure set after it would still be zero to
  // a check.
  for (const Check& check : checks) figures.checks.push_back(evaluateCheck(check, figures));
  return figures;
}
