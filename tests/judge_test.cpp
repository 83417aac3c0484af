// Candidates and their verdict on made-up values: the product of the
// parameter lists, the substitution, the order of the rounds, and the
// verdict judged on rounds, the figure it judges, and which of two
// verdicts to believe.

#include "stats/judge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "stats/disagreement.h"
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

TEST(Candidates, TheOptionsReadListsHooksAndTheGate) {
  const struct {
    std::vector<const char*> args;
    bool ok;
    const char* complaint;  // its start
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

TEST(Rounds, CandidatesTakeTurnsTheOrderRotatedEachRepeat) {
  const struct {
    std::vector<int32_t> counts;
    size_t candidates;
    std::vector<PlannedBatch> expected;
  } cases[] = {
      {{2}, 2, {{2, 0, 0}, {2, 0, 1}, {2, 1, 1}, {2, 1, 0}, {2, 2, 0}, {2, 2, 1}}},
      {{1, 4}, 2, {{1, 0, 0}, {1, 0, 1}, {4, 0, 0}, {4, 0, 1}, {1, 1, 1}, {1, 1, 0}}},
      {{1}, 3, {{1, 0, 0}, {1, 0, 1}, {1, 0, 2}, {1, 1, 1}, {1, 1, 2}, {1, 1, 0}, {1, 2, 2}, {1, 2, 0}}},
      {{1, 2}, 1, {{1, 0, 0}, {2, 0, 0}, {1, 1, 0}}},
  };
  for (const auto& c : cases) {
    for (size_t i = 0; i < c.expected.size(); ++i) {
      PlannedBatch got = plannedBatch(c.counts, i, c.candidates);
      EXPECT_EQ(got.parallelCount, c.expected[i].parallelCount) << i;
      EXPECT_EQ(got.repeat, c.expected[i].repeat) << i;
      EXPECT_EQ(got.candidate, c.expected[i].candidate) << i;
    }
  }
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
    double ratio;  // 0: not checked
    bool more;     // more rounds could settle what these left open
  } cases[] = {
      // Drift in every round hits both: no change is found, though the
      // machine's speed moved fourfold.
      {"drift, no change", kDrift, scaled(kDrift, 1, 0.01), false, RoundsVerdict::same, 1, true},
      {"drift, 20 % slower", kDrift, scaled(kDrift, 1.2, 0.01), true, RoundsVerdict::slower, 1.2, false},
      {"drift, 20 % faster", kDrift, scaled(kDrift, 1 / 1.2, 0.01), true, RoundsVerdict::faster, 1 / 1.2, false},
      // Sure, but below the noise floor.
      {"steady 0.5 %", kDrift, scaled(kDrift, 1.005, 0), false, RoundsVerdict::same, 1.005, true},
      // Ratios scattered from 0.7 to 1.3: on a machine that changed, no
      // verdict; on a steady one, no difference found.
      {"scattered, flagged",
       std::vector<double>(10, 10),
       {7, 13, 8, 12, 9, 11, 7.5, 12.5, 10, 10},
       true,
       RoundsVerdict::inconclusive,
       0,
       true},
      {"scattered, steady",
       std::vector<double>(10, 10),
       {7, 13, 8, 12, 9, 11, 7.5, 12.5, 10, 10},
       false,
       RoundsVerdict::same,
       0,
       true},
      // A steady machine and rounds that agree: nothing more to learn.
      {"steady, no change", std::vector<double>(10, 10), scaled(std::vector<double>(10, 10), 1, 0.01), false,
       RoundsVerdict::same, 1, false},
      {"five rounds", {10, 10, 10, 10, 10}, {20, 20, 20, 20, 20}, false, RoundsVerdict::tooFew, 2, false},
      // A round where a side ran nothing does not count: five are left.
      {"a round without runs",
       {10, 10, 10, 10, 10, 10},
       {20, 20, 0, 20, 20, 20},
       false,
       RoundsVerdict::tooFew,
       2,
       false},
  };
  for (const auto& c : cases) {
    RoundsJudgement judged = judgeRounds(c.base, c.candidate, c.flagged);
    EXPECT_EQ(roundsVerdictName(judged.verdict), std::string(roundsVerdictName(c.verdict))) << c.name;
    EXPECT_EQ(roundsUnsettled(judged), c.more) << c.name;
    if (c.ratio > 0) {
      EXPECT_NEAR(judged.ratio, c.ratio, 0.011 * c.ratio) << c.name;
    }
    if (judged.verdict == RoundsVerdict::slower || judged.verdict == RoundsVerdict::faster) {
      EXPECT_TRUE(judged.low > 1 || judged.high < 1) << c.name;
      EXPECT_LE(judged.low, judged.ratio) << c.name;
      EXPECT_GE(judged.high, judged.ratio) << c.name;
    }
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

}  // namespace
