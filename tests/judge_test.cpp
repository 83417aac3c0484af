// Candidates and their verdict on made-up values: the product of the
// parameter lists, the substitution, the order of the rounds, and the
// verdict judged on rounds.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "report/verdict.h"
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
       "Failed: --fail-if-slower 10: {v=b} is 1.50\xC3\x97 slower than {v=a}"},
      // Ends that would print alike get a decimal more.
      {RoundsVerdict::slower, 1.0931, 1.0912, 1.0948, "{v=b} is 1.09\xC3\x97 slower than {v=a} [1.091, 1.095]", ""},
      // A ratio that fails the gate never prints as its bound.
      {RoundsVerdict::slower, 1.104, 1.102, 1.106, "{v=b} is 1.10\xC3\x97 slower than {v=a} [1.10, 1.11]",
       "Failed: --fail-if-slower 10: {v=b} is 1.104\xC3\x97 slower than {v=a}"},
      // Nor a change as no change.
      {RoundsVerdict::slower, 1.003, 1.001, 1.004, "{v=b} is 1.003\xC3\x97 slower than {v=a} [1.001, 1.004]", ""},
      {RoundsVerdict::faster, 0.5, 0.4, 0.625, "{v=b} is 2.00\xC3\x97 faster than {v=a} [1.60, 2.50]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CandidateVerdict verdict{"{v=a}", "{v=b}", 1, {}, {}, true, {}, {}};
    verdict.judgement = RoundsJudgement{10, c.ratio, true, c.low, c.high, 0.98, 1, 1, false, false, c.verdict};
    verdict.line = verdictLine(verdict, false);
    EXPECT_EQ(verdict.line, c.line);
    SessionComparison comparison{"rotated", 10, {verdict}};
    EXPECT_EQ(slowerGateLine(comparison, 10), c.gate);
  }
}

}  // namespace
