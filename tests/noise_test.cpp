// The noise flags on made-up run sets whose answer is known.
#include "stats/noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A steady command: 10 ms give or take 0.25 ms, spread evenly.
std::vector<uint64_t> steady(size_t count) {
  std::vector<uint64_t> times;
  for (size_t i = 0; i < count; ++i) times.push_back(9750 + (i * 37) % 500);
  return times;
}

struct RunSet {
  const char* name;
  std::vector<uint64_t> later;  // every run but the workers' first
  std::vector<uint64_t> first;  // each worker's first run
  MachineLoad load;
  std::vector<std::string> fired;
};

constexpr MachineLoad kQuiet{true, 0.4, 2};

std::vector<uint64_t> withHuge(std::vector<uint64_t> times) {
  times.push_back(1000000);
  return times;
}

// Runs of 15 ms among the steady ones: beyond the fence, but not far.
std::vector<uint64_t> withSlow(std::vector<uint64_t> times, size_t count) {
  times.insert(times.end(), count, 15000);
  return times;
}

std::vector<uint64_t> evenly(uint64_t from, uint64_t to, size_t count) {
  std::vector<uint64_t> times;
  for (size_t i = 0; i < count; ++i) times.push_back(from + (to - from) * i / (count - 1));
  return times;
}

TEST(Noise, FlagsFireOnTheSetsThatShowThem) {
  const std::vector<RunSet> sets = {
      {"clean", steady(200), {10000, 9900, 10100, 9800}, kQuiet, {}},
      // It moves the mean by half.
      {"one huge outlier", withHuge(steady(200)), {10000, 9900, 10100, 9800}, kQuiet, {"outliers"}},
      // What a quiet machine shows: they move no figure of the report.
      {"a quarter of a percent of outliers", withSlow(steady(400), 1), {10000, 9900, 10100, 9800}, kQuiet, {}},
      {"over 1 % of the runs outliers", withSlow(steady(200), 3), {10000, 9900, 10100, 9800}, kQuiet, {"outliers"}},
      // Slow first runs are also far beyond the steady runs' fence.
      {"slow first runs", steady(200), {21000, 19000, 20000, 22000}, kQuiet, {"outliers", "warmup"}},
      // First runs 20 % slower: beyond the later runs' spread, within the margin.
      {"slightly slow first runs", steady(200), {12000, 12000, 12000, 12000}, kQuiet, {"outliers"}},
      {"wide spread", evenly(1000, 19000, 200), {10000, 3000, 17000, 9000}, kQuiet, {"spread"}},
      {"load above the cores", steady(200), {10000, 9900, 10100, 9800}, MachineLoad{true, 3.5, 2}, {"loadAverage"}},
      {"load at the cores", steady(200), {10000, 9900, 10100, 9800}, MachineLoad{true, 2.0, 2}, {}},
      {"too few runs to judge", {1000, 1000, 1000, 1000, 1000000}, {1000, 900}, kQuiet, {}},
      {"no load average (Windows)", steady(200), {10000}, MachineLoad{false, 0, 8}, {}},
      {"no runs, nothing to doubt", {}, {}, MachineLoad{true, 9.0, 2}, {}},
  };
  for (const RunSet& set : sets) {
    SCOPED_TRACE(set.name);
    std::vector<uint64_t> all = set.later;
    all.insert(all.end(), set.first.begin(), set.first.end());
    std::sort(all.begin(), all.end());
    Noise noise = judgeNoise(all, set.first, set.load);
    EXPECT_EQ(firedFlags(noise), set.fired);
    std::vector<std::string> lines = noiseLines(noise);
    ASSERT_EQ(lines.size(), set.fired.size());
    for (const std::string& line : lines) {
      EXPECT_EQ(line.rfind("Noise: ", 0), 0U) << line;
      EXPECT_NE(line.find("the figures may not be trusted"), std::string::npos) << line;
    }
  }
}

TEST(Noise, FiguresBehindTheFlags) {
  std::vector<uint64_t> later = withHuge(steady(199));
  std::vector<uint64_t> first = {20000, 21000, 22000};
  std::vector<uint64_t> all = later;
  all.insert(all.end(), first.begin(), first.end());
  std::sort(all.begin(), all.end());
  Noise noise = judgeNoise(all, first, MachineLoad{true, 3.25, 2});

  // Nearest-rank quartiles of the 203 runs, and the far fence from them.
  EXPECT_EQ(noise.outliers.q1Micros, all[50]);
  EXPECT_EQ(noise.outliers.q3Micros, all[152]);
  EXPECT_EQ(noise.outliers.fenceMicros, all[152] + 3 * (all[152] - all[50]));
  EXPECT_EQ(noise.outliers.count, 4U);  // the first runs and the huge one
  EXPECT_NEAR(noise.outliers.share, 4.0 / 203, 1e-12);
  double sum = 0;
  for (uint64_t time : all) sum += static_cast<double>(time);
  double inside = sum - 20000 - 21000 - 22000 - 1000000;
  EXPECT_NEAR(noise.outliers.meanShift, (sum / 203) / (inside / 199) - 1, 1e-12);

  // The later runs are the set without the first runs, ties included.
  std::vector<uint64_t> rest = later;
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(noise.warmup.workers, 3U);
  EXPECT_DOUBLE_EQ(noise.warmup.firstMedianMicros, 21000);
  double restMedian = (static_cast<double>(rest[99]) + static_cast<double>(rest[100])) / 2;  // of 200
  EXPECT_DOUBLE_EQ(noise.warmup.laterMedianMicros, restMedian);
  EXPECT_NEAR(noise.warmup.ratio, 21000.0 / restMedian, 1e-12);

  EXPECT_DOUBLE_EQ(noise.spread.medianMicros, static_cast<double>(all[101]));
  EXPECT_EQ(noiseLines(noise).front().substr(0, 50), "Noise: 4 of 203 runs (1.97 %) are outliers, beyond");
  EXPECT_EQ(noiseLines(noise)[2],
            "Noise: the load average at start, 3.25, was above the 2 cores the tool may use: the figures "
            "may not be trusted");
}

// First runs that tie with later ones leave exactly the later runs.
TEST(Noise, FirstRunsThatTieWithLaterOnes) {
  std::vector<uint64_t> first = {100, 100, 100};
  std::vector<uint64_t> all(10, 100);
  for (uint64_t i = 0; i < 10; ++i) all.push_back(200 + i);
  all.insert(all.end(), first.begin(), first.end());
  std::sort(all.begin(), all.end());
  Noise noise = judgeNoise(all, first, kQuiet);
  ASSERT_TRUE(noise.warmup.judged);
  // 10 times 100 and 200..209: the middle two are 100 and 200.
  EXPECT_DOUBLE_EQ(noise.warmup.laterMedianMicros, 150);
  EXPECT_FALSE(noise.warmup.fired);
}

}  // namespace
