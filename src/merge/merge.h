// vellomat-merge: one report from the JSON exports of shards, batches of
// one command that ran on several machines at the same time. The rooms:
// mergeoptions.cpp (the command line and the output files), mergeread.cpp
// (each shard read once, checked, its batches copied to the outputs as they
// come), mergecsv.cpp (the CSV's rows held back for its header), mergereport.cpp (the figures over the union, the
// report and the shard table, the merged summary).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/export.h"
#include "format/exportread.h"
#include "format/htmlpage.h"
#include "model/rate.h"
#include "model/runs.h"
#include "platform/platform.h"
#include "report/candidatesummary.h"
#include "report/verdict.h"
#include "stats/judge.h"
#include "stats/ratestats.h"
#include "stats/statistics.h"

struct MergeOptions {
  bool stats;
  int64_t expect;             // shards that must report; -1 when not said
  std::vector<Check> checks;  // --check EXPR: thresholds on the merged figures
  bool judgeGiven = false;    // --judge FIGURE: what the verdicts judge, as Vellomat's do
  JudgedFigure judged = wallFigure();
  Text jsonPath;
  Text csvPath;
  Text markdownPath;
  Text htmlPath;
  std::vector<Text> files;
};

// Rows of the merged CSV written while it had this many metric columns.
struct CsvStretch {
  size_t metrics;
  uint64_t rows;
};

// The merged CSV's header names every metric of every shard, known only
// once the last is read: the rows wait in a scratch file until then, each
// with the columns known when it was written.
struct CsvRows {
  InputFile* scratch;               // null without --export-csv
  std::string buffer;               // rows not yet in the file
  bool ok;                          // false once a write or a read failed
  std::vector<MetricName> metrics;  // every shard's so far, in the order first met
  std::vector<CsvStretch> stretches;
  std::vector<double> values;  // a row's, in the columns' order
  bool candidates;             // the shards measured candidates: a column names each row's
  bool staged;                 // the shards followed a plan of stages: a column names each row's
  RatePlan plan;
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
  CsvRows csvRows;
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

// One candidate of shards that measured candidates (--parameter-list):
// its runs over all shards.
struct MergedCandidate {
  std::string name;                   // "{cc=gcc}"
  nlohmann::ordered_json parameters;  // its values by name, as its batches hold them
  BatchRuns runs;                     // its times until they join the union's
  uint64_t wallMicros;                // its batches' spans, summed over the shards
  BatchFigures summary;
  size_t shard;  // where its first batch was read, for a refusal
  uint64_t batch;
  RunShape shape;                     // for the page: its times along the tail; windows none
  std::vector<MergedMetric> metrics;  // its runs' metrics, until summed up
  uint64_t batches;                   // over every shard
};

// A batch of a candidate as its rounds need it.
struct CandidateBatch {
  size_t shard;
  size_t candidate;
  uint64_t batch;  // its index in its shard, for a refusal
  int32_t parallel;
  int32_t repeat;                  // its round in its shard
  double judged;                   // the judged figure over its successful runs; 0 where they give none
  double second;                   // the second verdict's figure likewise; 0 without one
  std::vector<std::string> noise;  // the flags that fired on it
  uint64_t runs;
  uint64_t succeeded;
};

struct MergedCandidates {
  std::vector<MergedCandidate> list;  // as the batches named them, then in the lists' order
  std::vector<CandidateBatch> batches;
  size_t current;           // the candidate of the batch being read; list.size() for none
  uint64_t batchesWithout;  // batches that named no candidate
  size_t shardWithout;      // the first of them, for a refusal
  uint64_t batchWithout;
  SessionComparison comparison;
  std::vector<CandidateSummary> summaries;  // each candidate's row of the table the report leads with
  // Without --judge the verdicts stay as merges have always judged them:
  // the wall time alone, the runs not counted.
  bool judgeGiven = false;
  JudgedFigure judged = wallFigure();
  std::vector<uint64_t> batchCpu;  // the successful runs' CPU times of the batch being read
};

// All that the merge keeps of the shards: one time a run, and sums.
struct Merged {
  ExportHead first;  // the first shard's head, whose command and settings all share
  std::vector<ShardRow> shards;
  BatchRuns all;  // every run's time, sorted once all are read; failures counted from the runs
  bool paced;     // the shards ran at a rate: each run's due, start and end kept for the rate section
  double askedRate;
  std::vector<PacedRun> pacedRuns;  // since 1970, until the span is known
  PacedMetrics pacedMetrics;        // what the paced runs reported, for the stages' figures
  int64_t startMicros;
  int64_t endMicros;
  BatchFigures summary;              // of the union
  std::vector<Check> checks;         // --check, for the exports' settings
  std::vector<CheckResult> results;  // and how the union fared
  bool shaped;                       // the page is asked for: each run's start and time gathered
  ShapeGatherer shape;
  MergedCandidates candidates;        // empty without --parameter-list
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

// The candidates (mergecandidates.cpp): each batch's candidate from its
// parameters, its runs gathered as they are read.
void startCandidateBatch(Merged* merged, size_t shard, const ExportBatch& batch);
void gatherCandidateRun(Merged* merged, const RunRecord& run);
void endCandidateBatch(Merged* merged, size_t shard, const ExportBatch& batch);
// Once every shard is read: refuses batches that disagree with the
// settings' candidates, sums each candidate up and judges each against the
// first over every shard's rounds; then hands their times to pieces, for
// the union.
void summarizeCandidates(Merged* merged, std::vector<std::vector<uint64_t>>* pieces, MergeOutputs* outputs);
// The table of each candidate's figures; none without candidates.
std::vector<std::string> candidateReport(const Merged& merged);
nlohmann::ordered_json jsonOfCandidates(const Merged& merged);
std::string markdownOfCandidates(const Merged& merged);
std::vector<PageCandidate> candidatePages(const Merged& merged);
std::vector<Failure> sortedFailures(const BatchRuns& runs);
// The CSV (mergecsv.cpp). False when no scratch file can be made.
bool openCsvRows(CsvRows* rows);
// The batch's metrics join the columns; places: each column's place in the
// batch's runs' values, -1 where it has none.
void takeCsvColumns(CsvRows* rows, const std::vector<MetricSummary>& batch, std::vector<int>* places);
void putCsvRow(CsvRows* rows, const std::string& prefix, const RunRecord& run, int64_t shiftMicros,
               const std::vector<int>& places);
// The header, then every row, into the CSV; rows->ok says whether all was read back.
void writeCsvRows(CsvRows* rows, ExportSink* csv);

void summarizeMerge(Merged* merged);
// Adds the run's metric values to the union's (and to its candidate's); a
// fault when a metric is a time in one shard and a plain number in another.
std::string mergeRunMetrics(Merged* merged, const RunRecord& run);
std::string addRunMetrics(std::vector<MergedMetric>* metrics, const RunRecord& run);
// Each metric's figures into runs, its successful runs' apart; the values go.
void summarizeMetricValues(std::vector<MergedMetric>* metrics, BatchRuns* runs);
// Keeps the metrics of the paced run just kept, for the union's stages.
void keepPacedMetrics(Merged* merged, const RunRecord& run);
// With --check: refuses a figure the shards did not measure, then judges
// the union by each check; true when all passed.
bool checkMerge(const MergeOptions& options, Merged* merged, MergeOutputs* outputs);
std::vector<std::string> mergeCheckTable(const Merged& merged);  // none without --check
std::vector<std::string> mergeReport(const Merged& merged, bool stats);
// report: the lines printed, for the page.
void finishOutputs(Merged* merged, MergeOutputs* outputs, const std::vector<std::string>& report);
