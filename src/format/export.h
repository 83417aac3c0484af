// The exports, each written straight into its file at the end: JSON holds
// everything (every run's record too), CSV a row per run, Markdown the
// report's summary tables. doc/export-format.md describes them.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "model/capacity.h"
#include "model/rate.h"
#include "model/rateplan.h"
#include "model/runs.h"
#include "model/settings.h"
#include "report/candidatesummary.h"
#include "report/report.h"
#include "stats/check.h"
#include "stats/figures.h"
#include "stats/noise.h"
#include "stats/rounds.h"
#include "stats/statistics.h"

struct ExportSource {
  std::string toolName;                // the program that measured
  std::string host;                    // the machine's name
  std::string commandUtf8;             // the command as echoed, without its trailing blank
  std::vector<std::string> wordsUtf8;  // the command's words
  const Settings* settings;
  int32_t parallelCount;  // without a sweep
  int32_t runCount;
  const std::vector<BatchResult>* batches;
  const std::vector<SweepRow>* sweep;  // empty without --sweep
  std::string labelUtf8;               // --label, or the name the engine gives the shard
  std::string startAtUtf8;             // --start-at's instant as an ISO 8601 UTC stamp; empty without it
  int64_t startSkewMicros;             // how late the first batch started after that instant
  std::string interrupted = {};        // the signal that cut the session short ("SIGINT"); empty when complete
  MachineFacts machine = {};           // read before the first batch
  Spread totals = {};                  // of the batch totals, in ms, with more than one batch
  MachineLoad load = {};               // the load average before the first batch
  bool loadAtEndKnown = false;         // and after the last
  double loadAtEnd = 0;
  // With --parameter-list: each candidate's name and values, and the verdict.
  std::vector<std::string> candidateNames = {};
  std::vector<nlohmann::ordered_json> candidates = {};
  const SessionComparison* comparison = nullptr;
  const std::vector<CandidateSummary>* candidateSummaries = nullptr;  // each candidate over its rounds
  // With --find-rate: each candidate's search, its levels and answer.
  const std::vector<RateSearch>* capacities = nullptr;
};

// One batch's fields, its runs apart.
struct ExportBatch {
  bool fromShard;  // in a merge: the shard it came from, by place and label
  uint64_t shard;
  std::string label;
  uint64_t index;
  int32_t parallel;
  int32_t runsPerWorker;
  int32_t repeat;
  nlohmann::ordered_json parameters;  // the candidate's values by name; null without --parameter-list
  std::string start;                  // the UTC stamps as written
  std::string end;
  int64_t startMicros;  // the same, since 1970
  int64_t endMicros;
  uint64_t totalMs;
  uint64_t wallMicros;
  BatchFigures summary;
  nlohmann::ordered_json noise;   // a batch read back: its noise flags as written, null for none
  nlohmann::ordered_json checks;  // with --check: the batch's results as written; null without
  CheckAbort abort = {};          // with --abort-on-check: the check that ended the batch early
};

// What goes to an export file, gathered in pieces of a useful size; ok
// turns false at the first write that fails.
struct ExportSink {
  ExportFile* file;
  std::string buffer;
  bool ok;
};

void putExport(ExportSink* sink, const std::string& text);
bool finishExport(ExportSink* sink);  // writes what is left; false when any write failed

// The JSON document in parts, for a writer that streams batches from
// elsewhere (the merge); its fields other than the batches are the head,
// which the reader (exportread.h) fills in turn. Decimals are rounded to three places; text that
// is not UTF-8 has U+FFFD in place of each byte that does not decode.
// The merged layout puts the batches right after the label, so that they
// can be copied as they are read, and command, settings and the rest after.
struct ExportHead {
  std::string toolName;
  std::string toolVersion;  // as read; the writer writes its own
  bool hasHost;
  std::string host;
  bool hasLabel;
  std::string label;
  std::string commandText;
  std::vector<std::string> words;
  nlohmann::ordered_json settings;  // an object, as written
  std::string startAt;              // as read: settings.startAt; empty when null
  bool hasSkew;
  int64_t skewMicros;
  std::string interrupted;         // the signal that cut the session short; empty when complete
  nlohmann::ordered_json machine;  // the machine facts as written; null for none (a merge)
  nlohmann::ordered_json sweep;    // null or the rows, as written
  nlohmann::ordered_json extra;    // more fields at the end (a merge's shards and summary); null for none
  bool merged;                     // the export of a merge (it has "shards" or "merged"): the merged layout
  // As read, --find-rate's searches; the writer writes those in extra.
  nlohmann::ordered_json capacity = nullptr;
  // As read, the figure its candidates were judged on (comparison.judged);
  // empty without candidates, and in an export older than that field.
  std::string judged = {};
};
void writeJsonStart(ExportSink* sink, const ExportHead& document);
void writeJsonBatchStart(ExportSink* sink, const ExportBatch& batch, bool first);
// names: the metrics' names, by number, for the run's "metrics".
void writeJsonRun(ExportSink* sink, const RunRecord& run, bool first, const std::vector<MetricName>* names = nullptr);
void writeJsonBatchEnd(ExportSink* sink, bool anyRun);
void writeJsonEnd(ExportSink* sink, const ExportHead& document, bool anyBatch);
nlohmann::ordered_json jsonOfSummary(const BatchFigures& summary);
// Each metric's figures, and the successful runs' apart when they differ.
nlohmann::ordered_json jsonOfMetrics(const std::vector<MetricSummary>& metrics);
// A batch's fields as the JSON export writes them, its runs apart.
nlohmann::ordered_json jsonOfBatch(const ExportBatch& batch);
// The document's fields but its batches, as one object.
nlohmann::ordered_json headOfDocument(const ExportHead& document);
nlohmann::ordered_json jsonOfNoise(const Noise& noise);
// The verdicts of candidates that took turns, as the JSON export holds them.
nlohmann::ordered_json jsonOfComparison(const SessionComparison& comparison);
// And as Markdown: a heading, the verdicts, a table of them.
std::string markdownOfComparison(const SessionComparison& comparison);
// Each candidate over its rounds, as the JSON export's "candidates" holds
// them: its name, values, parallel count, batches and spread, then its
// figures as a batch's summary has them. parameters: each candidate's
// values by name, by its place.
nlohmann::ordered_json jsonOfCandidateSummaries(const std::vector<CandidateSummary>& summaries,
                                                const std::vector<nlohmann::ordered_json>& parameters);
// And as Markdown: a heading and a row a candidate.
// throughput: as the text's table, a column of each row's runs per second.
std::string markdownOfCandidateSummaries(const std::vector<CandidateSummary>& summaries, int32_t rounds, bool sweep,
                                         bool throughput = false);
nlohmann::ordered_json jsonOfMachine(const MachineFacts& facts, const MachineLoad& start, bool endKnown, double atEnd);

// CSV: the header and one row a run. The merged layout has the shard and
// its label first; with candidates a "candidate" column follows "repeat";
// a column a metric ("metric.NAME") comes last.
// With a plan of stages, a "stage" column follows "dueMicros".
void writeCsvHeader(ExportSink* sink, bool mergedLayout, const std::vector<MetricName>& metrics = {},
                    bool candidates = false, bool stages = false);
// A candidate's name from its values as a batch holds them: "{cc=gcc opt=2}".
std::string candidateNameOf(const nlohmann::ordered_json& parameters);
// prefix: the row's first fields, each with its comma ("0,2,0," for batch,
// parallel and repeat; a merge's shard and label before them; the
// candidate's name after them, where there is one).
// shiftMicros moves the start and due times onto another time base.
// metricCount: how many metric columns the header has; plan: with a plan of
// stages, the stage each run was due in (its due time from its batch's start).
void writeCsvRun(ExportSink* sink, const std::string& prefix, const RunRecord& run, int64_t shiftMicros,
                 size_t metricCount = 0, const RatePlan* plan = nullptr);
// The same row as text, its line feed included.
std::string csvRowOf(const std::string& prefix, const RunRecord& run, int64_t shiftMicros, size_t metricCount,
                     const RatePlan* plan = nullptr);
std::string csvField(const std::string& text);

// The expressions as settings.checks holds them: null without any.
nlohmann::ordered_json jsonOfCheckExpressions(const std::vector<Check>& checks);
// Each check's expression, figure, limit, measured value and whether it passed.
nlohmann::ordered_json jsonOfChecks(const std::vector<CheckResult>& results);
// "Checks:" and a table of them; batch names each row's batch.
std::string markdownOfChecks(const std::vector<CheckRow>& rows, const char* what = "batch");

// A paced batch's rate, as a table of stages names its rows' batch ("0", "merged").
struct NamedRate {
  std::string batch;
  const RateSummary* rate;
};
// The "Stages" table, a row a stage of each rate; nothing when none has stages.
std::string markdownOfStages(const std::vector<NamedRate>& rates);

// What the exports write of a session and of each of its batches.
ExportHead exportHeadOf(const ExportSource& source);
ExportBatch exportBatchOf(const BatchResult& batch, size_t index, const ExportSource& source);

// Each returns false when the file could not be written whole.
bool writeJsonExport(ExportFile* file, const ExportSource& source);
bool writeCsvExport(ExportFile* file, const ExportSource& source);
bool writeMarkdownExport(ExportFile* file, const ExportSource& source);
