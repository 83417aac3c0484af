// The figure a verdict is judged on; see judge.h.

#include "stats/judge.h"

namespace {

// Reads a figure's name, takes that figure's value from a batch, and words the figure and the
// verdict. Parsing leans on the check parser and then narrows what it accepted; the source and
// stat it stores decide which run times or metric judgedValueOf reads. This list of names goes
// into the message for an unknown figure.
constexpr const char* kKnownJudged = "wall, cpu, median, p50, mean, p90, p99, or metric.NAME.FIGURE";

bool isJudgedStat(CheckStat stat) {
  return stat == CheckStat::median || stat == CheckStat::mean || stat == CheckStat::p90 || stat == CheckStat::p99;
}

const char* statName(CheckStat stat) {
  switch (stat) {
    case CheckStat::mean:
      return "mean";
    case CheckStat::p90:
      return "p90";
    case CheckStat::p99:
      return "p99";
    // Median lands here, the one other stat isJudgedStat lets through.
    default:
      return "median";
  }
}

}  // namespace

JudgedFigure wallFigure() { return JudgedFigure{"wall", JudgedSource::wall, CheckStat::median, {}}; }

JudgedFigure cpuFigure() { return JudgedFigure{"cpu", JudgedSource::cpu, CheckStat::median, {}}; }

// Goes by source and stat, not by name, so a figure given under another name with the same two
// counts as well.
bool isWallMedian(const JudgedFigure& figure) {
  return figure.source == JudgedSource::wall && figure.stat == CheckStat::median;
}

bool isCpuMedian(const JudgedFigure& figure) {
  return figure.source == JudgedSource::cpu && figure.stat == CheckStat::median;
}

bool hasSecondFigure(const JudgedFigure& figure) { return isWallMedian(figure) || isCpuMedian(figure); }

// Whatever is not the CPU median gets the CPU figure, so ask hasSecondFigure first.
JudgedFigure secondFigureOf(const JudgedFigure& figure) { return isCpuMedian(figure) ? wallFigure() : cpuFigure(); }

// On a problem *figure is left as it was.
std::string parseJudgedFigure(const std::string& text, JudgedFigure* figure) {
  if (text == "wall") {
    *figure = wallFigure();
    return {};
  }
  if (text == "cpu") {
    *figure = cpuFigure();
    return {};
  }
  // Any other name goes through the check parser; a message that begins with "unknown figure" is
  // swapped for one listing the names known here, and other problems pass through as they are.
  Check check{};
  std::string problem = parseCheckFigure(text, &check);
  if (!problem.empty())
    return problem.rfind("unknown figure", 0) == 0 ? "unknown figure (known: " + std::string(kKnownJudged) + ")"
                                                   : problem;
  if (check.response) return "a verdict judges the runs' own times; a response time is the rate's";
  if (!isJudgedStat(check.stat)) {
    return "a verdict judges a median, mean, p90 or p99: one run's extreme or a count is not a speed";
  }
  *figure =
      JudgedFigure{text, check.metric.empty() ? JudgedSource::wall : JudgedSource::metric, check.stat, check.metric};
  return {};
}

bool judgedValueOf(const JudgedFigure& figure, const BatchFigures& batch, double* value) {
  *value = 0;
  if (figure.source == JudgedSource::metric) {
    const MetricSummary* metric = findMetric(batch.metrics, figure.metric);
    if (metric == nullptr || metric->succeeded.runs == 0) return false;
    *value = metricFigure(metric->succeeded, figure.stat);
  } else {
    // A batch read back from an export older than the successful runs' own
    // figures has only every run's.
    const RunTimes& times = figure.source == JudgedSource::cpu ? batch.succeededCpu
                            : batch.succeededAbsent            ? batch.runTime
                                                               : batch.succeeded;
    if (times.runs == 0) return false;
    *value = timeFigure(times, figure.stat);
  }
  // A metric may be 0 or negative: *value then holds it though the result is false, so callers
  // must go by the result.
  return *value > 0;
}

std::string pairedWords(const JudgedFigure& figure) {
  if (figure.source == JudgedSource::metric) return figure.name + " figures";
  return std::string(statName(figure.stat)) + (figure.source == JudgedSource::cpu ? " CPU times" : " wall times");
}

const char* verdictName(const CandidateVerdict& verdict) {
  return verdict.fewSucceeded ? "too few successful runs" : roundsVerdictName(verdict.judgement.verdict);
}

// Compares counts of successes, not shares; the run counts only rule out an empty side. With 10
// successes against 5, 2 * 5 < 10 is false and a verdict stands; against 4, 8 < 10 makes it too
// few.
bool tooFewSucceeded(uint64_t aRuns, uint64_t aSucceeded, uint64_t bRuns, uint64_t bSucceeded) {
  if (aRuns == 0 || bRuns == 0) return false;
  return aSucceeded == 0 || bSucceeded == 0 || 2 * aSucceeded < bSucceeded || 2 * bSucceeded < aSucceeded;
}
