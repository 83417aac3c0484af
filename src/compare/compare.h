// vellomat-compare: whether NEW measured faster or slower than BASE, batch
// by batch, with how sure that is. The rooms: compareoptions.cpp (the
// command line and the output files), compareread.cpp (each export read
// once through the export reader, its batches' runs kept as sorted times),
// comparestats.cpp (the tests and intervals), comparereport.cpp (batches
// paired, figures compared, the report, the JSON and Markdown outputs).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "format/export.h"
#include "format/exportread.h"
#include "model/metricsread.h"
#include "platform/platform.h"
#include "stats/comparestats.h"
#include "stats/judge.h"
#include "stats/rounds.h"

struct CompareOptions {
  double alpha;
  bool failIfSlower;
  double slowerPercent;
  Text jsonPath;
  Text markdownPath;
  Text htmlPath;
  std::vector<Text> files;  // BASE first
  bool judgeGiven = false;  // --judge FIGURE
  JudgedFigure judged = wallFigure();
};

struct CompareOutputs {
  Text jsonPath;
  Text markdownPath;
  Text htmlPath;
  ExportSink json;  // file null when not asked for
  ExportSink markdown;
  ExportSink html;
};

// One metric the runs of a batch reported, as a comparison tests it: its
// values in thousandths (a time's in nanoseconds), sorted once read, as the
// tests take whole numbers and ratios do not mind the scale.
struct CompareMetric {
  std::string name;
  MetricKind kind;
  std::vector<uint64_t> values;
  std::vector<uint64_t> failedValues;  // the failed runs' values, sorted: the rest of values succeeded
  bool negative;                       // some value below 0: ratios mean nothing, it is not compared
  std::string rowNames[kFigureCount];  // "request median" ..., for the table
};

// One batch of an export; in a merged export, the same batch of every
// shard taken together.
struct CompareBatch {
  int32_t parallel;
  int32_t repeat;
  int32_t runsPerWorker;
  uint64_t parts;                      // batches taken together: the shards
  std::vector<uint64_t> micros;        // every run's time, sorted once read
  std::vector<uint64_t> response;      // due time to end, sorted; paced runs only
  std::vector<uint64_t> failedMicros;  // the failed runs' times, sorted: the rest of micros succeeded
  uint64_t failed;
  uint64_t late;  // started more than kLateMicros after their due time
  double runsPerSecond;
  int64_t startMicros;  // since 1970
  int64_t endMicros;
  std::vector<std::string> noise = {};  // the noise flags that fired on it, each once
  std::vector<CompareMetric> metrics = {};
  std::string candidate = {};               // with --parameter-list, whose batch it is ("{cc=gcc}"); empty without
  std::vector<uint64_t> succeededCpu = {};  // the successful runs' CPU times, user and system, sorted
  std::string judgedRow = {};               // the judged figure's row, as the table names it
};

struct CompareInput {
  Text path;
  std::string name;  // the path as UTF-8, as the report names it
  ExportHead head;
  double rate;  // the asked rate; 0 without one
  std::vector<CompareBatch> batches;
};

// One figure of a pair of batches.
struct FigureChange {
  const char* name;  // "median", "p90", "runs/s", "failed" ...
  bool time;         // in microseconds
  bool share;        // a fraction: its change is a difference, not a ratio
  bool baseKnown;    // the side had runs to give the figure; "-" and null without
  bool nextKnown;
  double base;
  double next;
  double change;  // the ratio, or the difference of shares
  Interval interval;
  bool hasP;  // the test's p-value stands on the row of the figure it judges: a group's median
  double p;
  bool judged;  // whether it is tested at all (runs/s is one figure a batch: it is not)
  bool significant;
};

enum class Verdict { slower, faster, same };

struct BatchPair {
  const CompareBatch* base;
  const CompareBatch* next;
  double p;  // Mann-Whitney U over the judged figure's values
  std::vector<FigureChange> figures;
  Verdict verdict;
  std::string verdictLine;
  // The figure the verdict judges, over the successful runs alone; a side
  // that succeeded too rarely gets no verdict of speed.
  FigureChange judged = {};
  bool fewSucceeded = false;
  // The second verdict under the first, as Vellomat prints it: the CPU
  // time's when the wall time is judged, the wall time's when the CPU time
  // is; secondLine is empty where no run's CPU time is known.
  FigureChange second = {};
  std::string secondLine = {};
  std::string disagreement = {};  // which of the two to believe, where they differ
};

// NEW against BASE.
struct Comparison {
  const CompareInput* base;
  const CompareInput* next;
  std::vector<BatchPair> pairs;
  std::vector<std::string> unmatched;    // a line for each batch without a partner
  std::vector<std::string> differences;  // how the two measurements differ besides the batches
  // With --repeat on both sides: each parallel count judged on its batches'
  // medians as units, the repeats paired in order.
  std::vector<CandidateVerdict> onBatches;
  // Why a verdict between two invocations may not hold; empty when both
  // were repeated and no noise flag fired.
  std::string drift;
  std::string judged = "wall";  // the figure judged, as --judge names it
  bool judgeGiven = false;
  std::vector<std::string> onBatchesCandidates = {};  // whose each is; empty names without candidates
};

// ------------------------------------------------------- the rooms ----

[[noreturn]] void failCompare(CompareOutputs* outputs, const std::string& line, int status);
void complain(const std::string& line);

CompareOptions readCompareOptions(const std::vector<Text>& arguments);
// Refuses outputs that name an input, each other or standard output's file.
CompareOutputs openCompareOutputs(const CompareOptions& options);

// Exports of candidates compare candidate by candidate, by name: refused
// with the reason when one side measured candidates and the other none, or
// when they have no candidate's name in common.
std::vector<CompareInput> readInputs(const CompareOptions& options, CompareOutputs* outputs);

// The candidates an export's batches name, each once, by name.
std::vector<std::string> candidatesIn(const CompareInput& input);
// Why the two cannot be compared candidate by candidate; empty when they can.
std::string unlikeCandidates(const CompareInput& base, const CompareInput& next);

std::vector<Comparison> compareInputs(const std::vector<CompareInput>& inputs, const CompareOptions& options);
std::vector<std::string> comparisonReport(const std::vector<Comparison>& comparisons, double alpha);
// --fail-if-slower: a "FAIL: median +18 % [12, 25] > allowed 10 %" line for
// each batch whose judged figure is significantly slower by more than
// percent, and one for each that succeeded too rarely for a verdict of
// speed while failing more often than BASE.
std::vector<std::string> slowerLines(const std::vector<Comparison>& comparisons, double percent);
// Whether any pair's median was judged at all: a gate over none judged nothing.
bool judgedAny(const std::vector<Comparison>& comparisons);
void writeCompareOutputs(const std::vector<Comparison>& comparisons, double alpha, CompareOutputs* outputs);

// "ok median", "ok cpu median", "ok metric request p99": the judged
// figure's row in a pair's table.
std::string judgedRowName(const JudgedFigure& judged);

// Text for the verdict and the tables.
std::string ratioText(double ratio);
std::string pText(double p);
std::string batchName(const CompareBatch& batch, double rate);
