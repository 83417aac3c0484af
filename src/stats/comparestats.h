// The statistics of a comparison: whether two sets of run times differ
// (Mann-Whitney U), and how sure a change of each figure is (a seeded
// bootstrap). Nothing here prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Two-sided p-value of the Mann-Whitney U test over two sets of values,
// each sorted from the smallest: the normal approximation with the tie
// correction and a continuity correction, sound from about 8 values a side.
// 1 when either set is empty or every value is the same.
double mannWhitneyP(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b);

// The figures of run times a comparison judges.
enum class Figure { median, p90, p99, mean };
constexpr int kFigureCount = 4;

struct Interval {
  bool known;  // false when the base's figure is 0, or without values
  double low;
  double high;
};

// The bootstrap: resamples of at most kBootstrapMost values a side, drawn
// from an even spread of each sorted set (every n/m-th value), so that a
// million runs cost no more than twenty thousand; the resampled figures'
// spread around the figure is then scaled by sqrt(m/n) to stand for all n
// values. The seed is fixed: the same values give the same interval.
constexpr int kBootstrapResamples = 1000;
constexpr size_t kBootstrapMost = 20000;
constexpr uint64_t kBootstrapSeed = 0x76656c6c6f6d6174ull;

// The interval of NEW's figure over BASE's at level (0.95 for 95 %), for
// each figure, over sorted values.
void ratioIntervals(const std::vector<uint64_t>& base, const std::vector<uint64_t>& next, double level,
                    Interval intervals[kFigureCount]);

// The interval of the difference of two shares (NEW's minus BASE's, as
// fractions), each given as count of runs, by the same bootstrap.
Interval shareDifference(uint64_t baseCount, uint64_t baseRuns, uint64_t nextCount, uint64_t nextRuns, double level);
