// Candidates and their verdict on made-up values: the product of the
// parameter lists, the substitution, the order of the rounds, and the
// verdict judged on rounds, the figure it judges, and which of two
// verdicts to believe.

#include "stats/judge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "report/verdict.h"
#include "stats/disagreement.h"
#include "stats/heldback.h"
#include "stats/looks.h"
#include "stats/order.h"
#include "stats/rounds.h"
#include "stats/sweep.h"
#include "vellomat/candidates.h"
#include "vellomat/options.h"

namespace {

Text t(const char* ascii) { return Text(ascii, ascii + std::char_traits<char>::length(ascii)); }

TEST(Candidates, AreTheProductOfTheListsTheLastVaryingFastest) {
  std::vector<ParameterList> lists = {{t("cc"), {t("gcc"), t("clang")}}, {t("opt"), {t("1"), t("2")}}};
  std::vector<std::string> names;
  for (const Candidate& candidate : candidatesOf(lists)) names.push_back(candidateName(candidate));
  EXPECT_EQ(names,
            (std::vector<std::string>{"{cc=gcc opt=1}", "{cc=gcc opt=2}", "{cc=clang opt=1}", "{cc=clang opt=2}"}));
  std::vector<Candidate> none = candidatesOf({});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(candidateName(none[0]), "");
}

TEST(Candidates, SubstituteTheirOwnNamesAndLeaveOtherBracesAsTyped) {
  Candidate candidate{{t("cc"), t("opt")}, {t("clang"), t("{cc}")}};
  const struct {
    const char* word;
    const char* expected;
  } cases[] = {
      {"CC={cc}", "CC=clang"},
      {"{cc}{cc}", "clangclang"},
      {"${HOME}", "${HOME}"},  // the shell's own
      {"{other}", "{other}"},  // unknown: as typed
      {"{{cc}}", "{clang}"},   // a brace before a name
      {"{cc", "{cc"},          // never closed
      {"{}", "{}"},
      {"-O{opt}", "-O{cc}"},  // a value is not read again for names
      {"{\"a\": {cc}}", "{\"a\": clang}"},
  };
  for (const auto& c : cases) EXPECT_EQ(substituteParameters(t(c.word), candidate), t(c.expected)) << c.word;
}

TEST(Candidates, TheOptionsReadListsHooksTheGateTheTimeAndTheSeed) {
  const struct {
    std::vector<const char*> args;
    bool ok;
    const char* complaint;  // its start
    double maxTime = 0;     // seconds, when read
    uint64_t seed = 0;
  } cases[] = {
      {{"--parameter-list", "cc", "gcc,clang", "--setup", "make {cc}", "--fail-if-slower", "5"}, true, ""},
      {{"--parameter-list", "cc", "gcc", "--parameter-list", "opt", "1,2", "--fail-if-slower=0"}, true, ""},
      {{"--parameter-list", "c-c", "a"}, false, "Invalid name for --parameter-list: c-c"},
      {{"--parameter-list", "cc", "a,,b"}, false, "Invalid value for --parameter-list cc: a,,b"},
      {{"--parameter-list", "cc", "a,a"}, false, "Invalid value for --parameter-list cc: a,a"},
      {{"--parameter-list", "cc", "a", "--parameter-list", "cc", "b"}, false, "--parameter-list names cc twice"},
      {{"--parameter-list", "cc"}, false, "Missing values for --parameter-list"},
      {{"--prepare", ""}, false, "Invalid value for --prepare"},
      {{"--fail-if-slower", "-1"}, false, "Invalid value for --fail-if-slower"},
      {{"--max-time", "90s"}, true, "", 90},
      {{"--max-time=2m"}, true, "", 120},
      {{"--max-time", "1.5h"}, true, "", 5400},
      {{"--max-time", "250ms"}, true, "", 0.25},
      {{"--max-time", "45"}, true, "", 45},
      {{"--max-time", "0s"}, false, "Invalid value for --max-time: 0s"},
      {{"--max-time", "2x"}, false, "Invalid value for --max-time: 2x"},
      {{"--max-time", "ms"}, false, "Invalid value for --max-time: ms"},
      {{"--seed", "18446744073709551615"}, true, "", 0, 18446744073709551615ull},
      {{"--seed", "0"}, true, "", 0, 0},
      {{"--seed", "18446744073709551616"}, false, "Invalid value for --seed"},
      {{"--seed", "-3"}, false, "Invalid value for --seed"},
      {{"--parameter-list", "cc", "a,b", "--judge", "metric.request.p99"}, true, ""},
      {{"--judge=cpu"}, true, ""},
      {{"--judge", "max"}, false, "Invalid value for --judge: max: a verdict judges a median"},
  };
  for (const auto& c : cases) {
    std::vector<Text> texts{t("Vellomat")};
    for (const char* arg : c.args) texts.push_back(t(arg));
    std::vector<const Char*> args;
    for (const Text& text : texts) args.push_back(text.c_str());
    Measures measures = noMeasures();
    Text complaint;
    int at = readMeasures(static_cast<int>(args.size()), args.data(), &measures, &complaint);
    EXPECT_EQ(at > 0, c.ok) << c.args[1];
    EXPECT_EQ(complaint.rfind(t(c.complaint), 0), 0u) << std::string(complaint.begin(), complaint.end());
    if (c.ok) {
      EXPECT_TRUE(asksForMeasures(measures));
      EXPECT_DOUBLE_EQ(measures.maxTimeSeconds, c.maxTime) << c.args[1];
      EXPECT_EQ(measures.seed, c.seed) << c.args[1];
    }
  }
  // And the split before the command keeps a list's two words together.
  std::vector<Text> texts{t("Vellomat"), t("--parameter-list"), t("cc"), t("-p"), t("-p"), t("2"), t("make")};
  std::vector<const Char*> args;
  for (const Text& text : texts) args.push_back(text.c_str());
  ArgumentParts parts = splitArguments(static_cast<int>(args.size()), args.data());
  EXPECT_EQ(parts.options.size(), 4u);
  EXPECT_EQ(parts.counts.size(), 3u);
  ASSERT_EQ(parts.command.size(), 1u);
}

TEST(Rounds, EachRoundsOrderIsDrawnFromTheSeedAlone) {
  const struct {
    std::vector<int32_t> counts;
    size_t candidates;
    uint64_t seed;
  } cases[] = {{{2}, 2, 7}, {{1, 4}, 2, 7}, {{1}, 3, 12345}, {{1, 2, 4}, 4, 0}};
  for (const auto& c : cases) {
    size_t perRound = c.counts.size() * c.candidates;
    std::vector<size_t> firsts;
    for (size_t index = 0; index < 200 * perRound; ++index) {
      PlannedBatch got = plannedBatch(c.counts, index, c.candidates, c.seed);
      size_t round = index / perRound;
      size_t count = index % perRound / c.candidates;
      // The counts in the order given, each round through all of them,
      // and within each the order the seed draws for that round and count.
      EXPECT_EQ(got.repeat, static_cast<int32_t>(round)) << index;
      EXPECT_EQ(got.parallelCount, c.counts[count]) << index;
      EXPECT_EQ(got.candidate, roundOrder(c.seed, round, count, c.candidates)[index % c.candidates]) << index;
      if (index % perRound == 0) firsts.push_back(got.candidate);
    }
    for (size_t round = 0; round < 200; ++round) {
      std::vector<size_t> order = roundOrder(c.seed, round, 0, c.candidates);
      std::vector<size_t> sorted = order;
      std::sort(sorted.begin(), sorted.end());
      for (size_t i = 0; i < c.candidates; ++i) EXPECT_EQ(sorted[i], i) << "each candidate once";
    }
    // No rhythm: the rotation's first candidate repeats every
    // c.candidates rounds; a draw goes first in each place about as often
    // as any other, and follows the rotation no more than chance does.
    size_t rotated = 0;
    std::vector<size_t> first(c.candidates, 0);
    for (size_t round = 0; round < firsts.size(); ++round) {
      rotated += firsts[round] == round % c.candidates;
      ++first[firsts[round]];
    }
    double expected = 200.0 / static_cast<double>(c.candidates);
    EXPECT_LT(static_cast<double>(rotated), expected + 4 * std::sqrt(expected)) << c.seed;
    for (size_t n : first) EXPECT_GT(static_cast<double>(n), expected - 4 * std::sqrt(expected)) << c.seed;
  }
  // Another seed, another order; the same seed, the same.
  std::vector<size_t> a;
  std::vector<size_t> b;
  for (size_t round = 0; round < 64; ++round) {
    a.push_back(roundOrder(7, round, 0, 2)[0]);
    b.push_back(roundOrder(8, round, 0, 2)[0]);
    EXPECT_EQ(roundOrder(7, round, 0, 2), roundOrder(7, round, 0, 2));
  }
  EXPECT_NE(a, b);
  // One candidate runs alone, whatever the seed.
  EXPECT_EQ(plannedBatch({1, 2}, 3, 1, 99).candidate, 0u);
}

TEST(Rounds, TheMediansIntervalHoldsAtLeast95PerCent) {
  // From the binomial tables: P(X <= k - 1) <= 2.5 % for X ~ B(n, 1/2).
  const struct {
    size_t n;
    size_t rank;
    double coverage;
  } cases[] = {{5, 0, 0}, {6, 1, 0.96875}, {10, 2, 0.97852}, {20, 6, 0.95861}};
  for (const auto& c : cases) {
    double coverage = 0;
    EXPECT_EQ(medianIntervalRank(c.n, &coverage), c.rank) << c.n;
    if (c.rank > 0) {
      EXPECT_NEAR(coverage, c.coverage, 1e-4) << c.n;
    }
  }
}

// The machine's speed in each of ten rounds: slower by up to four times.
const std::vector<double> kDrift = {10, 40, 22, 13, 35, 18, 27, 11, 38, 16};

// Each round's base times factor, times a wobble of +-1 % that alternates.
std::vector<double> scaled(const std::vector<double>& base, double factor, double wobble) {
  std::vector<double> out;
  for (size_t i = 0; i < base.size(); ++i) out.push_back(base[i] * factor * (i % 2 == 0 ? 1 + wobble : 1 - wobble));
  return out;
}

TEST(Rounds, AVerdictIsJudgedOnTheRoundsPairedRatios) {
  const struct {
    const char* name;
    std::vector<double> base;
    std::vector<double> candidate;
    bool flagged;
    RoundsVerdict verdict;
    double ratio;       // 0: not checked
    bool settled;       // more rounds have nothing to add
    double detectable;  // per cent; 0: not checked
  } cases[] = {
      // Drift in every round hits both: no change is found, though the
      // machine's speed moved fourfold; but the interval reaches 1 % off.
      {"drift, no change", kDrift, scaled(kDrift, 1, 0.01), false, RoundsVerdict::same, 1, false, 1.01},
      {"drift, 20 % slower", kDrift, scaled(kDrift, 1.2, 0.01), true, RoundsVerdict::slower, 1.2, true, 0},
      {"drift, 20 % faster", kDrift, scaled(kDrift, 1 / 1.2, 0.01), true, RoundsVerdict::faster, 1 / 1.2, true, 0},
      // Sure, but below the noise floor: ruled out beyond it.
      {"steady 0.5 %", kDrift, scaled(kDrift, 1.005, 0), false, RoundsVerdict::same, 1.005, true, 1.5},
      // Ratios scattered from 0.7 to 1.3: on a machine that changed, no
      // verdict; on a steady one, no difference found; neither rules out
      // a change of a quarter.
      {"scattered, flagged",
       std::vector<double>(10, 10),
       {7, 13, 8, 12, 9, 11, 7.5, 12.5, 10, 10},
       true,
       RoundsVerdict::inconclusive,
       0,
       false,
       33.33},
      {"scattered, steady",
       std::vector<double>(10, 10),
       {7, 13, 8, 12, 9, 11, 7.5, 12.5, 10, 10},
       false,
       RoundsVerdict::same,
       0,
       false,
       33.33},
      {"steady, within the noise", std::vector<double>(10, 10), scaled(std::vector<double>(10, 10), 1, 0.005), false,
       RoundsVerdict::same, 1, true, 1},
      {"five rounds", {10, 10, 10, 10, 10}, {20, 20, 20, 20, 20}, false, RoundsVerdict::tooFew, 2, false, 0},
      // A round where a side ran nothing does not count: five are left.
      {"a round without runs",
       {10, 10, 10, 10, 10, 10},
       {20, 20, 0, 20, 20, 20},
       false,
       RoundsVerdict::tooFew,
       2,
       false,
       0},
  };
  for (const auto& c : cases) {
    RoundsJudgement judged = judgeRounds(c.base, c.candidate, c.flagged);
    EXPECT_EQ(roundsVerdictName(judged.verdict), std::string(roundsVerdictName(c.verdict))) << c.name;
    EXPECT_EQ(roundsSettled(judged, -1), c.settled) << c.name;
    if (c.ratio > 0) {
      EXPECT_NEAR(judged.ratio, c.ratio, 0.011 * c.ratio) << c.name;
    }
    if (c.detectable > 0) {
      EXPECT_NEAR(judged.detectablePercent, c.detectable, 0.01) << c.name;
    }
    if (judged.verdict == RoundsVerdict::slower || judged.verdict == RoundsVerdict::faster) {
      EXPECT_TRUE(judged.low > 1 || judged.high < 1) << c.name;
      EXPECT_LE(judged.low, judged.ratio) << c.name;
      EXPECT_GE(judged.high, judged.ratio) << c.name;
    }
  }
  // A gate settles only once its bound lies outside the interval: 20 %
  // slower, [1.188, 1.212], passes a gate of 25 % and fails one of 10 %
  // for sure, but not one of 20 %.
  RoundsJudgement slower = judgeRounds(kDrift, scaled(kDrift, 1.2, 0.01), false);
  EXPECT_TRUE(roundsSettled(slower, 25));
  EXPECT_TRUE(roundsSettled(slower, 10));
  EXPECT_FALSE(roundsSettled(slower, 20));
}

TEST(Rounds, TheGateFailsOnlyWhenTheWholeIntervalLiesBeyondIt) {
  // Ten rounds' ratios: their median and the interval [x(2), x(9)].
  const struct {
    std::vector<double> ratios;
    double gate;
    bool fails;
  } cases[] = {
      {{1.20, 1.21, 1.19, 1.22, 1.18, 1.20, 1.21, 1.19, 1.20, 1.20}, 10, true},
      {{1.20, 1.21, 1.19, 1.22, 1.18, 1.20, 1.21, 1.19, 1.20, 1.20}, 19, false},  // 1.19 within the interval
      // A median of 1.2 on rounds that reach down to 1.04: slower, but not
      // surely by more than 10 %.
      {{1.04, 1.05, 1.2, 1.3, 1.2, 1.25, 1.2, 1.35, 1.2, 1.1}, 10, false},
      {{1.04, 1.05, 1.2, 1.3, 1.2, 1.25, 1.2, 1.35, 1.2, 1.1}, 3, true},
      {{0.8, 0.81, 0.79, 0.8, 0.8, 0.82, 0.78, 0.8, 0.8, 0.8}, 0, false},  // faster never fails it
  };
  for (const auto& c : cases) {
    std::vector<double> base(c.ratios.size(), 10);
    std::vector<double> candidate;
    for (double ratio : c.ratios) candidate.push_back(10 * ratio);
    SessionComparison comparison{"random", c.ratios.size(), {}};
    comparison.verdicts.push_back(
        judgeCandidate(RoundsSide{"{v=a}", base, {}, true}, RoundsSide{"{v=b}", candidate, {}, true}, 1, false));
    std::string line = slowerGateLine(comparison, c.gate);
    EXPECT_EQ(!line.empty(), c.fails) << c.gate << ": " << line;
    if (c.fails) {
      EXPECT_EQ(line.rfind(formatted("Failed: --fail-if-slower %g: {v=b} is ", c.gate), 0), 0u) << line;
    }
  }
}

TEST(Rounds, EachLooksRankSpendsNoMoreThanItsShareCountedOverEverySignSequence) {
  // Every sequence of 14 ratios above or below the true median, each as
  // likely: the chance that some look's interval leaves out the median,
  // counted, against the walk's.
  const struct {
    std::vector<size_t> counts;
    bool last;
  } cases[] = {{{6, 9, 14}, true}, {{6, 9, 14}, false}, {{10, 14}, true}, {{8, 8, 12}, true}, {{14}, true}};
  for (const auto& c : cases) {
    LookRanks looks = lookRanks(c.counts, c.last);
    ASSERT_EQ(looks.ranks.size(), c.counts.size());
    size_t n = c.counts.back();
    // missed[j]: the sequences that first leave look j's bounds.
    std::vector<double> missed(c.counts.size(), 0);
    for (uint32_t signs = 0; signs < (1u << n); ++signs) {
      for (size_t j = 0; j < c.counts.size(); ++j) {
        size_t below = 0;
        for (size_t i = 0; i < c.counts[j]; ++i) below += (signs >> i) & 1u;
        size_t rank = looks.ranks[j];
        if (rank > 0 && (below < rank || below > c.counts[j] - rank)) {
          missed[j] += std::ldexp(1.0, -static_cast<int>(n));
          break;
        }
      }
    }
    double spent = 0;
    for (size_t j = 0; j < c.counts.size(); ++j) {
      spent += missed[j];
      bool final = c.last && j + 1 == c.counts.size();
      double share = final ? kRoundsAlpha : kRoundsAlpha * kInterimShare * double(j + 1) / double(j + 2);
      EXPECT_LE(spent, share * (1 + 1e-9)) << "look " << j;
    }
    EXPECT_NEAR(spent, looks.spent, 1e-12);
    EXPECT_LE(looks.spent, kRoundsAlpha * (1 + 1e-9));
  }
  // One look alone is the fixed rounds' interval; the ranks of the
  // looks that follow the schedule from 10 rounds on, and the last's.
  for (size_t n : {6, 10, 20, 57}) {
    double coverage = 0;
    EXPECT_EQ(lookRanks({n}, true).ranks[0], medianIntervalRank(n, &coverage)) << n;
  }
  EXPECT_EQ(lookSchedule(100), (std::vector<size_t>{10, 15, 23, 35, 53, 80}));
  EXPECT_EQ(lookRanks(lookSchedule(100), false).ranks, (std::vector<size_t>{1, 3, 6, 10, 16, 27}));
  EXPECT_EQ(lookRanks({10, 15, 23, 35, 53, 80, 120, 180}, true).ranks.back(), 76u);
}

// A pseudo-random wobble from -amount to +amount, the same every run.
double wobble(size_t i, double amount) {
  uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 31)) * 0xBF58476D1CE4E5B9ull;
  return amount * (2 * static_cast<double>(x >> 11) / 9007199254740992.0 - 1);
}

struct Series {
  std::vector<double> base;
  std::vector<double> candidate;
};

// A load that slows every batch in the second and third quarter of a
// period of four batches (a rhythm of the rotation's length), 1.5 times,
// the two batches of each round in the order given.
void periodic(Series* series, size_t round, bool baseFirst) {
  for (size_t place = 0; place < 2; ++place) {
    size_t batch = 2 * round + place;
    double slow = batch % 4 == 1 || batch % 4 == 2 ? 1.5 : 1;
    ((place == 0) == baseFirst ? series->base : series->candidate).push_back(10 * slow);
  }
}

TEST(Rounds, GrowingRoundsStopWhenSettledOrWhenTheTimeIsSpent) {
  // Rounds of 100 ms; each series gives round r's medians.
  const struct {
    const char* name;
    void (*round)(Series*, size_t);
    uint64_t maxMicros;
    RoundsStop stop;
    size_t rounds;  // 0: not checked
    RoundsVerdict verdict;
  } cases[] = {
      {"clear change",
       [](Series* s, size_t r) {
         s->base.push_back(10 * (1 + wobble(2 * r, 0.01)));
         s->candidate.push_back(12 * (1 + wobble(2 * r + 1, 0.01)));
       },
       60000000, RoundsStop::settled, 10, RoundsVerdict::slower},
      {"no change, quiet",
       [](Series* s, size_t r) {
         s->base.push_back(10 * (1 + wobble(2 * r, 0.002)));
         s->candidate.push_back(10 * (1 + wobble(2 * r + 1, 0.002)));
       },
       60000000, RoundsStop::settled, 10, RoundsVerdict::same},
      {"no change, noisy",
       [](Series* s, size_t r) {
         s->base.push_back(10 * (1 + wobble(2 * r, 0.05)));
         s->candidate.push_back(10 * (1 + wobble(2 * r + 1, 0.05)));
       },
       10000000, RoundsStop::timeSpent, 100, RoundsVerdict::same},
      {"drifting, 5 % slower",
       [](Series* s, size_t r) {
         double speed = 10 + 2 * static_cast<double>(r % 7);
         s->base.push_back(speed);
         s->candidate.push_back(speed * 1.05 * (1 + wobble(r, 0.01)));
       },
       60000000, RoundsStop::settled, 10, RoundsVerdict::slower},
      {"periodic, the order drawn", [](Series* s, size_t r) { periodic(s, r, roundOrder(4711, r, 0, 2)[0] == 0); },
       20000000, RoundsStop::timeSpent, 200, RoundsVerdict::inconclusive},
      // The same load under the rotation (A B, B A, ...) slows the
      // candidate in every round: a false verdict the draw avoids.
      {"periodic, the order rotated", [](Series* s, size_t r) { periodic(s, r, r % 2 == 0); }, 20000000,
       RoundsStop::settled, 10, RoundsVerdict::slower},
  };
  for (const auto& c : cases) {
    Series series;
    RoundsStop stop = RoundsStop::fixed;
    for (size_t r = 0;; ++r) {
      bool settled =
          isLookAt(r) && roundsSettled(judgeRounds(series.base, series.candidate, false, RoundsLook::interim), -1);
      if (roundsEnd(r, r * 100000, c.maxMicros, settled, &stop)) break;
      c.round(&series, r);
    }
    RoundsLook look = stop == RoundsStop::settled ? RoundsLook::interim : RoundsLook::last;
    RoundsJudgement judged = judgeRounds(series.base, series.candidate, false, look);
    EXPECT_EQ(roundsStopName(stop), std::string(roundsStopName(c.stop))) << c.name;
    if (c.rounds > 0) {
      EXPECT_EQ(series.base.size(), c.rounds) << c.name;
    }
    EXPECT_EQ(roundsVerdictName(judged.verdict), std::string(roundsVerdictName(c.verdict))) << c.name;
    // The interval is the look's order statistics, recomputed: its rank
    // from the looks at the schedule's counts below, and this one.
    std::vector<double> ratios;
    for (size_t i = 0; i < series.base.size(); ++i) ratios.push_back(series.candidate[i] / series.base[i]);
    std::vector<size_t> counts = lookSchedule(ratios.size());
    counts.push_back(ratios.size());
    size_t rank = lookRanks(counts, look == RoundsLook::last).ranks.back();
    std::sort(ratios.begin(), ratios.end());
    ASSERT_GT(rank, 0u) << c.name;
    EXPECT_EQ(judged.low, ratios[rank - 1]) << c.name;
    EXPECT_EQ(judged.high, ratios[ratios.size() - rank]) << c.name;
    EXPECT_GE(judged.level, 1 - kRoundsAlpha) << c.name;
  }
}

TEST(Judge, TheFigureIsNamedAsAChecksFigureAndTakenFromTheSuccessfulRuns) {
  // A batch whose successful runs differ from all its runs in every figure.
  BatchFigures batch{};
  batch.runs = 10;
  batch.failed = 2;
  batch.runTime = RunTimes{10, 1, 50, 60, 0, 90, 99, 100};
  batch.succeeded = RunTimes{8, 2, 40, 45, 0, 70, 80, 85};
  batch.succeededCpu = RunTimes{8, 1, 30, 31, 0, 35, 38, 40};
  batch.metrics = {MetricSummary{"request", MetricKind::time, {10, 1, 8, 9, 10, 11, 12}, {8, 1, 6, 7, 8, 9, 10}}};
  BatchFigures failedAll = batch;
  failedAll.succeeded = RunTimes{};
  failedAll.succeededCpu = RunTimes{};
  failedAll.metrics[0].succeeded = MetricFigures{};
  const struct {
    const char* name;
    const char* problem;  // its start; empty when it reads
    double value;         // of batch; none of failedAll
    const char* paired;
  } cases[] = {
      {"wall", "", 40, "median wall times"},
      {"cpu", "", 30, "median CPU times"},
      {"median", "", 40, "median wall times"},
      {"p50", "", 40, "median wall times"},
      {"ok.p90", "", 70, "p90 wall times"},
      {"p99", "", 80, "p99 wall times"},
      {"mean", "", 45, "mean wall times"},
      {"metric.request.median", "", 6, "metric.request.median figures"},
      {"metric.request.p90", "", 8, "metric.request.p90 figures"},
      {"max", "a verdict judges a median, mean, p90 or p99", 0, ""},
      {"stddev", "a verdict judges a median, mean, p90 or p99", 0, ""},
      {"failed", "a verdict judges a median, mean, p90 or p99", 0, ""},
      {"runs/s", "a verdict judges a median, mean, p90 or p99", 0, ""},
      {"metric.request.runs", "a verdict judges a median, mean, p90 or p99", 0, ""},
      {"response.p99", "a verdict judges the runs' own times", 0, ""},
      {"metric.request", "a metric's check is metric.NAME.FIGURE", 0, ""},
      {"speed", "unknown figure (known: wall, cpu,", 0, ""},
      {"", "no figure named", 0, ""},
  };
  for (const auto& c : cases) {
    JudgedFigure figure = cpuFigure();
    std::string problem = parseJudgedFigure(c.name, &figure);
    EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << c.name << ": " << problem;
    if (*c.problem != 0) continue;
    EXPECT_EQ(problem, "") << c.name;
    EXPECT_EQ(pairedWords(figure), c.paired) << c.name;
    double value = -1;
    EXPECT_TRUE(judgedValueOf(figure, batch, &value)) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
    EXPECT_FALSE(judgedValueOf(figure, failedAll, &value)) << c.name;
  }
  // A metric no run reported gives no figure.
  JudgedFigure other{};
  ASSERT_EQ(parseJudgedFigure("metric.other.median", &other), "");
  double value = -1;
  EXPECT_FALSE(judgedValueOf(other, batch, &value));
}

TEST(Judge, ASideThatSucceededInUnderHalfAsManyRunsGetsNoVerdictOfSpeed) {
  const struct {
    uint64_t baseRuns, baseSucceeded, candidateRuns, candidateSucceeded;
    bool few;
  } cases[] = {
      {20, 20, 20, 0, true},                           // the candidate never succeeded
      {20, 0, 20, 20, true},                           // the base never did
      {20, 0, 20, 0, true},                            // neither
      {20, 20, 20, 9, true},                           // fewer than half the other's
      {20, 20, 20, 10, false},                         // half: the successful runs still stand for the command
      {20, 18, 20, 20, false}, {0, 0, 20, 20, false},  // uncounted sides (a merge's) are judged on their figures
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tooFewSucceeded(c.baseRuns, c.baseSucceeded, c.candidateRuns, c.candidateSucceeded), c.few)
        << c.baseSucceeded << " of " << c.baseRuns << " against " << c.candidateSucceeded << " of " << c.candidateRuns;
  }
}

// A judgement of the given verdict and ratio, as the rounds would give it.
RoundsJudgement judged(RoundsVerdict verdict, double ratio) {
  RoundsJudgement judgement{};
  judgement.rounds = 10;
  judgement.ratio = ratio;
  judgement.verdict = verdict;
  judgement.noisePercent = kNoiseFloorPercent;
  return judgement;
}

TEST(Judge, WhereTheWallAndTheCpuTimeDisagreeTheChangesTimeSaysWhichToBelieve) {
  const struct {
    const char* name;
    RoundsJudgement wall;
    RoundsJudgement cpu;
    double baseWallMs;
    double baseCpuMs;
    const char* believe;  // "" when nothing is said
    const char* why;      // the reason's last words
  } cases[] = {
      // Two busy loops on the runs' two cores: +8 % of work, 0.19 ms of a
      // run's 2.4 ms on the processor, never reached its 12 ms wall time
      // (1.6 % of it, beyond the wall time's noise of 1 %).
      {"busy scheduler", judged(RoundsVerdict::same, 1.0), judged(RoundsVerdict::slower, 1.08), 12, 2.4, "CPU time",
       "a busy scheduler's slices set"},
      // The same with a noisy wall time whose ratio wandered above 1.
      {"busy and noisy", judged(RoundsVerdict::same, 1.03), judged(RoundsVerdict::slower, 1.08), 12, 2.4, "CPU time",
       "a busy scheduler's slices set"},
      // More work, too small a part of the run for the wall time's noise.
      {"work within waiting", judged(RoundsVerdict::same, 1.0), judged(RoundsVerdict::slower, 1.1), 20, 1, "CPU time",
       "within the wall time's noise"},
      // A sleep grew: the wall time shows it, the processor time cannot.
      {"longer sleep", judged(RoundsVerdict::slower, 1.07), judged(RoundsVerdict::same, 1.0), 4.5, 1.4, "wall time",
       "that the CPU time leaves out"},
      // Less waiting for more work.
      {"less waiting", judged(RoundsVerdict::faster, 0.2), judged(RoundsVerdict::slower, 5), 100, 1.5, "wall time",
       "that the CPU time leaves out"},
      {"agree", judged(RoundsVerdict::slower, 1.08), judged(RoundsVerdict::slower, 1.08), 2.5, 2.5, "", ""},
      {"too few rounds", judged(RoundsVerdict::tooFew, 1.0), judged(RoundsVerdict::slower, 1.08), 12, 2.4, "", ""},
      {"inconclusive", judged(RoundsVerdict::inconclusive, 1.0), judged(RoundsVerdict::slower, 1.08), 12, 2.4, "", ""},
  };
  for (const auto& c : cases) {
    std::string line = disagreementLine(c.wall, c.cpu, c.baseWallMs * 1000, c.baseCpuMs * 1000);
    if (*c.believe == 0) {
      EXPECT_EQ(line, "") << c.name;
      continue;
    }
    EXPECT_EQ(
        line.rfind("The wall time and the CPU time disagree: believe the " + std::string(c.believe) + " here; ", 0), 0u)
        << c.name << ": " << line;
    std::string why = c.why;
    EXPECT_EQ(line.substr(line.size() - std::min(line.size(), why.size())), why) << c.name << ": " << line;
  }
}

// Twenty rounds of a side whose figure wobbles by a tenth of a per cent,
// round by round in a rhythm of three, so that two sides' ratios spread.
std::vector<double> steady(double value, size_t phase) {
  std::vector<double> rounds;
  for (size_t i = 0; i < 20; ++i) rounds.push_back(value * (1 + 0.001 * (static_cast<double>((i + phase) % 3) - 1)));
  return rounds;
}

TEST(Judge, AWallTimeABusyProcessorHeldBackIsWidenedToHoldTheCpuTimes) {
  const struct {
    const char* name;
    bool busy;  // the load average was above the cores
    bool cpuJudged;
    double baseWallMs;  // a typical run of the base
    double baseCpuMs;
    double wallRatio;
    double cpuRatio;
    RoundsVerdict wall;  // the wall time's verdict as judged in the end
    bool heldBack;
  } cases[] = {
      // +10 % of 2.4 ms of work that never reached a 12 ms wall time set
      // by the slices.
      {"no change seen", true, false, 12, 2.4, 1.0, 1.1, RoundsVerdict::inconclusive, true},
      {"the same, the CPU time judged", true, true, 12, 2.4, 1.0, 1.1, RoundsVerdict::inconclusive, true},
      // The change reached the wall time, by less or by more than it was.
      {"a change seen short", true, false, 12, 2.4, 1.05, 1.1, RoundsVerdict::slower, true},
      {"a change seen long", true, false, 12, 2.4, 1.3, 1.1, RoundsVerdict::slower, true},
      // Waiting of the command's own, beyond anything slices could make.
      {"a sleep of 10 ms against 100", true, false, 11, 1, 8.95, 1.02, RoundsVerdict::slower, false},
      {"a sleep against a busy loop", true, false, 100, 1, 0.05, 5, RoundsVerdict::faster, false},
      // A gap of 6 ms: more than slices move a run, less than it waited.
      {"a sleep of 10 ms against 15", true, false, 11, 1, 1.55, 1.0, RoundsVerdict::slower, false},
      // A gap of 2 ms, more than the 1.6 ms the base run waited.
      {"work that hardly waited", true, false, 12, 10.4, 1.0, 1.17, RoundsVerdict::same, false},
      // On a quiet machine the wall time may see what the CPU time cannot.
      {"a longer sleep, quiet", false, false, 4.5, 1.4, 1.07, 1.0, RoundsVerdict::slower, false},
      {"no change seen, quiet", false, false, 12, 2.4, 1.0, 1.1, RoundsVerdict::same, false},
      {"intervals that meet", true, false, 12, 2.4, 1.1, 1.101, RoundsVerdict::slower, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> noise;
    if (c.busy) noise.emplace_back("loadAverage");
    std::vector<double> baseWall = steady(c.baseWallMs * 1000, 0);
    std::vector<double> baseCpu = steady(c.baseCpuMs * 1000, 0);
    std::vector<double> candidateWall = steady(c.baseWallMs * 1000 * c.wallRatio, 1);
    std::vector<double> candidateCpu = steady(c.baseCpuMs * 1000 * c.cpuRatio, 1);
    RoundsSide base{"{n=1}", c.cpuJudged ? baseCpu : baseWall, noise, true, c.cpuJudged ? baseWall : baseCpu};
    RoundsSide candidate{"{n=2}", c.cpuJudged ? candidateCpu : candidateWall, noise, true,
                         c.cpuJudged ? candidateWall : candidateCpu};
    CandidateVerdict verdict = judgeCandidate(base, candidate, 2, false);
    judgeSecond(&verdict, base, candidate, c.cpuJudged, false);
    const RoundsJudgement& wall = c.cpuJudged ? verdict.second : verdict.judgement;
    const RoundsJudgement& cpu = c.cpuJudged ? verdict.judgement : verdict.second;
    const std::string& line = c.cpuJudged ? verdict.secondLine : verdict.line;
    EXPECT_EQ(wall.verdict, c.wall) << c.name << ": " << line;
    EXPECT_EQ(wall.heldBack, c.heldBack) << c.name;
    EXPECT_EQ(cpu.verdict, c.cpuRatio > 1.01 ? RoundsVerdict::slower : RoundsVerdict::same) << c.name;
    if (!c.heldBack) continue;
    // The widened interval holds both figures' intervals, so the work's own
    // change too, and the printed line says why.
    EXPECT_LE(wall.low, std::min(c.wallRatio, c.cpuRatio)) << c.name;
    EXPECT_GE(wall.high, std::max(c.wallRatio, c.cpuRatio)) << c.name;
    const char* why = c.wall == RoundsVerdict::inconclusive
                          ? "tell different ratios on a processor busier than its cores"
                          : "the interval holds the CPU time's too";
    EXPECT_NE(line.find(why), std::string::npos) << c.name << ": " << line;
  }
}

// Twenty rounds whose ratios to a steady base's value run evenly from low
// to high.
std::vector<double> spreadOver(double value, double low, double high) {
  std::vector<double> rounds;
  for (size_t i = 0; i < 20; ++i) rounds.push_back(value * (low + (high - low) * static_cast<double>(i) / 19));
  return rounds;
}

TEST(Judge, AHeldBackVerdictIsSettledOnceTheWallTimesOwnIntervalAndTheCpuTimesAre) {
  // 2.4 ms of work in runs of 12 ms of wall time, on a processor busier
  // than its cores; every case's wall time is held back.
  const struct {
    const char* name;
    double wallLow;  // the candidate's wall time ratios, evenly between
    double wallHigh;
    double cpuRatio;
    double gatePercent;  // -1: none
    RoundsVerdict wall;  // as judged on the widened interval
    bool settled;
  } cases[] = {
      // The work's change never reached the wall time's step.
      {"the same step", 1.0, 1.0, 1.1, -1, RoundsVerdict::inconclusive, true},
      {"both found", 1.3, 1.3, 1.1, -1, RoundsVerdict::slower, true},
      // Rounds that leave the wall time's own ratio open, near 1.02: more
      // of them would find it, and the verdict with it.
      {"the wall time's own still open", 0.94, 1.10, 1.15, -1, RoundsVerdict::inconclusive, false},
      // The gate reads the wall time's own bound, still across it.
      {"the wall time's own across the gate", 1.02, 1.22, 1.3, 10, RoundsVerdict::slower, false},
      {"each on its side of the gate", 1.05, 1.05, 1.3, 10, RoundsVerdict::slower, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> noise = {"loadAverage"};
    RoundsSide base{"{n=1}", steady(12000, 0), noise, true, steady(2400, 0)};
    RoundsSide candidate{"{n=2}", spreadOver(12000, c.wallLow, c.wallHigh), noise, true, steady(2400 * c.cpuRatio, 1)};
    CandidateVerdict verdict = judgeCandidate(base, candidate, 2, false);
    judgeSecond(&verdict, base, candidate, false, false);
    ASSERT_TRUE(verdict.judgement.heldBack) << verdict.line;
    EXPECT_EQ(verdict.judgement.verdict, c.wall) << verdict.line;
    EXPECT_EQ(verdictSettled(verdict, c.gatePercent), c.settled) << verdict.line;
  }
}

}  // namespace

namespace {

TEST(Verdicts, PrintTheDigitsThatTellTheirFiguresApart) {
  const struct {
    RoundsVerdict verdict;
    double ratio;
    double low;
    double high;
    const char* line;  // the verdict's
    const char* gate;  // under --fail-if-slower 10; "" when it passes
  } cases[] = {
      {RoundsVerdict::slower, 1.50, 1.45, 1.55, "{v=b} is 1.50\xC3\x97 slower than {v=a} [1.45, 1.55]",
       "Failed: --fail-if-slower 10: {v=b} is 1.50\xC3\x97 slower than {v=a} [1.45, 1.55], all of the interval beyond "
       "1.1"},
      // Ends that would print alike get a decimal more.
      {RoundsVerdict::slower, 1.0931, 1.0912, 1.0948, "{v=b} is 1.09\xC3\x97 slower than {v=a} [1.091, 1.095]", ""},
      // A ratio, or an interval, that fails the gate never prints as its bound.
      {RoundsVerdict::slower, 1.104, 1.102, 1.106, "{v=b} is 1.10\xC3\x97 slower than {v=a} [1.10, 1.11]",
       "Failed: --fail-if-slower 10: {v=b} is 1.104\xC3\x97 slower than {v=a} [1.102, 1.106], all of the interval "
       "beyond 1.1"},
      // Nor a change as no change.
      {RoundsVerdict::slower, 1.003, 1.001, 1.004, "{v=b} is 1.003\xC3\x97 slower than {v=a} [1.001, 1.004]", ""},
      {RoundsVerdict::faster, 0.5, 0.4, 0.625, "{v=b} is 2.00\xC3\x97 faster than {v=a} [1.60, 2.50]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CandidateVerdict verdict{"{v=a}", "{v=b}", 1, {}, {}, true, {}, {}};
    RoundsJudgement& judged = verdict.judgement;
    judged.rounds = 10;
    judged.ratio = c.ratio;
    judged.intervalKnown = true;
    judged.low = c.low;
    judged.high = c.high;
    judged.level = 0.98;
    judged.noisePercent = 1;
    judged.verdict = c.verdict;
    verdict.line = verdictLine(verdict, false);
    EXPECT_EQ(verdict.line, c.line);
    SessionComparison comparison{"rotated", 10, {verdict}};
    EXPECT_EQ(slowerGateLine(comparison, 10), c.gate);
  }
}

}  // namespace
