// What the workers record of their runs, for the measuring options: each
// worker writes only its own record, and hands it over once, when it ends,
// so the runs themselves take no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "stats/metricstats.h"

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

// A metric's name and kind, numbered by its place in the book.
struct MetricName {
  std::string name;
  MetricKind kind;
};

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
};

// A metric's values, a value a run, block by block.
using MetricColumn = std::vector<std::vector<double>>;

// One worker's runs.
struct WorkerRuns {
  int32_t worker;
  size_t blockRuns;  // how many runs a block holds
  Blocks blocks;
  std::vector<Failure> failures;
  uint64_t lastStartMicros;
  uint64_t userMicros;
  uint64_t systemMicros;
  uint64_t maxCpuMicros;  // of one run, user and system
  uint64_t peakKiBSum;
  uint64_t peakKiBMax;
  uint64_t peaksUnknown;               // runs whose peak could not be known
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

// The names every worker's runs reported, and what they wrote that could not
// be read. Workers take the lock only for a name new to the session or a
// bad line, both rare; a spin lock, as the platform's threads need no more.
struct MetricBook {
  std::atomic<bool> locked{false};
  std::vector<MetricName> names;
  MetricFaults faults{};
};

// What one run reported: its metric lines and what --metric took from its
// output, read into one run's values.
struct RunReport {
  std::string lines;   // the bytes of its file, up to the bound
  bool cut;            // it wrote more than the bound
  std::string output;  // its standard output, up to the bound, with --metric
};

// The runs of one batch as the workers hand them over.
struct RunLog {
  bool keepDetails;            // every run's record, for the JSON and CSV exports
  std::atomic<uint64_t> done;  // runs ended so far, for the progress line
  std::atomic<WorkerRuns*> workers;
  MetricBook* metrics = nullptr;  // null when the runs report nothing
};

// One metric's values over one batch, or several taken together: the
// successful runs' and the failed runs', each sorted from the least.
struct MetricValues {
  std::string name;
  MetricKind kind;
  std::vector<double> succeeded;
  std::vector<double> failed;
};

// Every run of one batch, or of several taken together.
struct BatchRuns {
  std::vector<uint64_t> micros;  // each run's wall time, sorted from the shortest
  std::vector<Failure> failures;
  uint64_t failed;
  uint64_t userMicros;
  uint64_t systemMicros;
  uint64_t maxCpuMicros;
  uint64_t peakKiBSum;  // over the runs whose peak is known
  uint64_t peakKiBMax;
  uint64_t peaksUnknown;
  uint64_t longestTimeoutMicros;           // the longest run that timed out; 0 for none
  std::vector<uint64_t> failedMicros;      // the failed runs' times, sorted: the rest of micros succeeded
  std::vector<WorkerRuns*> details;        // the workers' records, when kept, by worker
  std::vector<uint64_t> firstMicros;       // each worker's first run's time, by worker, for the warm-up check
  std::vector<MetricSummary> metrics;      // each metric reported in the batch, in the order first reported
  std::vector<MetricValues> metricValues;  // what metrics sums up, in its order
  MetricFaults metricFaults;
  std::vector<MetricName> metricNames;  // the session's, for the workers' columns
};

// expectedRuns: how many runs the worker will make, or -1 when unknown.
WorkerRuns* startRecording(const RunLog* log, int32_t worker, int64_t expectedRuns);
// values: the run's metric values by number (NaN for none); null without.
void recordRun(RunLog* log, WorkerRuns* mine, const RunRecord& record, const std::vector<double>* values = nullptr);
void handOver(RunLog* log, WorkerRuns* mine);

// Takes every worker's runs once all have ended; the log is empty after.
BatchRuns collectRuns(RunLog* log);
void releaseRuns(BatchRuns* runs);

// Adds the counts, times and metrics of one batch to those of another (no
// records).
void addRuns(BatchRuns* into, const BatchRuns& from);

// Calls visit for each run of one worker's kept records, in order.
void forEachRun(const WorkerRuns& worker, void (*visit)(const RunRecord& record, void* context), void* context);

// Counts the run's failure, if it failed, by its kind and code.
void countRunFailure(std::vector<Failure>* failures, const RunResult& result);

// True when the run counts as failed.
bool runFailed(const RunResult& result);
