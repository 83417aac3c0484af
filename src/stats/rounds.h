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
// noise threshold, in per cent.
constexpr double kNoiseFloorPercent = 1;
// The rounds disagree when the middle half of their ratios spans more
// than this, in per cent of the median ratio.
constexpr double kDisagreePercent = 10;
// Candidates take turns in this many rounds unless told otherwise, and in
// up to kMostRounds while the rounds leave the verdict open: on a machine
// whose speed comes and goes a few seconds of rounds may all fall within
// one of its moods, and only more of them see it change often enough for
// the pairing to cancel it.
constexpr int32_t kDefaultRounds = 10;
constexpr int32_t kMostRounds = 30;
// The product of the parameter lists makes at most this many candidates:
// each takes a batch a round, and a verdict a line.
constexpr size_t kMostCandidates = 1000;

enum class RoundsVerdict { slower, faster, same, inconclusive, tooFew };

struct RoundsJudgement {
  size_t rounds;       // rounds in which both had runs
  double ratio;        // the median of the rounds' ratios, candidate over base
  bool intervalKnown;  // enough rounds
  double low;          // the ratio's interval, from order statistics
  double high;
  double level;          // the interval's exact coverage, 0.95 or a little more
  double noisePercent;   // the change must exceed this: the rounds' own spread, at least the floor
  double spreadPercent;  // the rounds' ratios' middle half, half its width, in per cent
  bool machineChanged;   // the caller saw noise flags fire, or the rounds' speed moved
  bool drifted;          // the rounds' speed moved: the base's slowest round beyond 1.25 times its fastest
  RoundsVerdict verdict;
};

// base and candidate: each round's median time, in the rounds' order; a
// round where either is 0 (no runs) does not count. noiseFlagged: noise
// flags fired on a batch of either.
RoundsJudgement judgeRounds(const std::vector<double>& base, const std::vector<double>& candidate, bool noiseFlagged);

// True when more rounds could settle what these left open: no change was
// found, though the rounds disagree or the machine's speed moved between
// them. Noise flags alone do not count: one slow run among many raises
// them on a quiet machine too.
bool roundsUnsettled(const RoundsJudgement& judged);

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
};

// Every verdict of one session, base first.
struct SessionComparison {
  std::string order;  // how the rounds ordered the candidates: "rotated"
  size_t rounds;
  std::vector<CandidateVerdict> verdicts;
};
