// A run and its result, a worker's runs and a batch's, as every program
// holds them: the batch tool records them, the export reader reads them
// back, and the statistics, the exports and the reports read them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/metrics.h"
#include "platform/platform.h"

// How runs can fail: a non-zero exit status, a signal, the time limit, or
// a wait that could not say how the child ended.
enum class FailureKind : uint8_t { exit, signal, timeout, wait };

// "exit", "signal", "timeout" or "wait", as the exports name the kinds.
const char* failureKindName(FailureKind kind);

// One way runs failed, and how often.
struct Failure {
  FailureKind kind;
  uint32_t code;  // the exit status, the signal's number or the wait's error; 0 for a timeout
  uint64_t count;
};

// What every run adds to its worker's sums, and a worker's to its batch's
// (or a shard's run to a merge's): the children's CPU time and their peaks.
struct RunTotals {
  uint64_t userMicros;
  uint64_t systemMicros;
  uint64_t maxCpuMicros;  // of one run, user and system
  uint64_t peakKiBSum;    // over the runs whose peak is known
  uint64_t peakKiBMax;
  uint64_t peaksUnknown;  // runs whose peak could not be known
};

void addRunTotals(RunTotals* into, const RunResult& result);
void addTotals(RunTotals* into, const RunTotals& from);

// One run, in full, as the exports show it.
struct RunRecord {
  int32_t worker;
  uint64_t run;          // of its worker, from 0
  uint64_t startMicros;  // launched, from the batch's start
  uint64_t micros;       // launch to reap
  int64_t dueMicros;     // when it was due, from the batch's start; -1 without a rate
  RunResult result;
  // Each metric's value, by its number in the log's book; NaN where the run
  // reported none. Null when the session has no metric.
  const double* metrics = nullptr;
  size_t metricCount = 0;
  const std::vector<MetricName>* metricNames = nullptr;  // what the numbers name, where known
};

// Values grow in blocks, so a long batch never copies what it recorded.
struct Blocks {
  std::vector<std::vector<uint64_t>> times;   // each run's wall time, in order
  std::vector<std::vector<uint8_t>> details;  // the rest of each record, packed, when kept
  std::vector<std::vector<uint64_t>> cpu;     // each successful run's CPU time, user and system, when kept
};

// A metric's values, a value a run, block by block.
using MetricColumn = std::vector<std::vector<double>>;

// The last block, or a new one where it has no room for room more values;
// a new block has room for blockSize.
template <typename T>
std::vector<T>* blockWithRoom(std::vector<std::vector<T>>* blocks, size_t room, size_t blockSize) {
  if (blocks->empty() || blocks->back().capacity() - blocks->back().size() < room) {
    blocks->emplace_back();
    blocks->back().reserve(std::max(blockSize, room));
  }
  return &blocks->back();
}

// One worker's runs.
struct WorkerRuns {
  int32_t worker;
  size_t blockRuns;  // how many runs a block holds
  Blocks blocks;
  std::vector<Failure> failures;
  uint64_t lastStartMicros;
  RunTotals totals;
  uint64_t longestTimeoutMicros;       // the longest run that timed out; 0 for none
  std::vector<uint64_t> failedMicros;  // the failed runs' times, to tell the successful ones apart
  // With metrics: a column of values a metric, by its number, a value a run
  // (NaN: not reported), in blocks as the times are; and the numbers of the
  // runs that failed, to tell their values apart.
  std::vector<MetricColumn> metrics;
  std::vector<uint64_t> failedRuns;
  uint64_t metricRuns;  // runs recorded in the columns
  WorkerRuns* next;
};

// Every run of one batch, or of several taken together.
struct BatchRuns {
  std::vector<uint64_t> micros;  // each run's wall time, sorted from the shortest
  std::vector<Failure> failures;
  uint64_t failed;
  RunTotals totals;
  uint64_t longestTimeoutMicros;           // the longest run that timed out; 0 for none
  std::vector<uint64_t> failedMicros;      // the failed runs' times, sorted: the rest of micros succeeded
  std::vector<uint64_t> succeededCpu;      // each successful run's CPU time, sorted, when the log kept them
  std::vector<WorkerRuns*> details;        // the workers' records, when kept, by worker
  std::vector<uint64_t> firstMicros;       // each worker's first run's time, by worker, for the warm-up check
  std::vector<MetricSummary> metrics;      // each metric reported in the batch, in the order first reported
  std::vector<MetricValues> metricValues;  // what metrics sums up, in its order
  MetricFaults metricFaults;
  std::vector<MetricName> metricNames;  // the session's, for the workers' columns
};

// Calls visit for each run of one worker's kept records, in order.
void forEachRun(const WorkerRuns& worker, void (*visit)(const RunRecord& record, void* context), void* context);

// Counts the run's failure, if it failed, by its kind and code.
void countRunFailure(std::vector<Failure>* failures, const RunResult& result);

// True when the run counts as failed.
bool runFailed(const RunResult& result);

// Keeps the run's record in the worker's blocks, packed, as forEachRun
// reads it back.
void packRecord(WorkerRuns* mine, const RunRecord& record);

// Adds the failures of one count to another's.
void addFailures(std::vector<Failure>* into, const std::vector<Failure>& from);

// The sums of one run read back into a batch (a merge's union): its
// failure, with its time when it failed, and its totals; its time among
// the batch's times is the caller's to add.
void countRun(BatchRuns* into, const RunResult& result, uint64_t micros);
