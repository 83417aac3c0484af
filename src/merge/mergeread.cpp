// Reading the shards: each export read once, front to back; its runs
// counted as the tool counts its own, its batches and runs copied to the
// merged exports as they come, and the shard checked against the first.

#include <algorithm>

#include "merge/merge.h"
#include "model/shard.h"

namespace {

// One shard's reading.
struct ShardReading {
  Merged* merged;
  MergeOutputs* outputs;
  ExportHead* head;
  ShardRow* row;
  size_t shardIndex;
  BatchRuns* all;               // the union's failures and sums
  std::vector<uint64_t> times;  // this shard's run times
  uint64_t failed;
  uint64_t* batchesWritten;  // over all shards
  int64_t* baseMicros;       // the CSV's time base; -1 until the first batch
  uint64_t batchRuns;
  std::string csvPrefix;
  std::vector<int> csvPlaces;  // each CSV metric column's place in the batch's runs' values
  int64_t batchStartMicros;    // since 1970
  uint64_t batches;
};

std::string jsonText(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A batch's start to the microsecond: the first batch of a shard started at
// an instant is that instant and the skew; any other is its stamp's.
int64_t preciseStart(const ShardReading& reading, const ExportBatch& batch) {
  int64_t asked = 0;
  if (reading.batches == 0 && reading.head->hasSkew && !reading.head->startAt.empty() &&
      readUtcStamp(reading.head->startAt, &asked)) {
    // The stamp is read from the calendar a moment later, to the millisecond;
    // one far from it belongs to another batch. Both stamps lie within the
    // calendar's years, so their difference cannot overflow; a skew of any
    // size is compared with it, never added first.
    int64_t stampAfterAsked = batch.startMicros - asked;
    int64_t skew = reading.head->skewMicros;
    if (skew > stampAfterAsked - 1000000 && skew < stampAfterAsked + 1000000) return asked + skew;
  }
  return batch.startMicros;
}

// The CSV's one time base, fixed by the first batch read: the instant the
// shards were asked to start at, which none starts before, or without one
// that batch's start.
int64_t csvTimeBase(const ShardReading& reading) {
  int64_t asked = 0;
  if (!reading.head->startAt.empty() && readUtcStamp(reading.head->startAt, &asked)) {
    return std::min(asked, reading.batchStartMicros);
  }
  return reading.batchStartMicros;
}

std::string onBatch(void* context, const ExportBatch& read) {
  auto* reading = static_cast<ShardReading*>(context);
  reading->batchStartMicros = preciseStart(*reading, read);
  if (*reading->baseMicros < 0) {
    *reading->baseMicros = csvTimeBase(*reading);
    // The page's windows count from the same instant, which shards asked to
    // start together never start before.
    reading->merged->shape.anchored = true;
    reading->merged->shape.originMicros = *reading->baseMicros;
  }
  reading->batchRuns = 0;
  MetricFaults& faults = reading->merged->all.metricFaults;
  faults.badLines += read.summary.metricFaults.badLines;
  faults.badRuns += read.summary.metricFaults.badRuns;
  faults.cutRuns += read.summary.metricFaults.cutRuns;
  faults.notFileRuns += read.summary.metricFaults.notFileRuns;
  ExportBatch batch = read;
  batch.fromShard = true;
  batch.shard = reading->shardIndex;
  batch.label = reading->head->label;
  batch.index = *reading->batchesWritten;
  MergeOutputs* outputs = reading->outputs;
  if (outputs->json.file != nullptr) writeJsonBatchStart(&outputs->json, batch, batch.index == 0);
  reading->csvPrefix = std::to_string(reading->shardIndex) + "," + csvField(reading->head->label) + "," +
                       std::to_string(batch.index) + "," + std::to_string(batch.parallel) + "," +
                       std::to_string(batch.repeat) + ",";
  if (read.parameters.is_object()) {
    reading->csvPrefix += csvField(candidateNameOf(read.parameters)) + ",";
    outputs->csvRows.candidates = true;
  }
  if (outputs->csv.file != nullptr) takeCsvColumns(&outputs->csvRows, read.summary.metrics, &reading->csvPlaces);
  // The shards share their settings, the plan among them.
  auto plan = reading->head->settings.find("ratePlan");
  CsvRows* rows = &outputs->csvRows;
  if (!rows->staged && plan != reading->head->settings.end() && plan->is_string()) {
    rows->staged = readRatePlan(plan->get<std::string>(), &rows->plan);
  }
  ++*reading->batchesWritten;
  startCandidateBatch(reading->merged, reading->shardIndex, read);
  return {};
}

std::string onRun(void* context, const RunRecord& run) {
  auto* reading = static_cast<ShardReading*>(context);
  reading->times.push_back(run.micros);
  const RunResult& result = run.result;
  countRun(reading->all, result, run.micros);
  if (runFailed(result)) ++reading->failed;
  gatherCandidateRun(reading->merged, run);
  std::string fault = mergeRunMetrics(reading->merged, run);
  if (!fault.empty()) return fault;
  MergeOutputs* outputs = reading->outputs;
  if (outputs->json.file != nullptr) writeJsonRun(&outputs->json, run, reading->batchRuns == 0);
  if (outputs->csv.file != nullptr) {
    putCsvRow(&outputs->csvRows, reading->csvPrefix, run, reading->batchStartMicros - *reading->baseMicros,
              reading->csvPlaces);
  }
  if (reading->merged->shaped) gatherRun(&reading->merged->shape, reading->batchStartMicros, run);
  if (run.dueMicros >= 0) {
    auto start = static_cast<uint64_t>(reading->batchStartMicros);
    reading->merged->pacedRuns.push_back(
        PacedRun{start + static_cast<uint64_t>(run.dueMicros), start + run.startMicros, run.micros, runFailed(result)});
    keepPacedMetrics(reading->merged, run);
  }
  ++reading->batchRuns;
  return {};
}

std::string onBatchEnd(void* context, const ExportBatch& batch) {
  auto* reading = static_cast<ShardReading*>(context);
  MergeOutputs* outputs = reading->outputs;
  if (outputs->json.file != nullptr) writeJsonBatchEnd(&outputs->json, reading->batchRuns > 0);
  for (ExportSink* sink : {&outputs->json, &outputs->csv}) {
    if (!sink->ok)
      failMerge(outputs, "cannot write " + named(sink == &outputs->json ? outputs->jsonPath : outputs->csvPath), 2);
  }
  if (!outputs->csvRows.ok) failMerge(outputs, "cannot write the CSV's rows to the temporary folder", 2);
  ShardRow* row = reading->row;
  row->startMicros = std::min(row->startMicros, reading->batchStartMicros);
  row->endMicros = std::max(row->endMicros, batch.endMicros);
  row->totalMs += batch.totalMs;
  if (batch.summary.paced) {
    reading->merged->paced = true;
    reading->merged->askedRate = batch.summary.rate.asked;
  }
  ++reading->batches;
  endCandidateBatch(reading->merged, reading->shardIndex, batch);
  return {};
}

// Shards of one merge ran the same command with the same settings; only
// their label, host and the instant each was asked to start at may differ.
void checkSameRun(const ExportHead& first, const ExportHead& other, const std::string& names, MergeOutputs* outputs) {
  if (other.commandText != first.commandText || other.words != first.words) {
    failMerge(
        outputs,
        names + " ran different commands: " + jsonText(other.commandText) + " against " + jsonText(first.commandText),
        1);
  }
  nlohmann::ordered_json keys = first.settings;
  for (const auto& [key, value] : other.settings.items()) keys[key] = value;
  for (const auto& [key, ignored] : keys.items()) {
    // Where the shards started, and what each judged itself by, may differ.
    if (key == "startAt" || key == "checks") continue;
    auto mine = other.settings.find(key);
    auto theirs = first.settings.find(key);
    std::string a =
        mine == other.settings.end() ? "absent" : mine->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string b = theirs == first.settings.end()
                        ? "absent"
                        : theirs->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (a != b) failMerge(outputs, names + " differ in settings." + key + ": " + a + " against " + b, 1);
  }
}

void checkShard(const Merged& merged, const ExportHead& head, const ShardRow& row, MergeOutputs* outputs) {
  std::string name = named(row.path);
  if (head.merged) failMerge(outputs, name + ": already a merge of shards; merge the shards' own exports", 1);
  // Each shard's search steps its own levels: summed, they would be no
  // load the service ever met.
  auto search = head.settings.find("findRate");
  if (search != head.settings.end() && search->is_boolean() && search->get<bool>()) {
    failMerge(outputs,
              name +
                  ": a --find-rate search, whose batches are levels at rates of its own: shards merge batches of "
                  "one load; vellomat-compare compares searches",
              1);
  }
  if (row.endMicros < row.startMicros) failMerge(outputs, name + ": holds no batch", 1);
  if (merged.shards.empty()) return;
  std::string names = name + " and " + named(merged.shards[0].path);
  checkSameRun(merged.first, head, names, outputs);
  for (const ShardRow& known : merged.shards) {
    if (known.label == row.label) {
      failMerge(outputs, name + " and " + named(known.path) + " are both shard " + jsonText(row.label), 1);
    }
  }
}

// Shards that never ran at the same time measured something else than one
// load: refused, with the shard that ran apart.
void checkOverlap(const Merged& merged, MergeOutputs* outputs) {
  const ShardRow* latestStart = &merged.shards[0];
  const ShardRow* earliestEnd = &merged.shards[0];
  for (const ShardRow& row : merged.shards) {
    if (row.startMicros > latestStart->startMicros) latestStart = &row;
    if (row.endMicros < earliestEnd->endMicros) earliestEnd = &row;
  }
  if (latestStart->startMicros <= earliestEnd->endMicros) return;
  failMerge(outputs,
            named(latestStart->path) + " started at " + utcStamp(latestStart->startMicros) + ", after " +
                named(earliestEnd->path) + " had ended at " + utcStamp(earliestEnd->endMicros) +
                ": the shards did not run at the same time",
            1);
}

void checkExpected(const MergeOptions& options, size_t reported, MergeOutputs* outputs) {
  auto count = static_cast<int64_t>(reported);
  if (options.expect >= 0 && count < options.expect) {
    failMerge(outputs,
              std::to_string(options.expect - count) + " of " + std::to_string(options.expect) +
                  " expected shards missing: " + std::to_string(count) + " reported",
              1);
  }
  if (options.expect >= 0 && count > options.expect) {
    failMerge(outputs, std::to_string(count) + " shards reported, " + std::to_string(options.expect) + " expected", 1);
  }
}

// Every shard's times in one vector, each let go as it is copied, so that
// the union is never held twice; then sorted.
void joinTimes(std::vector<std::vector<uint64_t>>* pieces, std::vector<uint64_t>* all) {
  size_t total = 0;
  for (const std::vector<uint64_t>& piece : *pieces) total += piece.size();
  all->reserve(total);
  for (std::vector<uint64_t>& piece : *pieces) {
    all->insert(all->end(), piece.begin(), piece.end());
    std::vector<uint64_t>().swap(piece);
  }
  pieces->clear();
  std::sort(all->begin(), all->end());
}

// A shard's verdicts judged on a figure the merge does not judge: said,
// since the merge has read its batches by the time it learns the figure.
void sayOtherJudged(const MergeOptions& options, const std::string& judgedByShards) {
  if (judgedByShards.empty() || judgedByShards == options.judged.name) return;
  if (options.judgeGiven) return;
  complain("the shards were judged on " + judgedByShards + ", this merge judges " + options.judged.name + ": --judge " +
           judgedByShards + " judges as they did");
}

}  // namespace

Merged readShards(const MergeOptions& options, MergeOutputs* outputs) {
  Merged merged{};
  merged.startMicros = INT64_MAX;
  merged.endMicros = INT64_MIN;
  merged.shaped = outputs->html.file != nullptr;
  merged.candidates.judgeGiven = options.judgeGiven;
  merged.candidates.judged = options.judged;
  uint64_t batchesWritten = 0;
  int64_t baseMicros = -1;
  std::vector<std::vector<uint64_t>> pieces;
  std::string judgedByShards;
  for (const Text& path : options.files) {
    ExportHead head{};
    ShardRow row{path, {}, false, {}, {}, false, 0, INT64_MAX, INT64_MIN, 0, 0, 0, {}, nullptr, {}};
    ShardReading reading{
        &merged, outputs, &head, &row, merged.shards.size(), &merged.all, {}, 0, &batchesWritten, &baseMicros, 0,
        {},      {},      0,     0};
    ExportVisitor visitor{&reading, onBatch, onRun, onBatchEnd};
    std::string problem;
    uint64_t batchesBefore = batchesWritten;
    ReadOutcome outcome = readExportFile(path.c_str(), &head, visitor, &problem);
    if (outcome == ReadOutcome::unreadable) {
      // A file that was never there may be said with --expect; one that
      // broke off half-copied leaves nothing to go on with.
      if (options.expect < 0 || batchesWritten != batchesBefore) failMerge(outputs, "cannot read " + named(path), 2);
      complain("cannot read " + named(path));
      continue;
    }
    if (outcome == ReadOutcome::refused) failMerge(outputs, named(path) + ": " + problem, 1);
    row.label = head.label;
    row.hasHost = head.hasHost;
    row.host = head.host;
    row.machine = head.machine;
    row.interrupted = head.interrupted;
    row.startAt = head.startAt;
    row.hasSkew = head.hasSkew;
    row.skewMicros = head.skewMicros;
    checkShard(merged, head, row, outputs);
    if (judgedByShards.empty() || judgedByShards == options.judged.name) judgedByShards = head.judged;
    row.runs = reading.times.size();
    row.failed = reading.failed;
    if (options.stats) {
      std::sort(reading.times.begin(), reading.times.end());
      row.times = summarizeRunTimes(reading.times);
    }
    // A candidate's runs are the union's too: gathered once, by candidate.
    if (merged.candidates.list.empty()) pieces.push_back(std::move(reading.times));
    merged.startMicros = std::min(merged.startMicros, row.startMicros);
    merged.endMicros = std::max(merged.endMicros, row.endMicros);
    if (merged.shards.empty()) merged.first = head;
    merged.shards.push_back(row);
  }
  checkExpected(options, merged.shards.size(), outputs);
  checkOverlap(merged, outputs);
  sayOtherJudged(options, judgedByShards);
  summarizeCandidates(&merged, &pieces, outputs);
  joinTimes(&pieces, &merged.all.micros);
  std::sort(merged.all.failedMicros.begin(), merged.all.failedMicros.end());
  for (const Failure& failure : merged.all.failures) merged.all.failed += failure.count;
  return merged;
}
