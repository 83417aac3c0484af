// Whether a batch's figures can be trusted: four signs of a noisy
// measurement, judged from its run times and the machine's load. Nothing
// here measures or writes; noiseLines words what fired for --stats and
// the Markdown export.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Fewer runs than this (later runs, for the warm-up) are too few to judge.
constexpr uint64_t kNoiseLeastRuns = 10;
// An outlier lies beyond Q3 + 3 x IQR (Tukey's far fence). A quiet machine
// still has a few, a run that met a scheduler's tick or a page fault: the
// flag fires only when they are enough to move a figure of the report,
// more than 1 % of the runs (p99 is then one of them), or enough to move
// the mean by more than 5 %.
constexpr uint64_t kOutlierIqrs = 3;
constexpr double kOutlierShare = 0.01;
constexpr double kOutlierMeanShift = 0.05;
// Warm-up is wanted when the median of the workers' first runs is at least
// this much slower than the later runs' median, and beyond their
// Q3 + 1.5 x IQR: a practical margin, and out of the later runs' own spread.
constexpr double kWarmupRatio = 1.25;
constexpr double kWarmupIqrs = 1.5;
// The run times spread too widely when the middle half of them (Q1 to Q3)
// spans more than half the median.
constexpr double kSpreadBound = 0.5;

// Quartiles are nearest-rank, as every percentile of the tool: each is a
// time that was measured.
struct OutlierFlag {
  bool judged;  // enough runs
  uint64_t runs;
  uint64_t q1Micros;
  uint64_t q3Micros;
  uint64_t fenceMicros;  // Q3 + 3 x (Q3 - Q1)
  uint64_t count;        // runs beyond the fence
  double share;          // of all runs, 0 to 1
  double meanShift;      // the mean of all runs over the mean of the others, less 1
  bool fired;
};

struct WarmupFlag {
  bool judged;       // enough later runs
  uint64_t workers;  // first runs
  double firstMedianMicros;
  double laterMedianMicros;
  uint64_t laterFenceMicros;  // the later runs' Q3 + 1.5 x IQR
  double ratio;               // first over later median
  bool fired;
};

struct LoadFlag {
  bool judged;  // the system keeps a load average
  double atStart;
  uint32_t cores;
  bool fired;
};

struct SpreadFlag {
  bool judged;  // enough runs
  uint64_t q1Micros;
  uint64_t q3Micros;
  double medianMicros;
  double iqrOverMedian;
  bool fired;
};

struct Noise {
  OutlierFlag outliers;
  WarmupFlag warmup;
  LoadFlag load;
  SpreadFlag spread;
};

// The machine's state before the first batch; known false where the
// system keeps no load average.
struct MachineLoad {
  bool known;
  double atStart;
  uint32_t cores;
};

// sorted: every run's time, shortest first; firstRuns: each worker's first
// run's time (each also among sorted). A batch without runs is judged on
// nothing, the load included.
Noise judgeNoise(const std::vector<uint64_t>& sorted, const std::vector<uint64_t>& firstRuns, const MachineLoad& load);

// The names of the flags that fired, in the order outliers, warmup,
// loadAverage, spread.
std::vector<std::string> firedFlags(const Noise& noise);

// One line per flag that fired, each saying the figures may not be
// trusted; none when the batch is clean.
std::vector<std::string> noiseLines(const Noise& noise);
