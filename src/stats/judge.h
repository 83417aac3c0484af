// The figure a verdict is judged on (--judge FIGURE): the runs' wall time
// by default, their CPU time, a percentile of the wall time, or a metric
// the runs reported, named as a check names it. Whatever the figure, only
// the successful runs give it: a run that failed fast or timed out would
// move it for reasons that are not speed. Nothing here measures or prints.
#pragma once

#include <cstdint>
#include <string>

#include "stats/check.h"
#include "stats/figures.h"
#include "stats/rounds.h"

enum class JudgedSource : uint8_t { wall, cpu, metric };

struct JudgedFigure {
  std::string name;  // as given: "wall", "cpu", "p90", "metric.request.median"
  JudgedSource source;
  CheckStat stat;      // median, mean, p90 or p99
  std::string metric;  // the metric's name; empty for the run times
};

// The default: the median of the successful runs' wall times.
JudgedFigure wallFigure();
JudgedFigure cpuFigure();

bool isWallMedian(const JudgedFigure& figure);
bool isCpuMedian(const JudgedFigure& figure);
// The wall time's median and the CPU time's each have the other judged
// beside them, a second verdict; no other figure has one.
bool hasSecondFigure(const JudgedFigure& figure);
JudgedFigure secondFigureOf(const JudgedFigure& figure);

// Reads a figure's name. Returns an empty text, or why it is not one (a
// phrase without the name).
std::string parseJudgedFigure(const std::string& text, JudgedFigure* figure);

// The figure over one batch's successful runs; false when it has none: no
// run succeeded, none reported the metric, or its value is not above 0,
// where a ratio means nothing.
bool judgedValueOf(const JudgedFigure& figure, const BatchFigures& batch, double* value);

// "median wall times", "p90 wall times", "median CPU times",
// "metric.request.median figures": what of each round a verdict paired.
std::string pairedWords(const JudgedFigure& figure);

// A side that succeeded in no run, or in fewer than half as many as the
// other, is too rare a success for a verdict of speed: at that share its
// successful runs are a selection, not the command.
bool tooFewSucceeded(uint64_t aRuns, uint64_t aSucceeded, uint64_t bRuns, uint64_t bSucceeded);

// "slower", "faster", "same", "inconclusive", "too few rounds", or "too
// few successful runs": as the exports name a verdict.
const char* verdictName(const CandidateVerdict& verdict);
