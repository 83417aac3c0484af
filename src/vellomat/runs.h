// What the workers record of their runs, for the measuring options: each
// worker writes only its own record, and hands it over once, when it ends,
// so the runs themselves take no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/runs.h"
#include "platform/platform.h"
#include "stats/metricstats.h"

// The names a session takes at most: each is a column of every run's
// values, of the CSV and of the page. A name beyond them is a bad line.
constexpr size_t kMostMetricNames = 1000;

// Names looked up by a view of the run's line, not by a copy of it.
struct MetricNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

// The names every worker's runs reported, and what they wrote that could not
// be read. Workers take the lock for each reading and each run with bad
// lines, for as long as a look-up; a spin lock, as the platform's threads
// need no more.
struct MetricBook {
  std::atomic<bool> locked{false};
  std::vector<MetricName> names;
  std::unordered_map<std::string, size_t, MetricNameHash, std::equal_to<>> numbers;  // each name's place in names
  MetricFaults faults{};
};

// What one run reported: its metric lines and what --metric took from its
// output, read into one run's values.
struct RunReport {
  std::string lines;     // the bytes of its file, up to the bound
  bool cut;              // it wrote more than the bound
  std::string output;    // its standard output, up to the bound, with --metric
  bool notFile = false;  // something other than a regular file stood at its file's name
};

// The runs of one batch as the workers hand them over.
struct RunLog {
  bool keepDetails;            // every run's record, for the JSON and CSV exports
  std::atomic<uint64_t> done;  // runs ended so far, for the progress line
  std::atomic<WorkerRuns*> workers;
  MetricBook* metrics = nullptr;  // null when the runs report nothing
  // When batches print nothing as they end (candidates' rounds): the
  // session's start, from which the progress line counts; 0 otherwise.
  uint64_t quietSinceMicros = 0;
  // Each successful run's CPU time, for verdicts that judge it: 8 bytes a
  // run that a batch judged alone does not need.
  bool keepCpu = false;
};

// expectedRuns: how many runs the worker will make, or -1 when unknown.
WorkerRuns* startRecording(const RunLog* log, int32_t worker, int64_t expectedRuns);
// values: the run's metric values by number (NaN for none); null without.
void recordRun(RunLog* log, WorkerRuns* mine, const RunRecord& record, const std::vector<double>* values = nullptr);
void handOver(RunLog* log, WorkerRuns* mine);

// Takes every worker's runs once all have ended; the log is empty after.
BatchRuns collectRuns(RunLog* log);
void releaseRuns(BatchRuns* runs);
