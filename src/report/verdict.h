// The verdict on candidates that took turns: each candidate against the
// first, judged on the rounds' paired ratios (stats/rounds.h) of the
// figure asked for (stats/judge.h), over the successful runs alone, and
// the lines that say it.
#pragma once

#include <string>
#include <vector>

#include "report/report.h"
#include "stats/judge.h"
#include "stats/noise.h"
#include "stats/rounds.h"

// batches: the session's, each naming its candidate, parallel count and
// repeat; names: each candidate's; measured: false for a candidate a hook
// stopped; counts: the parallel counts; rounds: the repeats asked for;
// judged: the figure each batch gives its round. Each batch's figure and
// noise flags come from its figures; with the wall time's median or the
// CPU time's judged, the other is judged beside it.
SessionComparison compareCandidates(const std::vector<BatchResult>& batches, const std::vector<std::string>& names,
                                    const std::vector<bool>& measured, const std::vector<int32_t>& counts,
                                    int32_t rounds, const JudgedFigure& judged, RoundsLook look = RoundsLook::once);

// One side of a pairing: a candidate's judged figure in each round, 0
// where it ran nothing that gives one, and the noise flags that fired on
// its batches.
struct RoundsSide {
  std::string name;
  std::vector<double> medians;
  std::vector<std::string> noise;
  bool measured;                    // false when a hook stopped it
  std::vector<double> second = {};  // the second figure in each round; empty without one
  uint64_t runs = 0;                // over its rounds; 0 where not counted
  uint64_t succeeded = 0;
};

// The candidate against the base over their rounds, with its line; sweep:
// the line names the parallel count.
CandidateVerdict judgeCandidate(const RoundsSide& base, const RoundsSide& candidate, int32_t parallel, bool sweep,
                                RoundsLook look = RoundsLook::once);

// The second verdict of a judged candidate, over the sides' second
// figures, and where the two verdicts differ which to believe; cpuJudged:
// the first judged the CPU time, the second judges the wall time. A wall
// time a busy processor held back (stats/heldback.h) is judged again,
// and its line with it; sweep: as judgeCandidate's.
void judgeSecond(CandidateVerdict* verdict, const RoundsSide& base, const RoundsSide& candidate, bool cpuJudged,
                 bool sweep, RoundsLook look = RoundsLook::once);

// Each side after the first judged against it, over the rounds of one
// parallel count, into verdicts: the judged figure's verdict, and the
// second's beside it where the sides hold second figures.
void judgeSides(const std::vector<RoundsSide>& sides, const JudgedFigure& judged, int32_t parallel, bool sweep,
                RoundsLook look, std::vector<CandidateVerdict>* verdicts);

// "{cc=clang} is 1.80× faster than {cc=gcc} [1.72, 1.88]" and its kin, UTF-8.
std::string verdictLine(const CandidateVerdict& verdict, bool sweep);

// The heading, a line per verdict, each with its second verdict and
// disagreement under it, and why the rounds stopped when the session
// chose their count.
std::vector<std::string> comparisonLines(const SessionComparison& comparison);

// The line of a failed --fail-if-slower gate: a candidate judged slower
// than the first, its whole interval beyond 1 + percent / 100, or, where a side succeeded too
// rarely for a verdict of speed, one that failed more often than the
// first; empty when none is.
std::string slowerGateLine(const SessionComparison& comparison, double percent);
