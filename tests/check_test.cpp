// Unit tests of --check: expressions read and judged against the figures
// of a made-up batch whose answers are known.

#include "stats/check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/export.h"

namespace {

// 200 runs, 20 failed, at 450 runs a second: all runs' median 5 ms and
// p99 40 ms, the successful runs' median 9 ms and p99 30 ms; paced, with
// 3 late starts and a response p99 of 120 ms (the successful runs' 80 ms).
BatchFigures batchSummary() {
  BatchFigures summary{};
  summary.runs = 200;
  summary.failed = 20;
  summary.runsPerSecond = 450;
  summary.runTime = RunTimes{200, 1000, 5000, 6000, 2500, 20000, 40000, 90000};
  summary.succeeded = RunTimes{180, 2000, 9000, 9500, 2000, 15000, 30000, 60000};
  summary.paced = true;
  summary.rate.lateCount = 3;
  summary.rate.response = RunTimes{200, 1000, 6000, 7000, 3000, 25000, 120000, 150000};
  summary.rate.succeededResponse = RunTimes{180, 2000, 10000, 11000, 3000, 30000, 80000, 100000};
  return summary;
}

struct CheckCase {
  std::string expression;
  std::string why;  // the refusal's text, in part; empty when it reads
  bool pass = false;
  double measured = 0;
};

TEST(Check, ExpressionsReadAndJudgeTheBatchOrAreRefusedWithWhy) {
  const CheckCase cases[] = {
      // Times, in each unit, against every figure of the run times.
      {"median<20ms", "", true, 5000},
      {"median < 5ms", "", false, 5000},
      {"median<=5ms", "", true, 5000},
      {"p50==5000us", "", true, 5000},
      {"p99<=0.04s", "", true, 40000},
      {"p99<0.04s", "", false, 40000},
      {"min>=1ms", "", true, 1000},
      {"mean!=6ms", "", false, 6000},
      {"stddev<2.5ms", "", false, 2500},
      {"p90>19.999ms", "", true, 20000},
      {"max<.1s", "", true, 90000},
      // The successful runs apart: slower here than all runs together.
      {"ok.median<6ms", "", false, 9000},
      {"ok.p99<=30ms", "", true, 30000},
      // Counts and shares of the runs, and the rate.
      {"failed==20", "", true, 20},
      {"failed<1%", "", false, 10},
      {"failed<=10%", "", true, 10},
      {"runs>=200", "", true, 200},
      {"runs/s>=500", "", false, 450},
      {"runs/s>449.5", "", true, 450},
      {"late<1%", "", false, 1.5},
      {"late<=3", "", true, 3},
      {"response.p99<50ms", "", false, 120000},
      {"ok.response.p99<100ms", "", true, 80000},
      {"response.p50<7ms", "", true, 6000},
      // Bad grammar: each refusal says what is wrong.
      {"", "an empty check"},
      {"median", "no comparison"},
      {"medain<20ms", "unknown figure \"medain\""},
      {"ok.failed<1%", "unknown figure \"ok.failed\""},
      {"response.runs<5", "unknown figure \"response.runs\""},
      {"<20ms", "no figure"},
      {"median<", "no value"},
      {"median=<20ms", "unknown operator"},
      {"median<<20ms", "unknown operator"},
      {"median<20", "a time needs its unit"},
      {"median<20zs", "unknown unit \"zs\""},
      {"median<5%", "unit \"%\" does not fit a time"},
      {"median<-5ms", "is not a number"},
      {"median<1.2.3ms", "is not a number"},
      {"median<1e3us", "unknown unit \"e3us\""},
      {"failed<0.01", "failed takes a whole count of runs, or a share with %"},
      {"failed<5ms", "failed takes a whole count"},
      {"runs<5%", "runs takes a whole count"},
      {"runs/s>5ms", "runs/s takes a plain number"},
      {"r\xc3\xbcns<3", "only ASCII"},
  };
  BatchFigures summary = batchSummary();
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.expression);
    Check check{};
    std::string why = parseCheck(c.expression, &check);
    if (!c.why.empty()) {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
      continue;
    }
    ASSERT_EQ(why, "");
    EXPECT_EQ(check.expression, c.expression);
    CheckResult result = evaluateCheck(check, summary);
    EXPECT_TRUE(result.known);
    EXPECT_DOUBLE_EQ(result.measured, c.measured);
    EXPECT_EQ(result.pass, c.pass);
  }
}

TEST(Check, AFigureWithoutAValueFailsAndRateFiguresAskForARate) {
  BatchFigures none{};  // a batch without runs
  none.runTime.runs = 0;
  BatchFigures allFailed = batchSummary();
  allFailed.failed = 200;
  allFailed.succeeded = RunTimes{};
  struct Case {
    std::string expression;
    const BatchFigures* summary;
    bool known;
    bool pass;
  };
  const Case cases[] = {
      {"median>=0us", &none, false, false},  {"failed<1%", &none, false, false},
      {"failed==0", &none, true, true},      {"ok.median<1s", &allFailed, false, false},
      {"median<1s", &allFailed, true, true}, {"late==0", &none, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    Check check{};
    ASSERT_EQ(parseCheck(c.expression, &check), "");
    CheckResult result = evaluateCheck(check, *c.summary);
    EXPECT_EQ(result.known, c.known);
    EXPECT_EQ(result.pass, c.pass);
    EXPECT_EQ(measuredText(result) == "none", !c.known);
  }
  for (const char* expression : {"late<1%", "response.p99<1s", "ok.response.max<1s"}) {
    Check check{};
    ASSERT_EQ(parseCheck(expression, &check), "");
    EXPECT_TRUE(checkNeedsRate(check)) << expression;
  }
  Check check{};
  ASSERT_EQ(parseCheck("ok.p99<1s", &check), "");
  EXPECT_FALSE(checkNeedsRate(check));
}

TEST(Check, TheTableSaysHowManyFailedAndAlignsItsColumns) {
  Check fast{};
  Check share{};
  ASSERT_EQ(parseCheck("median<20ms", &fast), "");
  ASSERT_EQ(parseCheck("failed<1%", &share), "");
  BatchFigures summary = batchSummary();
  std::vector<CheckRow> rows = {{"-p 8", evaluateCheck(fast, summary)}, {"-p 8", evaluateCheck(share, summary)}};
  std::vector<std::string> expected = {
      "Checks: 1 of 2 failed",
      "  batch  check        measured  result",
      "  -p 8   median<20ms  5.000 ms  pass",
      "  -p 8   failed<1%        10 %  FAIL",
  };
  EXPECT_EQ(checkTable(rows), expected);
}

// Each check over each stage's runs: a stage the plan made 9 runs due in
// is not judged, even with its runs all there; one of 10 due runs that
// never started is judged, and has no times; shares are of the stage's own
// runs, runs/s is its achieved rate, and a metric is the stage's own.
TEST(Check, EachStageIsJudgedOverItsOwnRunsOrNotAtAll) {
  BatchFigures summary = batchSummary();
  RunTimes service{100, 1000, 4000, 4000, 500, 8000, 9000, 9500};
  RunTimes okService{95, 1000, 3500, 3500, 400, 7000, 8000, 9000};
  summary.rate.stages = {
      {1, 5, 5, 0, 2, 9, 9, 4.5, 0, 0, service, service},
      {2, 5, 5, 2, 2, 10, 0, 0, 0, 10, {}, {}},
      {3, 50, 50, 4, 2, 100, 100, 50, 2, 0, service, service, 5, service, okService},
  };
  struct Stage {
    bool judged;
    bool known;
    double measured;
    bool pass;
  };
  struct Case {
    std::string expression;
    Stage second;
    Stage third;
  };
  const Case cases[] = {
      {"p99<10ms", {true, false, 0, false}, {true, true, 9000, true}},
      {"ok.median<3600us", {true, false, 0, false}, {true, true, 3500, true}},
      {"failed<4%", {true, false, 0, false}, {true, true, 5, false}},
      {"late<=2", {true, true, 0, true}, {true, true, 2, true}},
      {"runs>=10", {true, true, 0, false}, {true, true, 100, true}},
      {"runs/s>40", {true, true, 0, false}, {true, true, 50, true}},
      {"metric.rows.runs>=1", {true, true, 0, false}, {true, true, 100, true}},
      {"ok.metric.rows.median<=7", {true, false, 0, false}, {true, true, 7, true}},
  };
  MetricFigures rows{100, 1, 8, 8, 9, 10, 12};
  MetricFigures okRows{95, 1, 7, 7, 9, 10, 12};
  summary.rate.stages[2].metrics = {MetricSummary{"rows", MetricKind::number, rows, okRows}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    Check check{};
    ASSERT_EQ(parseCheck(c.expression, &check), "");
    CheckResult result = evaluateCheck(check, summary);
    ASSERT_EQ(result.stages.size(), 3u);
    EXPECT_FALSE(result.stages[0].judged);
    EXPECT_STREQ(stageVerdict(result.stages[0]), "not judged");
    for (int i = 1; i < 3; ++i) {
      const Stage& want = i == 1 ? c.second : c.third;
      const StageCheck& got = result.stages[i];
      EXPECT_EQ(got.stage, i + 1);
      EXPECT_EQ(got.judged, want.judged) << i;
      EXPECT_EQ(got.known, want.known) << i;
      if (want.known) {
        EXPECT_DOUBLE_EQ(got.measured, want.measured) << i;
      }
      EXPECT_EQ(got.pass, want.pass) << i;
    }
  }
  summary.paced = false;
  Check times{};
  ASSERT_EQ(parseCheck("p99<1s", &times), "");
  EXPECT_TRUE(evaluateCheck(times, summary).stages.empty());
}

}  // namespace
