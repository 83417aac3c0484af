// Unit tests of pacing: its options, due times, which worker run comes
// next, and what a paced batch reports of its starts. Built once per width.

#include "vellomat/pacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "stats/ratesearch.h"
#include "stats/stagestats.h"
#include "vellomat/checkwatch.h"
#include "vellomat/options.h"

namespace {

// Checks pacing mostly through tables of inputs and expected answers, from the command line to the
// final report. Option rows go through readMeasures as real argument lists, widened here to the
// character type of the build. Schedule tests call startSchedule once and then takeNextRun
// repeatedly on the same object, since it remembers which runs it has handed out. The report tests
// skip the schedule and give summarizeRate made-up runs, so each expected figure can be worked out
// by hand.
Text ascii(const std::string& text) { return Text(text.begin(), text.end()); }

// One command line and its result. Rows that expect a complaint leave the numbers out, as they are
// not compared then.
struct OptionCase {
  std::vector<std::string> args;  // after the program's name
  std::string complaint;          // empty: taken
  double rate = 0;
  double duration = 0;
  double timeout = 0;
};

TEST(PacingOptions, RateDurationAndTimeoutTakeDecimalsAboveZero) {
  const OptionCase cases[] = {
      {{"--rate", "100", "x"}, "", 100, 0, 0},
      {{"--rate=0.5", "--duration=2", "--timeout=.25", "x"}, "", 0.5, 2, 0.25},
      {{"--rate", "7.25", "--timeout", "0.000001", "x"}, "", 7.25, 0, 0.000001},
      {{"--duration", "30.", "x"}, "", 0, 30, 0},
      {{"--rate", "1000000000", "x"}, "", 1e9, 0, 0},
      {{"--rate", "0.00000000000001", "x"}, "", 1e-14, 0, 0},
      {{"--rate", "0", "x"}, "Invalid value for --rate: 0"},
      {{"--rate", "0.000", "x"}, "Invalid value for --rate: 0.000"},
      {{"--rate", "-5", "x"}, "Invalid value for --rate: -5"},
      {{"--rate", "1e3", "x"}, "Invalid value for --rate: 1e3"},
      {{"--rate", "1.2.3", "x"}, "Invalid value for --rate: 1.2.3"},
      {{"--rate", ".", "x"}, "Invalid value for --rate: ."},
      {{"--rate=", "x"}, "Invalid value for --rate: "},
      {{"--rate", "1000000001", "x"}, "Invalid value for --rate: 1000000001"},
      {{"--rate", "1234567890.123456", "x"}, "Invalid value for --rate: 1234567890.123456"},
      {{"--duration", "2s", "x"}, "Invalid value for --duration: 2s"},
      {{"--duration", " 2", "x"}, "Invalid value for --duration:  2"},
      {{"--timeout", "0.0000004", "x"}, "Invalid value for --timeout: 0.0000004"},  // below a microsecond
      {{"--timeout"}, "Missing value for --timeout"},
      // A plan sets the mean rate and the time.
      {{"--rate", "50:2s,150:2s", "x"}, "", 75, 4, 0},
      {{"--rate", "100", "--rate", "20:1s", "x"}, "", 20, 1, 0},
      {{"--rate", "20:1s", "--rate", "100", "x"}, "", 100, 0, 0},
      {{"--rate", "50:1s", "--duration", "2", "x"},
       "Both --duration and a plan of --rate stages give the time: use one of them"},
      {{"--rate", "50:1x", "x"}, "Invalid value for --rate: 50:1x"},
      {{"--abort-on-check", "2", "x"}, "--abort-on-check watches the checks: give one --check or more"},
      {{"--abort-on-check", "0", "--check", "p99<1s", "x"}, "Invalid value for --abort-on-check: 0"},
  };
  for (const OptionCase& c : cases) {
    std::string trace;
    for (const std::string& arg : c.args) trace += "[" + arg + "]";
    SCOPED_TRACE(trace);
    std::vector<Text> texts{ascii("Vellomat")};
    for (const std::string& arg : c.args) texts.push_back(ascii(arg));
    std::vector<const Char*> args;
    for (const Text& text : texts) args.push_back(text.c_str());
    Measures measures = noMeasures();
    Text complaint;
    int next = readMeasures(static_cast<int>(args.size()), args.data(), &measures, &complaint);
    EXPECT_EQ(complaint, ascii(c.complaint));
    if (!c.complaint.empty()) {
      EXPECT_EQ(next, -1);
      continue;
    }
    EXPECT_EQ(next, static_cast<int>(args.size()) - 1);
    EXPECT_EQ(measures.rate, c.rate);
    EXPECT_EQ(measures.durationSeconds, c.duration);
    EXPECT_EQ(measures.timeoutSeconds, c.timeout);
    EXPECT_TRUE(asksForMeasures(measures));
  }
}

struct DueCase {
  double rate = 0;
  uint64_t index;
  uint64_t micros;
};

TEST(Pacing, RunsAreDueAtIOverRateToTheNearestMicrosecond) {
  // Run 2 at 3 per second is due at 666666.67 and rounds up to 666667; run 3 at 2.5 million per
  // second is due at 1.2 and rounds down to 1. The last row has an index and a due time too large
  // for a signed 32-bit number.
  const DueCase cases[] = {
      {100, 0, 0},
      {100, 1, 10000},
      {3, 1, 333333},
      {3, 2, 666667},
      {0.5, 3, 6000000},
      {1000, 1999, 1999000},
      {7.25, 29, 4000000},
      {1e6, 5, 5},
      {2.5e6, 3, 1},
      {0.001, 2, 2000000000},
      {100, 3000000000, 30000000000000},
  };
  for (const DueCase& c : cases) {
    EXPECT_EQ(dueOffsetMicros(c.rate, c.index), c.micros) << c.rate << "/s, run " << c.index;
  }
}

// A schedule and the runs it gives, one takeNextRun after the other.
struct Take {
  // How many runs the asking worker has done, which matters only when there is neither a rate nor
  // a duration.
  uint64_t runsDone;
  uint64_t nowFromStart;
  bool go;
  // Counted from the start of the batch; -1 if no run is given or the schedule has no rate and so
  // no due times.
  int64_t due;
};

struct ScheduleCase {
  const char* name;
  double rate = 0;
  uint64_t durationMicros;
  int32_t workers;
  int32_t runsPerWorker;
  std::vector<Take> takes;
};

TEST(Pacing, EachScheduleGivesItsRunsAndThenNoMore) {
  // Not zero, so that mixing up clock readings with offsets from the start would give wrong
  // answers.
  constexpr uint64_t kStart = 5000000;
  // With a rate alone, 2 workers x 3 runs are due in all, whoever takes them. With a duration
  // added the worker counts no longer limit anything: 100 per second for 50 ms gives five runs,
  // and the sixth, due at exactly 50000, falls away. With a duration alone, 57 runs done do not
  // stop a worker at 999999, but 1000000 does. A negative count gives no run at all.
  const ScheduleCase cases[] = {
      {"rate: workers x runs due, then none",
       100,
       0,
       2,
       3,
       {{0, 0, true, 0},
        {0, 0, true, 10000},
        {0, 0, true, 20000},
        {0, 0, true, 30000},
        {0, 0, true, 40000},
        {0, 0, true, 50000},
        {0, 0, false, -1},
        {0, 0, false, -1}}},
      {"rate and duration: no run due at or after the end",
       100,
       50000,
       1,
       1,
       {{0, 0, true, 0},
        {0, 0, true, 10000},
        {0, 0, true, 20000},
        {0, 0, true, 30000},
        {0, 0, true, 40000},
        {0, 0, false, -1}}},
      {"a rate that does not divide the duration",
       3,
       1000000,
       9,
       9,
       {{0, 0, true, 0}, {0, 0, true, 333333}, {0, 0, true, 666667}, {0, 0, false, -1}}},
      {"duration alone: a run may start until the time is up",
       0,
       1000000,
       2,
       1,
       {{0, 0, true, -1}, {57, 999999, true, -1}, {58, 1000000, false, -1}, {0, 3000000, false, -1}}},
      {"neither: each worker its own count", 0, 0, 4, 3, {{0, 0, true, -1}, {2, 0, true, -1}, {3, 0, false, -1}}},
      {"a negative count: nothing", 0, 0, 4, -3, {{0, 0, false, -1}}},
      {"a rate with a negative count: nothing due", 100, 0, 4, -3, {{0, 0, false, -1}}},
  };
  for (const ScheduleCase& c : cases) {
    // A new schedule for each row, shared by all its takes, whose order therefore matters.
    Schedule schedule;
    startSchedule(&schedule, c.rate, c.durationMicros, c.workers, c.runsPerWorker, kStart);
    for (size_t i = 0; i < c.takes.size(); ++i) {
      const Take& take = c.takes[i];
      NextRun next = takeNextRun(&schedule, take.runsDone, kStart + take.nowFromStart);
      EXPECT_EQ(next.go, take.go) << c.name << ", take " << i;
      EXPECT_EQ(next.dueMicros, take.due) << c.name << ", take " << i;
    }
  }
}

TEST(Pacing, OnlyABatchWithADurationAndNoRateReadsTheClock) {
  // With a rate, a run is given or refused by its due time alone, even when there is a duration.
  // Only a duration on its own compares the present time with the end.
  const struct {
    double rate;
    uint64_t duration;
    bool needs;
  } cases[] = {{0, 0, false}, {100, 0, false}, {100, 1000000, false}, {0, 1000000, true}};
  for (const auto& c : cases) {
    Schedule schedule;
    startSchedule(&schedule, c.rate, c.duration, 1, 1, 0);
    EXPECT_EQ(needsTime(schedule), c.needs) << c.rate << "/s for " << c.duration << " us";
  }
}

// Workers that take due runs at once get every run exactly once.
TEST(Pacing, WorkersTakingAtOnceShareTheDueRunsWithoutLossOrRepeat) {
  constexpr int kWorkers = 8;
  constexpr int kRuns = 20000;
  Schedule schedule;
  // At a million runs per second, run i is due at i microseconds, so a due time doubles as the
  // run's index. The 20000 runs divide evenly into 2500 for each of the 8 workers.
  startSchedule(&schedule, 1e6, 0, kWorkers, kRuns / kWorkers, 0);
  // One list for each worker, so the recording needs no lock.
  std::vector<std::vector<int64_t>> taken(kWorkers);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&schedule, &taken, w] {
      for (NextRun next = takeNextRun(&schedule, 0, 0); next.go; next = takeNextRun(&schedule, 0, 0)) {
        taken[w].push_back(next.dueMicros);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  std::vector<int64_t> all;
  for (const std::vector<int64_t>& mine : taken) {
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));  // each worker in order
    all.insert(all.end(), mine.begin(), mine.end());
  }
  std::sort(all.begin(), all.end());
  // Must stop the test on a mismatch, because the loop below indexes up to this size. The right
  // size together with all[i] == i means no index is missing or doubled.
  ASSERT_EQ(all.size(), size_t{kRuns});
  for (int i = 0; i < kRuns; ++i) ASSERT_EQ(all[i], i);
}

TEST(Pacing, RunsOnScheduleAchieveTheAskedRateWithNoLateStart) {
  std::vector<PacedRun> runs;
  for (uint64_t i = 0; i < 200; ++i) runs.push_back(PacedRun{i * 10000, i * 10000 + 40 + i % 7, 2500, false});
  RateSummary summary = summarizeRate(100, runs);
  EXPECT_EQ(summary.asked, 100);
  EXPECT_NEAR(summary.achieved, 100, 0.01);
  EXPECT_EQ(summary.lateCount, 0u);
  EXPECT_EQ(summary.latenessMedianMicros, 43);
  EXPECT_EQ(summary.latenessMaxMicros, 46u);
  EXPECT_EQ(summary.response.runs, 200u);
  EXPECT_EQ(summary.response.minMicros, 2540u);
  EXPECT_EQ(summary.response.maxMicros, 2546u);
}

// A worker busy at a run's due time starts it late; the caller waiting
// from the due time sees the delay, the run's own time does not. The
// successful runs' responses leave the failed ones out.
TEST(Pacing, LateStartsAreCountedAndTheResponseRunsFromTheDueTime) {
  const std::vector<PacedRun> runs = {
      {0, 10, 100, false},         // on time
      {1000, 2000, 100, true},     // exactly the tolerance late: on time; failed
      {2000, 3001, 100, false},    // 1001 us late
      {3000, 13000, 100, false},   // 10000 us late
      {4000, 3990, 100, false},    // before its due time (a coarse clock): 0 late, response from the due time
      {5000, 105000, 5000, true},  // 100000 us late; failed
  };
  RateSummary summary = summarizeRate(1000, runs);
  EXPECT_EQ(summary.lateCount, 3u);
  // Lateness sorted: 0 10 1000 1001 10000 100000; the median of an even
  // count is the mean of the middle two, as every other median.
  EXPECT_EQ(summary.latenessMedianMicros, 1000.5);
  EXPECT_EQ(summary.latenessP99Micros, 100000u);
  EXPECT_EQ(summary.latenessMaxMicros, 100000u);
  // Response sorted: 90 110 1100 1101 10100 105000.
  EXPECT_EQ(summary.response.minMicros, 90u);
  EXPECT_EQ(summary.response.medianMicros, 1100.5);
  EXPECT_EQ(summary.response.maxMicros, 105000u);
  // Without the failed 1100 and 105000: 90 110 1101 10100.
  EXPECT_EQ(summary.succeededResponse.runs, 4u);
  EXPECT_EQ(summary.succeededResponse.medianMicros, 605.5);
  EXPECT_EQ(summary.succeededResponse.maxMicros, 10100u);
  // Six runs by one interval past the last launch: 6 / 0.106 s.
  EXPECT_NEAR(summary.achieved, 6 / 0.106, 1e-9);
}

TEST(Pacing, ABatchWithoutRunsReportsNothing) {
  // An empty list has no last launch and no middle value; the figures must come out as zero, while
  // the asked rate is still reported.
  RateSummary summary = summarizeRate(50, {});
  EXPECT_EQ(summary.asked, 50);
  EXPECT_EQ(summary.achieved, 0);
  EXPECT_EQ(summary.lateCount, 0u);
  EXPECT_EQ(summary.latenessMaxMicros, 0u);
  EXPECT_EQ(summary.response.runs, 0u);
}

struct PlanCase {
  const char* text;
  bool good;
  size_t stages = 0;
  uint64_t micros = 0;
  double runs = 0;
  std::vector<std::pair<uint64_t, uint64_t>> due = {};  // run, its due time in microseconds
};

TEST(RatePlan, StagesRampFromTheRateBeforeAndRunsFallDueOnTheIntegral) {
  const PlanCase cases[] = {
      // Hold 50, ramp to 200 over a minute (50 t + 1.25 t^2), hold 200.
      {"50:30s,200:1m,200:2m",
       true,
       3,
       210000000,
       33000,
       {{0, 0},
        {1, 20000},
        {1500, 30000000},
        {3000, 50000000},
        {9000, 90000000},
        {9200, 91000000},
        {33000, UINT64_MAX}}},
      {"100:10s", true, 1, 10000000, 1000, {{0, 0}, {3, 30000}, {999, 9990000}, {1000, UINT64_MAX}}},
      // Nothing due for 10 s, then a ramp from zero: 5 t^2 runs after t s.
      {"0:10s,100:10s", true, 2, 20000000, 500, {{0, 10000000}, {5, 11000000}, {20, 12000000}, {500, UINT64_MAX}}},
      {"0:0s,100:10s", true, 2, 10000000, 500, {{0, 0}, {5, 1000000}, {499, 9989995}}},
      // Down to zero: 100 t - 50 t^2 within the ramp.
      {"100:1s,0:1s", true, 2, 2000000, 150, {{100, 1000000}, {148, 1800000}, {150, UINT64_MAX}}},
      // A step of no time: 2 a second, then 4.
      {"2:1s,4:0s,4:1s", true, 3, 2000000, 6, {{1, 500000}, {2, 1000000}, {3, 1250000}, {5, 1750000}}},
      {"1.5:250ms,1.5:1.5m,3:1h", true, 3, 3690250000, 1.5 * 90.25 + 2.25 * 3600},
      {"", false},
      {"50", false},
      {"50:", false},
      {":30s", false},
      {"50:30", false},
      {"50:30x", false},
      {"50:s", false},
      {"-5:1s", false},
      {"50:1s,", false},
      {"50:1s,,100:1s", false},
      {"50 :1s", false},
      {"50:1e3s", false},
      {"50:0.0000001s", false},  // below a microsecond
      {"1000000001:1s", false},
      {"0:10s", false},   // no run is ever due
      {"100:0s", false},  // no time
      {"0:0s,0:5s,100:0s", false},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.text);
    RatePlan plan{};
    ASSERT_EQ(readRatePlan(c.text, &plan), c.good);
    if (!c.good) continue;
    EXPECT_EQ(plan.stages.size(), c.stages);
    EXPECT_EQ(plan.micros, c.micros);
    EXPECT_NEAR(plan.runs, c.runs, 1e-9);
    EXPECT_NEAR(meanRate(plan), c.runs * 1e6 / static_cast<double>(c.micros), 1e-9);
    for (const auto& [run, micros] : c.due) EXPECT_EQ(planDueMicros(plan, run), micros) << "run " << run;
    // Every due run falls within the plan's time, in order.
    uint64_t due = planRunsDueBefore(plan, plan.micros);
    EXPECT_EQ(due, static_cast<uint64_t>(std::ceil(c.runs - 1e-9)));
    for (uint64_t i = 1; i < due; ++i) ASSERT_LE(planDueMicros(plan, i - 1), planDueMicros(plan, i)) << "run " << i;
  }
}

// One stage of a constant rate is due exactly as a plain --rate.
TEST(RatePlan, OneStageKeepsThePlainRatesDueTimes) {
  for (const char* text : {"3:10s", "7.25:1m", "1000:2s"}) {
    RatePlan plan{};
    ASSERT_TRUE(readRatePlan(text, &plan));
    double rate = plan.stages[0].toRate;
    for (uint64_t i = 0; i < planRunsDueBefore(plan, plan.micros); ++i) {
      ASSERT_EQ(planDueMicros(plan, i), dueOffsetMicros(rate, i)) << text << ", run " << i;
    }
    EXPECT_EQ(planRunsDueBefore(plan, plan.micros), runsDueWithin(rate, plan.micros)) << text;
  }
}

// Each stage counts the runs due within it; its rate, the launches within its time.
TEST(RatePlan, EachStageHasItsOwnStartsAndTimes) {
  RatePlan plan{};
  ASSERT_TRUE(readRatePlan("10:1s,30:1s,30:0s", &plan));  // 10 due, then 20; the step adds no stage
  std::vector<PacedRun> runs;
  for (uint64_t i = 0; i < 30; ++i) {
    uint64_t due = planDueMicros(plan, i);
    if (i == 17) continue;                                  // never started
    uint64_t late = i == 9 ? 150000 : i == 20 ? 1001 : 50;  // run 9 late into the next stage
    runs.push_back(PacedRun{due, due + late, i < 10 ? uint64_t{2000} : uint64_t{4000}, false});
  }
  std::vector<StageSummary> stages = stagesOf(plan, runs, kLateMicros);
  ASSERT_EQ(stages.size(), 2u);
  EXPECT_EQ(stages[0].stage, 1);
  EXPECT_EQ(stages[0].due, 10u);
  EXPECT_EQ(stages[0].runs, 10u);
  EXPECT_EQ(stages[0].lateCount, 1u);
  EXPECT_EQ(stages[0].dropped, 0u);
  EXPECT_EQ(stages[0].achieved, 9);  // run 9 launched past the stage's end
  EXPECT_EQ(stages[0].response.maxMicros, 152000u);
  EXPECT_EQ(stages[0].service.maxMicros, 2000u);
  EXPECT_EQ(stages[1].stage, 2);
  EXPECT_EQ(stages[1].fromRate, 10);
  EXPECT_EQ(stages[1].toRate, 30);
  EXPECT_EQ(stages[1].startSeconds, 1);
  EXPECT_EQ(stages[1].due, 20u);
  EXPECT_EQ(stages[1].runs, 19u);
  EXPECT_EQ(stages[1].lateCount, 1u);
  EXPECT_EQ(stages[1].dropped, 1u);
  EXPECT_EQ(stages[1].achieved, 20);  // its 19 and stage 1's late one
  EXPECT_EQ(stages[1].response.minMicros, 4050u);
  EXPECT_EQ(stages[1].service.medianMicros, 4000);
}

// The window: the runs of the last second, or the last 20 when fewer.
TEST(CheckWatch, TheWindowHoldsTheLastSecondOrTheLastTwentyRuns) {
  const struct {
    uint64_t runs;
    uint64_t everyMicros;  // between two runs' ends; the last ends at 10 s
    size_t window;
  } cases[] = {{100, 1000, 100}, {3000, 1000, 1001}, {100, 100000, 20}, {5, 100000, 5}, {0, 1000, 0}};
  for (const auto& c : cases) {
    std::vector<WatchedRun> runs;
    for (uint64_t i = 0; i < c.runs; ++i)
      runs.push_back(WatchedRun{10000000 - (c.runs - 1 - i) * c.everyMicros, 0, 1, -1, false});
    std::vector<WatchedRun> window = windowOf(runs, 10000000);
    EXPECT_EQ(window.size(), c.window) << c.runs << " runs every " << c.everyMicros << " us";
    if (!window.empty()) {
      EXPECT_EQ(window.back().endedMicros, 10000000u);
    }
  }
}

// A check must stay broken, judgement after judgement, for the whole time;
// one that mends starts over, and a window without its figure breaks nothing.
TEST(CheckWatch, OnlyACheckBrokenWithoutABreakForTheTimeAborts) {
  std::vector<Check> checks(3);
  ASSERT_EQ(parseCheck("failed<10%", &checks[0]), "");
  ASSERT_EQ(parseCheck("runs>1000000", &checks[1]), "");       // grows with the batch: never judged on a window
  ASSERT_EQ(parseCheck("metric.db.p99<1ms", &checks[2]), "");  // not kept by the window
  auto windowWith = [](bool failing) {
    std::vector<WatchedRun> window;
    for (int i = 0; i < 20; ++i) window.push_back(WatchedRun{0, 0, 1000, -1, failing && i < 5});
    return window;
  };
  const struct {
    std::vector<std::pair<uint64_t, bool>> judgements;  // the time in ms, and whether a quarter of the runs failed
    int abortedAt;                                      // the judgement that aborts; -1: none
  } cases[] = {
      {{{100, true}, {1000, true}, {2099, true}, {2100, true}}, 3},
      {{{100, true}, {1000, true}, {1100, false}, {2100, true}, {4000, true}, {4100, true}}, 5},
      {{{100, false}, {5000, false}}, -1},
  };
  for (const auto& c : cases) {
    CheckWatch watch;
    watch.checks = &checks;
    watch.rate = 0;
    watch.abortMicros = 2000000;
    watch.beganMicros = 0;
    watch.brokenSince.assign(checks.size(), 0);
    int aborted = -1;
    for (size_t i = 0; i < c.judgements.size() && aborted < 0; ++i) {
      const auto& [millis, failing] = c.judgements[i];
      if (judgeWindow(&watch, windowWith(failing), millis * 1000)) aborted = static_cast<int>(i);
    }
    EXPECT_EQ(aborted, c.abortedAt);
    EXPECT_EQ(watch.abort.aborted, c.abortedAt >= 0);
    if (c.abortedAt < 0) continue;
    EXPECT_EQ(watch.abort.check, "failed<10%");
    EXPECT_GE(watch.abort.brokenSeconds, 2);
    EXPECT_EQ(watch.abort.atSeconds, static_cast<double>(c.judgements[c.abortedAt].first) / 1000);
  }
}

// The search against a command that holds every rate up to its capacity:
// the bracket holds the capacity within 1 %, confirmed; one whose
// confirmation breaks once goes on below it.
TEST(RateSearch, TheBracketClosesOnTheCapacityFromAboveOrBelowTheStart) {
  const struct {
    double start;
    double capacity;
    int confirmationBreaks;  // how many confirmations break first
    bool confirmed;
    double holdsAt;  // 0: anything within the bracket
    double breaksAt;
    size_t levels;
  } cases[] = {
      {10, 412, 0, true, 0, 0, 0},
      {10, 10, 0, true, 10, 10.078125, 0},       // holds at the start only: 20, 15, 12.5 ... break
      {1000, 37, 0, true, 0, 0, 0},              // halves down to a level that holds, then closes in
      {10, 1e12, 0, false, 671088640, 0, 27},    // never breaks: doubling ends below the most rate
      {10, 0.001, 0, false, 0, 0.01953125, 10},  // nothing holds at the least rate or above
      {10, 412, 1, true, 0, 0, 0},
      {10, 412, 2, false, 0, 0, 0},  // two confirmations broke: no answer is confirmed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " to " + std::to_string(c.capacity));
    RateSearch search = startSearch(c.start);
    int breaks = c.confirmationBreaks;
    for (double rate = nextSearchRate(search); rate > 0; rate = nextSearchRate(search)) {
      bool confirming = nextConfirms(search);
      bool holds = rate <= c.capacity && !(confirming && breaks-- > 0);
      recordLevel(&search, RateLevel{rate, rate, 0, holds, confirming, holds ? "" : "p99<50ms", search.levels.size()});
      ASSERT_LE(search.levels.size(), kMostLevels);
    }
    EXPECT_TRUE(search.done);
    EXPECT_EQ(search.confirmed, c.confirmed);
    if (c.holdsAt > 0 || c.breaksAt > 0) {
      EXPECT_EQ(search.holdsAt, c.holdsAt);
      EXPECT_EQ(search.breaksAt, c.breaksAt);
    }
    if (c.levels > 0) {
      EXPECT_EQ(search.levels.size(), c.levels);
    }
    if (!c.confirmed || c.holdsAt > 0) continue;
    EXPECT_LE(search.holdsAt, c.capacity);
    // A confirmation that broke is the lowest rate that broke, whatever the capacity.
    if (c.confirmationBreaks == 0) {
      EXPECT_GT(search.breaksAt, c.capacity);
    }
    EXPECT_LE(search.breaksAt - search.holdsAt, kSearchSpread * search.holdsAt);
    EXPECT_TRUE(search.levels.back().confirming);
  }
}

TEST(RateSearch, TheAnswerSaysTheBracketOrWhatWasNotFound) {
  RateSearch search = startSearch(10);
  EXPECT_EQ(searchAnswer(search), "no level was measured");
  search.breaksAt = 10;
  EXPECT_EQ(searchAnswer(search), "no rate held: breaks at 10/s");
  search.holdsAt = 412.5;
  search.breaksAt = 415;
  EXPECT_EQ(searchAnswer(search), "holds at 412.5/s, breaks at 415/s (not confirmed)");
  search.confirmed = true;
  EXPECT_EQ(searchAnswer(search), "holds at 412.5/s, breaks at 415/s");
  search.breaksAt = 0;
  EXPECT_EQ(searchAnswer(search), "holds at 412.5/s, the highest level measured");
}

// Two searches taking turns: each batch is named as its own candidate's
// level, counted within that search; a batch no search recorded (a level a
// stop cut short) has no level's name.
TEST(RateSearch, EachBatchTakesItsLevelsNameWithinItsOwnSearch) {
  std::vector<RateSearch> searches(2, startSearch(10));
  searches[0].levels = {RateLevel{10, 10, 0, true, false, "", 0}, RateLevel{20, 19.5, 0, true, true, "", 2}};
  searches[1].levels = {RateLevel{10, 10, 0, true, false, "", 1}, RateLevel{12.5, 12, 3, false, false, "dropped", 3}};
  const std::vector<std::string> names = {"{v=1}", "{v=2}"};
  const struct {
    size_t batch;
    const char* title;
  } cases[] = {
      {0, "Level 1 of {v=1}: 10/s"},
      {1, "Level 1 of {v=2}: 10/s"},
      {2, "Level 2 of {v=1}, confirming: 20/s"},
      {3, "Level 2 of {v=2}: 12.5/s"},
      {4, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(levelTitleOfBatch(searches, names, c.batch), c.title) << c.batch;
  // Without candidates a level is named by its number and rate alone.
  EXPECT_EQ(levelTitleOfBatch({searches[1]}, {}, 3), "Level 2: 12.5/s");
}

// Two capacities differ only where the brackets say so, one held at a rate
// the other broke at, and beyond the noise floor; overlapping brackets, or
// two that never broke, find no difference.
TEST(RateSearch, TwoCapacitiesDifferOnlyBeyondTheirBracketsAndTheNoiseFloor) {
  auto searched = [](double holdsAt, double breaksAt, bool measured) {
    RateSearch search = startSearch(10);
    search.holdsAt = holdsAt;
    search.breaksAt = breaksAt;
    if (measured) search.levels.push_back(RateLevel{10, 10, 0, true, false, "", 0});
    return search;
  };
  const struct {
    double baseHolds, baseBreaks, holds, breaks;
    bool measured;
    CapacityOrder order;
    std::string line;  // after "Capacity of B against A: "
  } cases[] = {
      {80, 80.625, 40, 40.3125, true, CapacityOrder::lower, "0.5\xC3\x97 [0.496\xC3\x97, 0.504\xC3\x97]: lower"},
      {40, 40.3125, 80, 80.625, true, CapacityOrder::higher, "2\xC3\x97 [1.98\xC3\x97, 2.02\xC3\x97]: higher"},
      {80, 82, 81, 81.5, true, CapacityOrder::noDifference,
       "1.01\xC3\x97 [0.988\xC3\x97, 1.02\xC3\x97]: no difference found, the brackets overlap"},
      // Brackets that miss each other by less than the noise floor, and just beyond it.
      {80, 81, 81, 82, true, CapacityOrder::withinNoise,
       "1.01\xC3\x97 [1\xC3\x97, 1.02\xC3\x97]: no difference found, apart by less than the 5 % noise floor"},
      {80, 81, 40, 76, true, CapacityOrder::lower, "0.5\xC3\x97 [0.494\xC3\x97, 0.95\xC3\x97]: lower"},
      {80, 81, 40, 76.5, true, CapacityOrder::withinNoise,
       "0.5\xC3\x97 [0.494\xC3\x97, 0.956\xC3\x97]: no difference found, apart by less than the 5 % noise floor"},
      {80, 81, 85.1, 90, true, CapacityOrder::higher, "1.06\xC3\x97 [1.05\xC3\x97, 1.12\xC3\x97]: higher"},
      {80, 81, 160, 0, true, CapacityOrder::higher, "2\xC3\x97 [1.98\xC3\x97, unbounded]: higher"},
      {80, 0, 40, 41, true, CapacityOrder::lower, "0.5\xC3\x97 [0\xC3\x97, 0.512\xC3\x97]: lower"},
      {80, 0, 160, 0, true, CapacityOrder::noDifference,
       "2\xC3\x97 [0\xC3\x97, unbounded]: no difference found, the brackets overlap"},
      {80, 81, 0, 10, true, CapacityOrder::lower, "no ratio, one of them held no rate: lower"},
      {80, 81, 0, 0, false, CapacityOrder::noDifference,
       "no ratio, one of them held no rate: no difference found, the brackets overlap"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CapacityComparison comparison =
        compareCapacities(searched(c.baseHolds, c.baseBreaks, true), searched(c.holds, c.breaks, c.measured));
    EXPECT_EQ(comparison.order, c.order);
    EXPECT_EQ(capacityComparisonLine(comparison, "A", "B"), "Capacity of B against A: " + c.line);
  }
  std::vector<RateSearch> both = {searched(80, 81, true), searched(40, 41, true)};
  EXPECT_FALSE(everyCapacityConfirmed(both));
  both[0].confirmed = both[1].confirmed = true;
  EXPECT_TRUE(everyCapacityConfirmed(both));
  EXPECT_FALSE(everyCapacityConfirmed({}));
}

}  // namespace
