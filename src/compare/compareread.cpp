// Reading the exports to compare: each read once, front to back, through
// the export reader; of each batch only its runs' times are kept (and, at
// a rate, their response times), sorted once the export is read.

#include <algorithm>
#include <cmath>

#include "compare/compare.h"
#include "compare/comparecapacity.h"
#include "model/rate.h"

namespace {

// Builds a CompareInput from each export while readExportFile walks it. Reading is the state the
// callbacks share: onBatch finds or makes the batch and leaves it in reading->batch, and onRun
// adds each run there, so a batch has to be announced before its runs. finishBatch sorts only
// after the whole file is read, because a later shard may still add runs to an earlier batch.
// readInputs then checks the inputs against each other and refuses those that cannot be compared.
struct Reading {
  CompareInput* input;
  CompareBatch* batch;  // the one whose runs are being read
  int64_t batchStartMicros;
};

CompareBatch* batchFor(CompareInput* input, const ExportBatch& read) {
  // A merged export holds each shard's batches: the same batch of every
  // shard is one load, taken together. The candidates of one round are
  // different commands, never one load.
  std::string candidate = read.parameters.is_object() ? candidateNameOf(read.parameters) : std::string();
  for (CompareBatch& batch : input->batches) {
    if (batch.parallel == read.parallel && batch.repeat == read.repeat && batch.candidate == candidate) return &batch;
  }
  // parts starts at 0 and the times at this shard's own, so onBatch's sum, minimum and maximum
  // need no special case for the first shard.
  input->batches.push_back(CompareBatch{
      read.parallel, read.repeat, read.runsPerWorker, 0, {}, {}, {}, 0, 0, 0, read.startMicros, read.endMicros, {}});
  input->batches.back().candidate = candidate;
  // Points into the vector, so the next push_back may leave it dangling; onBatch therefore asks
  // for a new pointer at each batch.
  return &input->batches.back();
}

std::string onBatch(void* context, const ExportBatch& read) {
  auto* reading = static_cast<Reading*>(context);
  CompareBatch* batch = batchFor(reading->input, read);
  batch->parts += 1;
  // Each shard overwrites the last one's figure. That is right for a single part; finishBatch
  // works it out anew for several.
  batch->runsPerSecond = read.summary.runsPerSecond;
  batch->startMicros = std::min(batch->startMicros, read.startMicros);
  batch->endMicros = std::max(batch->endMicros, read.endMicros);
  if (read.noise.is_object() && read.noise.contains("fired")) {
    for (const auto& flag : read.noise["fired"]) {
      if (!flag.is_string()) continue;
      std::string name = flag.get<std::string>();
      if (std::find(batch->noise.begin(), batch->noise.end(), name) == batch->noise.end()) batch->noise.push_back(name);
    }
  }
  reading->batch = batch;
  return {};
}

void addMetrics(CompareBatch* batch, const RunRecord& run) {
  if (run.metricNames == nullptr) return;
  for (size_t i = 0; i < run.metricCount && i < run.metricNames->size(); ++i) {
    double value = run.metrics[i];
    // NaN compares false with everything, so it would slip past the test for negative values and
    // reach llround.
    if (std::isnan(value)) continue;
    const MetricName& name = (*run.metricNames)[i];
    size_t place = 0;
    while (place < batch->metrics.size() && batch->metrics[place].name != name.name) ++place;
    if (place == batch->metrics.size())
      batch->metrics.push_back(CompareMetric{name.name, name.kind, {}, {}, false, {}});
    // Taken only after the push_back above, which may move the metrics.
    CompareMetric& metric = batch->metrics[place];
    // A metric whose kind changes between runs is marked like one with negative values, as its
    // values no longer share a meaning. Values gathered before stay in the list, but the mark
    // keeps the metric out of the comparison.
    if (value < 0 || metric.kind != name.kind) {
      metric.negative = true;
      continue;
    }
    // 2.5 is kept as 2500 and 0.0004 as 0. The cap lies just below 2^63, about 9.22e18, beyond
    // which llround has no defined result.
    metric.values.push_back(static_cast<uint64_t>(std::llround(std::min(value * 1000, 9.2e18))));
    if (runFailed(run.result)) metric.failedValues.push_back(metric.values.back());
  }
}

std::string onRun(void* context, const RunRecord& run) {
  auto* reading = static_cast<Reading*>(context);
  CompareBatch* batch = reading->batch;
  batch->micros.push_back(run.micros);
  addMetrics(batch, run);
  if (!runFailed(run.result))
    batch->succeededCpu.push_back(run.result.userMicroseconds + run.result.systemMicroseconds);
  if (runFailed(run.result)) {
    ++batch->failed;
    batch->failedMicros.push_back(run.micros);
  }
  // A negative due time means the run had none, and it must be ruled out before the cast to
  // unsigned.
  if (run.dueMicros >= 0) {
    auto due = static_cast<uint64_t>(run.dueMicros);
    // Due at 100, started at 130 and lasting 50, a run ends at 180 and its response is 80. The
    // minimum keeps a due time after the end from wrapping the unsigned difference: the response
    // is then 0.
    batch->response.push_back(run.startMicros + run.micros - std::min(due, run.startMicros + run.micros));
    if (run.startMicros > due + kLateMicros) ++batch->late;
  }
  return {};
}

std::string onBatchEnd(void*, const ExportBatch&) { return {}; }

// A batch of several shards: its runs over the span from the first start
// to the last end, as the merge counts them.
void finishBatch(CompareBatch* batch) {
  std::sort(batch->micros.begin(), batch->micros.end());
  std::sort(batch->response.begin(), batch->response.end());
  std::sort(batch->failedMicros.begin(), batch->failedMicros.end());
  std::sort(batch->succeededCpu.begin(), batch->succeededCpu.end());
  for (CompareMetric& metric : batch->metrics) {
    std::sort(metric.values.begin(), metric.values.end());
    std::sort(metric.failedValues.begin(), metric.failedValues.end());
    static const char* const kFigures[kFigureCount] = {"median", "p90", "p99", "mean"};
    for (int f = 0; f < kFigureCount; ++f) metric.rowNames[f] = "metric " + metric.name + " " + kFigures[f];
  }
  // Two shards of 100 runs each, from 0 to 4 s and from 1 to 5 s, give 200 / 5 = 40 runs/s.
  // Without a positive span the division is skipped.
  if (batch->parts > 1 && batch->endMicros > batch->startMicros) {
    batch->runsPerSecond =
        static_cast<double>(batch->micros.size()) * 1e6 / static_cast<double>(batch->endMicros - batch->startMicros);
  }
}

}  // namespace

std::vector<CompareInput> readInputs(const CompareOptions& options, CompareOutputs* outputs) {
  std::vector<CompareInput> inputs;
  inputs.reserve(options.files.size());
  for (const Text& path : options.files) {
    inputs.push_back(CompareInput{path, textToUtf8(path.data(), path.size()), {}, 0, {}});
    CompareInput* input = &inputs.back();
    Reading reading{input, nullptr, 0};
    std::string problem;
    ReadOutcome outcome =
        readExportFile(path.c_str(), &input->head, ExportVisitor{&reading, onBatch, onRun, onBatchEnd}, &problem);
    if (outcome == ReadOutcome::unreadable) failCompare(outputs, "cannot read " + input->name, 2);
    if (outcome == ReadOutcome::refused) failCompare(outputs, input->name + ": " + problem, 1);
    if (input->batches.empty()) failCompare(outputs, input->name + ": no batches", 1);
    auto rate = input->head.settings.find("rate");
    if (rate != input->head.settings.end() && rate->is_number()) input->rate = rate->get<double>();
    for (CompareBatch& batch : input->batches) {
      finishBatch(&batch);
      batch.judgedRow = judgedRowName(options.judged);
    }
  }
  std::string unlike = unlikeSearches(inputs, options);
  if (!unlike.empty()) failCompare(outputs, unlike, 1);
  // Looking at inputs[0] alone is enough because unlikeSearches has just refused a mixture.
  // Searches skip the check, as they are compared by their capacity and not by candidate.
  for (size_t i = 1; i < inputs.size() && !isSearch(inputs[0]); ++i) {
    std::string why = unlikeCandidates(inputs[0], inputs[i]);
    if (!why.empty()) failCompare(outputs, why, 1);
  }
  return inputs;
}

std::vector<std::string> candidatesIn(const CompareInput& input) {
  std::vector<std::string> names;
  for (const CompareBatch& batch : input.batches) {
    if (!batch.candidate.empty() && std::find(names.begin(), names.end(), batch.candidate) == names.end()) {
      names.push_back(batch.candidate);
    }
  }
  // The rounds' order is drawn at random: by name, the same whatever it was.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

std::string unlikeCandidates(const CompareInput& base, const CompareInput& next) {
  std::vector<std::string> ours = candidatesIn(base);
  std::vector<std::string> theirs = candidatesIn(next);
  if (ours.empty() && theirs.empty()) return {};
  if (ours.empty() || theirs.empty()) {
    // Exactly one side is empty at this point, so the other is the one whose names are listed.
    const CompareInput& with = ours.empty() ? next : base;
    const CompareInput& without = ours.empty() ? base : next;
    return with.name + " measured candidates (" + listed(ours.empty() ? theirs : ours) + "), " + without.name +
           " none: a candidate is compared only with the candidate of its name; measure both with the same "
           "--parameter-list";
  }
  // One shared name is enough: {a, b} against {b, c} passes on b.
  for (const std::string& name : ours) {
    if (std::find(theirs.begin(), theirs.end(), name) != theirs.end()) return {};
  }
  return "no candidate in common: " + base.name + " measured " + listed(ours) + ", " + next.name + " measured " +
         listed(theirs) + "; a candidate is compared only with the candidate of its name";
}
