// Unit tests of pacing: its options, due times, which worker run comes
// next, and what a paced batch reports of its starts. Built once per width.

#include "vellomat/pacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "vellomat/options.h"

namespace {

Text ascii(const std::string& text) { return Text(text.begin(), text.end()); }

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
  uint64_t runsDone;
  uint64_t nowFromStart;
  bool go;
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
  constexpr uint64_t kStart = 5000000;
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
  startSchedule(&schedule, 1e6, 0, kWorkers, kRuns / kWorkers, 0);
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
  RateSummary summary = summarizeRate(50, {});
  EXPECT_EQ(summary.asked, 50);
  EXPECT_EQ(summary.achieved, 0);
  EXPECT_EQ(summary.lateCount, 0u);
  EXPECT_EQ(summary.latenessMaxMicros, 0u);
  EXPECT_EQ(summary.response.runs, 0u);
}

}  // namespace
