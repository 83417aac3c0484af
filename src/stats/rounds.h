// Judging candidates that took turns: each round ran every candidate once
// on the same machine at nearly the same time, so the ratio of their
// medians in one round cancels whatever drift hit the round. The verdict
// is judged on those ratios, one per round. Nothing here measures or prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Fewer rounds give no interval at 95 % from order statistics.
constexpr size_t kLeastRounds = 6;
// A change smaller than this is no change, however sure: criterion's
// noise threshold, in per cent. It stays put however the rounds scatter:
// their scatter widens the interval already, and a threshold that grew
// with it would hide a real change of a few per cent on a busy machine
// however many rounds were measured.
constexpr double kNoiseFloorPercent = 1;
// The rounds disagree when they leave a change of more than this, in per
// cent, unseen: the smallest change they would have found lies beyond it.
constexpr double kDisagreePercent = 10;
// Candidates whose rounds nothing fixes take turns until every verdict is
// settled or the time is spent (kDefaultMaxSeconds unless --max-time says
// otherwise), and in kMostRounds at most, which keep a fast command's
// session within a few hundred MB of runs and its verdict's arithmetic
// within milliseconds.
constexpr double kDefaultMaxSeconds = 60;
constexpr size_t kMostRounds = 1000;
// A shard's rounds when --repeat does not say: every shard of a run has
// the same, so that they merge.
constexpr int32_t kShardRounds = 10;
// The product of the parameter lists makes at most this many candidates:
// each takes a batch a round, and a verdict a line.
constexpr size_t kMostCandidates = 1000;

// How the rounds judged are looked at: once (their count was fixed before
// they ran: --repeat, a shard, a merge of shards, two exports), or as one
// of the looks of rounds that grow until they answer (stats/looks.h): a
// look on the way (its count one of lookSchedule's), or the last (the time
// was spent, or a stop came), which spends what the others left.
enum class RoundsLook { once, interim, last };

enum class RoundsVerdict { slower, faster, same, inconclusive, tooFew };

struct RoundsJudgement {
  size_t rounds;       // rounds in which both had runs
  double ratio;        // the median of the rounds' ratios, candidate over base
  bool intervalKnown;  // enough rounds
  double low;          // the ratio's interval, from order statistics
  double high;
  double level;         // the interval's coverage, at least 0.95; over every look, for looks
  double noisePercent;  // the change must exceed this: kNoiseFloorPercent
  bool machineChanged;  // the caller saw noise flags fire, or the rounds' speed moved
  bool drifted;         // the rounds' speed moved: the base's slowest round beyond 1.25 times its fastest
  RoundsVerdict verdict;
  // The interval lies within the noise threshold of no change, either way:
  // a change beyond it is ruled out.
  bool withinNoise;
  // The smallest change, in per cent and in either direction, that would
  // have given a verdict, had it moved every round's ratio: the interval
  // would then have left out 1 and the median passed the noise threshold.
  // 0 without an interval.
  double detectablePercent;
  // The wall time's interval was widened to hold the CPU time's, on a
  // processor busier than its cores (stats/heldback.h).
  bool heldBack = false;
};

// base and candidate: each round's median time, in the rounds' order; a
// round where either is 0 (no runs) does not count. noiseFlagged: noise
// flags fired on a batch of either. look: how the rounds are looked at;
// for looks, the earlier ones came at lookSchedule's counts below the
// rounds given.
RoundsJudgement judgeRounds(const std::vector<double>& base, const std::vector<double>& candidate, bool noiseFlagged,
                            RoundsLook look = RoundsLook::once);

// Judges the rounds again on a wider interval than their own, [low, high]
// holding theirs: a change is found where it leaves out 1 and the median
// passes the noise threshold, ruled out where it lies within the
// threshold, and left inconclusive otherwise, for the wider interval says
// the rounds' own could not be taken alone.
void judgeOnWiderInterval(RoundsJudgement* judged, double low, double high);

// True when more rounds have nothing to add: a change was found or the
// interval lies within the noise threshold; with a gate (gatePercent 0 or
// more, as --fail-if-slower), its interval also lies wholly on one side of
// 1 + gatePercent / 100, so that more rounds could not move the gate.
bool roundsSettled(const RoundsJudgement& judged, double gatePercent);

// The 1-based rank k of the order statistics x(k) and x(n+1-k) that hold
// the median with at least 95 %; 0 when n is too small.
size_t medianIntervalRank(size_t n, double* coverage);

// "slower", "faster", "same", "inconclusive", "too few rounds": as the
// exports name the verdicts.
const char* roundsVerdictName(RoundsVerdict verdict);

// One candidate judged against the base, for the report and the writers.
struct CandidateVerdict {
  std::string base;                // "{cc=gcc}"
  std::string candidate;           // "{cc=clang}"
  int32_t parallel;                // the rounds' parallel count
  std::vector<double> ratios;      // each round's, in order; 0 where a side had no runs
  std::vector<std::string> noise;  // noise flags that fired on either's batches, each once
  bool measured;                   // false when a hook failed for either
  std::string line;                // the verdict as printed
  RoundsJudgement judgement;
  // Over the rounds compared: each side's runs and its successful ones,
  // which alone give a round its figure.
  uint64_t baseRuns = 0;
  uint64_t baseSucceeded = 0;
  uint64_t candidateRuns = 0;
  uint64_t candidateSucceeded = 0;
  // A side succeeded in no run, or in fewer than half as many as the
  // other: the speed of what mostly failed is no answer, so no verdict of
  // speed is given.
  bool fewSucceeded = false;
  // The second verdict beside the first: the CPU time's when the wall time
  // is judged, the wall time's when the CPU time is; secondFigure ("CPU
  // time") is empty without one.
  std::string secondFigure = {};
  RoundsJudgement second = {};
  std::string secondLine = {};    // as printed, under the verdict
  std::string disagreement = {};  // which of the two to believe, where they differ
  // Where a busy processor held the wall time back (heldBack on the
  // verdict or the second), the wall time's judgement on its own interval.
  RoundsJudgement ownWall = {};
};

// Why a session's rounds ended.
enum class RoundsStop {
  fixed,        // their count was fixed: --repeat, a shard, or no candidates to judge
  settled,      // every verdict was settled at a look (roundsSettled)
  timeSpent,    // the next round would have passed the time
  mostRounds,   // kMostRounds were measured
  interrupted,  // a stop came, or standard output's reader went away
};

// "fixed", "settled", "time spent", "most rounds", "interrupted": as the
// exports name them.
const char* roundsStopName(RoundsStop stop);

// Before another of growing rounds, with `rounds` measured in spentMicros
// of maxMicros: true, with the reason, when they end here. settled: every
// verdict is settled at this look (judged only where isLookAt(rounds)).
// The time is spent when another round, as long as their mean so far,
// would pass it.
bool roundsEnd(size_t rounds, uint64_t spentMicros, uint64_t maxMicros, bool settled, RoundsStop* why);

// Every verdict of one session, base first, and how its rounds went.
struct SessionComparison {
  std::string order;  // how the rounds ordered the candidates: "random" ("rotated" in older exports)
  size_t rounds;
  std::vector<CandidateVerdict> verdicts;
  std::string judged = "wall";               // the figure judged, as --judge names it
  std::string paired = "median wall times";  // what of each round was paired, for the heading
  bool seeded = false;                       // the order was drawn from seed; a merge's rounds come from several
  uint64_t seed = 0;                         // --seed's, or the one drawn for the session
  double seconds = 0;     // from the first round's start to the last one's end; 0 when not measured here
  double maxSeconds = 0;  // the time the rounds could take; 0 when their count was fixed
  RoundsStop stop = RoundsStop::fixed;
  std::vector<int32_t> sideBySide = {};  // the parallel counts whose candidates ran each round at the same time
};
