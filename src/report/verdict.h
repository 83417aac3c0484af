// The verdict on candidates that took turns: each candidate against the
// first, judged on the rounds' paired ratios (stats/rounds.h), and the
// lines that say it.
#pragma once

#include <string>
#include <vector>

#include "report/report.h"
#include "stats/noise.h"
#include "stats/rounds.h"

// batches: the session's, each naming its candidate, parallel count and
// repeat; names: each candidate's; measured: false for a candidate a hook
// stopped; counts: the parallel counts; rounds: the repeats asked for.
// Each batch's median and noise flags come from its figures.
SessionComparison compareCandidates(const std::vector<BatchResult>& batches, const std::vector<std::string>& names,
                                    const std::vector<bool>& measured, const std::vector<int32_t>& counts,
                                    int32_t rounds, RoundsLook look = RoundsLook::once);

// One side of a pairing: a candidate's median in each round, 0 where it
// ran nothing, and the noise flags that fired on its batches.
struct RoundsSide {
  std::string name;
  std::vector<double> medians;
  std::vector<std::string> noise;
  bool measured;  // false when a hook stopped it
};

// The candidate against the base over their rounds, with its line; sweep:
// the line names the parallel count.
CandidateVerdict judgeCandidate(const RoundsSide& base, const RoundsSide& candidate, int32_t parallel, bool sweep,
                                RoundsLook look = RoundsLook::once);

// "{cc=clang} is 1.80× faster than {cc=gcc} [1.72, 1.88]" and its kin, UTF-8.
std::string verdictLine(const CandidateVerdict& verdict, bool sweep);

// The heading, a line per verdict, and why the rounds stopped when the
// session chose their count.
std::vector<std::string> comparisonLines(const SessionComparison& comparison);

// The line of a failed --fail-if-slower gate: a candidate judged slower
// than the first, its whole interval beyond 1 + percent / 100; empty when
// none is.
std::string slowerGateLine(const SessionComparison& comparison, double percent);
