// The statistics of vellomat-compare on made-up run sets whose answer is
// known: the test's p-value against values worked by hand, two samples of
// one distribution (no change), one twice as slow (a change whose interval
// holds 2), and a million runs judged through the bootstrap's spread.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "stats/comparestats.h"

namespace {

// Run times from a log-normal distribution around 10 ms, sorted; scale
// multiplies each.
std::vector<uint64_t> runTimes(size_t count, uint32_t seed, double scale = 1) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> normal(0, 0.3);
  std::vector<uint64_t> times(count);
  for (uint64_t& time : times) time = static_cast<uint64_t>(scale * 10000 * std::exp(normal(random)));
  std::sort(times.begin(), times.end());
  return times;
}

bool holds(const Interval& interval, double value) {
  return interval.known && interval.low <= value && value <= interval.high;
}

TEST(Compare, MannWhitneyMatchesWorkedValues) {
  struct Case {
    std::vector<uint64_t> a;
    std::vector<uint64_t> b;
    double p;
  } cases[] = {
      {{1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 11, 12, 13, 14, 15, 16}, 0.000939106},  // no overlap: U = 0
      {{9, 10, 11, 12, 13, 14, 15, 16}, {1, 2, 3, 4, 5, 6, 7, 8}, 0.000939106},  // either order
      {{1, 1, 2, 3}, {1, 2, 2, 4, 5}, 0.374857143},                              // ties share their ranks
      {{5, 5, 5}, {5, 5, 5, 5}, 1},                                              // all tied
      {{}, {1, 2}, 1},
  };
  for (const Case& c : cases) EXPECT_NEAR(mannWhitneyP(c.a, c.b), c.p, 1e-6) << c.a.size() << " and " << c.b.size();
}

TEST(Compare, OneDistributionShowsNoChange) {
  std::vector<uint64_t> base = runTimes(200, 1);
  std::vector<uint64_t> next = runTimes(200, 2);
  EXPECT_GT(mannWhitneyP(base, next), 0.05);
  Interval intervals[kFigureCount];
  ratioIntervals(base, next, 0.95, intervals);
  for (const Interval& interval : intervals) EXPECT_TRUE(holds(interval, 1.0)) << interval.low << " " << interval.high;
}

TEST(Compare, TwiceAsSlowIsSignificantAndItsIntervalHoldsTwo) {
  std::vector<uint64_t> base = runTimes(200, 1);
  std::vector<uint64_t> next = runTimes(200, 2, 2.0);
  EXPECT_LT(mannWhitneyP(base, next), 0.001);
  Interval intervals[kFigureCount];
  ratioIntervals(base, next, 0.95, intervals);
  for (Figure figure : {Figure::median, Figure::p90, Figure::mean}) {
    const Interval& interval = intervals[static_cast<int>(figure)];
    EXPECT_TRUE(holds(interval, 2.0)) << interval.low << " " << interval.high;
    EXPECT_GT(interval.low, 1.5);
  }
  // Seeded: the same runs give the same interval.
  Interval again[kFigureCount];
  ratioIntervals(base, next, 0.95, again);
  EXPECT_EQ(again[0].low, intervals[0].low);
  EXPECT_EQ(again[0].high, intervals[0].high);
}

// The bootstrap resamples the median the report prints, the mean of the
// middle two of an even count: BASE's two runs of 100 and 300 have the
// median 200, NEW's one run 200, and at any level the interval holds
// their ratio, 1 (resampling the lower middle value gave [2, 2] at 40 %).
TEST(Compare, TheIntervalIsOfTheMedianPrinted) {
  for (double level : {0.4, 0.95}) {
    Interval intervals[kFigureCount];
    ratioIntervals({100, 300}, {200}, level, intervals);
    const Interval& median = intervals[static_cast<int>(Figure::median)];
    EXPECT_TRUE(holds(median, 1.0)) << level << ": " << median.low << " " << median.high;
  }
}

// A million runs a side are resampled from an even spread of 20000: the
// interval must still narrow as the runs grow, and hold the true ratio.
TEST(Compare, MillionRunsGiveANarrowIntervalAroundTheTruth) {
  std::vector<uint64_t> base = runTimes(1000000, 3);
  std::vector<uint64_t> next = runTimes(1000000, 4, 1.01);
  Interval wide[kFigureCount];
  ratioIntervals(runTimes(20000, 3), runTimes(20000, 4, 1.01), 0.95, wide);
  Interval narrow[kFigureCount];
  ratioIntervals(base, next, 0.95, narrow);
  EXPECT_LT(mannWhitneyP(base, next), 0.001);
  EXPECT_TRUE(holds(narrow[0], 1.01)) << narrow[0].low << " " << narrow[0].high;
  EXPECT_GT(narrow[0].low, 1.0);
  // Width shrinks as 1/sqrt(n): 50 times the runs, about a seventh of the width.
  double ratio = (narrow[0].high - narrow[0].low) / (wide[0].high - wide[0].low);
  EXPECT_GT(ratio, 0.07);
  EXPECT_LT(ratio, 0.25);
}

TEST(Compare, ShareDifferences) {
  struct Case {
    uint64_t baseCount, baseRuns, nextCount, nextRuns;
    double holdsValue;
    bool excludesZero;
  } cases[] = {
      {0, 100, 30, 100, 0.30, true},
      {5, 100, 5, 100, 0.0, false},
      {500, 1000000, 700, 1000000, 0.0002, true},  // large counts, through the spread
      {0, 50, 0, 50, 0.0, false},
  };
  for (const Case& c : cases) {
    Interval interval = shareDifference(c.baseCount, c.baseRuns, c.nextCount, c.nextRuns, 0.95);
    EXPECT_TRUE(holds(interval, c.holdsValue)) << c.nextCount << ": " << interval.low << " " << interval.high;
    EXPECT_EQ(interval.low > 0 || interval.high < 0, c.excludesZero) << c.nextCount;
  }
}

}  // namespace
