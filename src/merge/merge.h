// vellomat-merge: one report from the JSON exports of shards, batches of
// one command that ran on several machines at the same time. The rooms:
// mergeoptions.cpp (the command line and the output files), mergeread.cpp
// (each shard read once, checked, its batches copied to the outputs as they
// come), mergereport.cpp (the figures over the union, the report and the
// shard table, the merged summary).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/export.h"
#include "format/exportread.h"
#include "format/htmlpage.h"
#include "platform/platform.h"
#include "stats/statistics.h"
#include "vellomat/pacing.h"
#include "vellomat/runs.h"

struct MergeOptions {
  bool stats;
  int64_t expect;             // shards that must report; -1 when not said
  std::vector<Check> checks;  // --check EXPR: thresholds on the merged figures
  Text jsonPath;
  Text csvPath;
  Text markdownPath;
  Text htmlPath;
  std::vector<Text> files;
};

// The merged exports, open from before the first shard is read.
struct MergeOutputs {
  Text jsonPath;
  Text csvPath;
  Text markdownPath;
  ExportSink json;  // file null when not asked for
  ExportSink csv;
  ExportSink markdown;
  Text htmlPath;
  ExportSink html;
};

// One row of the shard table.
struct ShardRow {
  Text path;
  std::string label;
  bool hasHost;
  std::string host;
  std::string startAt;  // the asked instant; empty without one
  bool hasSkew;
  int64_t skewMicros;
  int64_t startMicros;  // its first batch's start and last batch's end, since 1970
  int64_t endMicros;
  uint64_t totalMs;
  uint64_t runs;
  uint64_t failed;
  RunTimes times;                  // with --stats
  nlohmann::ordered_json machine;  // the shard's machine facts as it wrote them; null for none
  std::string interrupted;         // the signal that cut the shard short; empty when complete
};

// Every value of one metric over the union, and which came from failed runs.
struct MergedMetric {
  MetricName name;
  std::vector<double> values;
  std::vector<bool> failed;
};

// All that the merge keeps of the shards: one time a run, and sums.
struct Merged {
  ExportHead first;  // the first shard's head, whose command and settings all share
  std::vector<ShardRow> shards;
  BatchRuns all;  // every run's time, sorted once all are read; failures counted from the runs
  bool paced;     // the shards ran at a rate: each run's due, start and end kept for the rate section
  double askedRate;
  std::vector<PacedRun> pacedRuns;  // since 1970, until the span is known
  int64_t startMicros;
  int64_t endMicros;
  BatchFigures summary;              // of the union
  std::vector<Check> checks;         // --check, for the exports' settings
  std::vector<CheckResult> results;  // and how the union fared
  bool shaped;                       // the page is asked for: each run's start and time gathered
  ShapeGatherer shape;
  std::vector<MergedMetric> metrics;  // the union of the metrics the runs reported, until summed up
};

// --------------------------------------------------------- the rooms ----

// Prints the line and ends the merge with the status; the outputs, when
// open, keep what they held.
[[noreturn]] void failMerge(MergeOutputs* outputs, const std::string& line, int status);
void complain(const std::string& line);
std::string named(const Text& path);

MergeOptions readMergeOptions(const std::vector<Text>& arguments);
// Refuses outputs that name an input, each other or standard output's
// file, then opens them.
MergeOutputs openOutputs(const MergeOptions& options);

// The merged exports' heads, before any shard is read.
void startOutputs(MergeOutputs* outputs);
Merged readShards(const MergeOptions& options, MergeOutputs* outputs);

void summarizeMerge(Merged* merged);
// Adds the run's metric values to the union's; a fault when a metric is a
// time in one shard and a plain number in another.
std::string mergeRunMetrics(Merged* merged, const RunRecord& run);
// With --check: refuses a figure the shards did not measure, then judges
// the union by each check; true when all passed.
bool checkMerge(const MergeOptions& options, Merged* merged, MergeOutputs* outputs);
std::vector<std::string> mergeCheckTable(const Merged& merged);  // none without --check
std::vector<std::string> mergeReport(const Merged& merged, bool stats);
// report: the lines printed, for the page.
void finishOutputs(Merged* merged, MergeOutputs* outputs, const std::vector<std::string>& report);
