// Unit tests of pacing: due times, which worker run comes next, and what a
// paced batch reports of its starts.

#include "pacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

struct DueCase {
  double rate;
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
  double rate;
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
  for (uint64_t i = 0; i < 200; ++i) runs.push_back(PacedRun{i * 10000, i * 10000 + 40 + i % 7, 2500});
  RateSummary summary = summarizeRate(100, runs);
  EXPECT_EQ(summary.asked, 100);
  EXPECT_NEAR(summary.achieved, 100, 0.01);
  EXPECT_EQ(summary.lateCount, 0u);
  EXPECT_EQ(summary.latenessMedianMicros, 43u);
  EXPECT_EQ(summary.latenessMaxMicros, 46u);
  EXPECT_EQ(summary.response.runs, 200u);
  EXPECT_EQ(summary.response.minMicros, 2540u);
  EXPECT_EQ(summary.response.maxMicros, 2546u);
}

// A worker busy at a run's due time starts it late; the caller waiting
// from the due time sees the delay, the run's own time does not.
TEST(Pacing, LateStartsAreCountedAndTheResponseRunsFromTheDueTime) {
  const std::vector<PacedRun> runs = {
      {0, 10, 100},          // on time
      {1000, 2000, 100},     // exactly the tolerance late: on time
      {2000, 3001, 100},     // 1001 us late
      {3000, 13000, 100},    // 10000 us late
      {4000, 3990, 100},     // before its due time (a coarse clock): 0 late, response from the due time
      {5000, 105000, 5000},  // 100000 us late
  };
  RateSummary summary = summarizeRate(1000, runs);
  EXPECT_EQ(summary.lateCount, 3u);
  // Lateness sorted: 0 10 1000 1001 10000 100000.
  EXPECT_EQ(summary.latenessMedianMicros, 1000u);
  EXPECT_EQ(summary.latenessP99Micros, 100000u);
  EXPECT_EQ(summary.latenessMaxMicros, 100000u);
  // Response sorted: 90 110 1100 1101 10100 105000.
  EXPECT_EQ(summary.response.minMicros, 90u);
  EXPECT_EQ(summary.response.medianMicros, 1100.5);
  EXPECT_EQ(summary.response.maxMicros, 105000u);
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
