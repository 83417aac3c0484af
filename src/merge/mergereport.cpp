// The merge's figures over the union of the shards' runs, its report and
// shard table, and the merged exports' ends; see merge.h.

#include <algorithm>
#include <cmath>

#include "merge/merge.h"
#include "model/shard.h"
#include "report/printing.h"
#include "report/report.h"
#include "stats/stagestats.h"

namespace {

using json = nlohmann::ordered_json;

// From the first start to the last end, so time when only some shards ran counts too. The cast
// needs the end not to precede the start; checkShard refuses a shard for which it does.
uint64_t spanMicros(const Merged& merged) { return static_cast<uint64_t>(merged.endMicros - merged.startMicros); }

// A dash tells an unknown skew from a measured one of 0.000. Microseconds become milliseconds:
// 1500 gives "1.500".
std::string skewText(const ShardRow& row) {
  return row.hasSkew ? formatted("%.3f", static_cast<double>(row.skewMicros) / 1000.0) : std::string("-");
}

}  // namespace

// Sorts a copy, by kind and then by code, so the order does not depend on which shard was read
// first and the runs' own list keeps its order.
std::vector<Failure> sortedFailures(const BatchRuns& runs) {
  std::vector<Failure> failures = runs.failures;
  std::sort(failures.begin(), failures.end(),
            [](const Failure& a, const Failure& b) { return a.kind != b.kind ? a.kind < b.kind : a.code < b.code; });
  return failures;
}

namespace {

// The shards' paced runs on the union's clock: from its first start.
RateSummary unionRate(const Merged& merged) {
  // A copy, because the times are rewritten below. Its order has to stay that of pacedRuns: the
  // paced metric values name their run by its index there.
  std::vector<PacedRun> runs = merged.pacedRuns;
  auto base = static_cast<uint64_t>(merged.startMicros);
  for (PacedRun& run : runs) {
    // The times are unsigned, so no more than the time itself is taken off and an earlier one
    // becomes 0 instead of wrapping. With a base of 1000, a run due at 1250 becomes 250 and one
    // due at 990 becomes 0.
    run.dueMicros -= std::min(run.dueMicros, base);
    run.startMicros -= std::min(run.startMicros, base);
  }
  auto shards = static_cast<double>(merged.shards.size());
  // Each shard asked for the same rate on its own, so three shards at 50 a second asked the
  // service for 150.
  RateSummary rate = summarizeRate(merged.askedRate * shards, runs);
  // Shards that each followed one plan of stages asked the service for its
  // rates times their count, stage by stage.
  auto plan = merged.first.settings.find("ratePlan");
  RatePlan read{};
  // Without a plan, or with one that cannot be read, the rate stays as summarizeRate gave it.
  if (plan != merged.first.settings.end() && plan->is_string() && readRatePlan(plan->get<std::string>(), &read)) {
    RatePlan together = scaledPlan(read, shards);
    // With a plan, the runs are divided by the plan's length, not by the span measured: 1200 runs
    // over 60000000 microseconds are 20 a second.
    rate.achieved = static_cast<double>(runs.size()) * 1e6 / static_cast<double>(together.micros);
    // Uses lateAfterMicros from the summary above, so summarizeRate has to come first.
    rate.stages = stagesOf(together, runs, rate.lateAfterMicros, &merged.pacedMetrics);
  }
  return rate;
}

// The merged head: the shards' command and settings, the earliest instant
// asked for, the largest skew.
ExportHead mergedDocument(const Merged* merged) {
  ExportHead document{};
  document.toolName = "vellomat-merge";
  document.hasHost = false;
  document.hasLabel = true;
  document.label = "merged";
  document.sweep = nullptr;
  // The mark by which checkShard refuses a merge given as a shard.
  document.merged = true;
  // startOutputs asks for the head before any shard is read, when only these fixed fields are
  // known; finishOutputs asks again with the shards.
  if (merged == nullptr) return document;
  document.commandText = merged->first.commandText;
  document.words = merged->first.words;
  document.settings = merged->first.settings;
  std::string startAt;
  for (const ShardRow& row : merged->shards) {
    // The union holds no more than its shards: one cut short cuts it short.
    if (document.interrupted.empty()) document.interrupted = row.interrupted;
    // The stamps are compared as text, which finds the earliest as long as they share one
    // fixed-width form. Shards without a stamp are passed over.
    if (!row.startAt.empty() && (startAt.empty() || row.startAt < startAt)) startAt = row.startAt;
    // The first skew is taken as it is, since a maximum with the initial 0 would hide negative
    // ones: -300 and -200 give -200. hasSkew is updated only after this line, because the line
    // asks whether a skew came before.
    if (row.hasSkew)
      document.skewMicros = document.hasSkew ? std::max(document.skewMicros, row.skewMicros) : row.skewMicros;
    document.hasSkew = document.hasSkew || row.hasSkew;
  }
  // The key is replaced only where the settings have it, and becomes null when no shard was given
  // an instant.
  if (document.settings.contains("startAt"))
    document.settings["startAt"] = startAt.empty() ? json(nullptr) : json(startAt);
  // The merge's own checks, not a shard's.
  document.settings["checks"] = jsonOfCheckExpressions(merged->checks);
  // One entry for each shard, in the order read. What a shard did not state is written as null, so
  // a missing skew is not mistaken for 0.
  json shards = json::array();
  for (const ShardRow& row : merged->shards) {
    shards.push_back({{"label", row.label},
                      {"host", row.hasHost ? json(row.host) : json(nullptr)},
                      {"file", named(row.path)},
                      {"startAt", row.startAt.empty() ? json(nullptr) : json(row.startAt)},
                      {"startSkewMicros", row.hasSkew ? json(row.skewMicros) : json(nullptr)},
                      {"start", utcStamp(row.startMicros)},
                      {"end", utcStamp(row.endMicros)},
                      {"runs", row.runs},
                      {"failed", row.failed},
                      {"totalMs", row.totalMs},
                      {"interrupted", row.interrupted.empty() ? json(nullptr) : json(row.interrupted)},
                      {"machine", row.machine}});
  }
  json summary = {{"start", utcStamp(merged->startMicros)},
                  {"end", utcStamp(merged->endMicros)},
                  {"spanMicros", spanMicros(*merged)}};
  json figures = jsonOfSummary(merged->summary);
  // The figures are copied one by one into the same object, after start, end and span; the ordered
  // JSON type keeps that order.
  for (const auto& [key, value] : figures.items()) summary[key] = value;
  // Set after the copy, so this value stands whatever the figures held under the same key; they
  // were worked out with no checks.
  summary["checks"] = merged->checks.empty() ? json(nullptr) : jsonOfChecks(merged->results);
  document.extra = {{"shards", shards}, {"merged", summary}};
  // Both keys are left out, not written as null, when the merge has no candidates.
  if (!merged->candidates.list.empty()) {
    document.extra["candidates"] = jsonOfCandidates(*merged);
    document.extra["comparison"] = jsonOfComparison(merged->candidates.comparison);
  }
  return document;
}

// Completes one output and fails the merge if any of it could not be written. An output that was
// not asked for has a null file and is passed over.
void finishSink(ExportSink* sink, const Text& path, MergeOutputs* outputs) {
  if (sink->file == nullptr) return;
  bool written = finishExport(sink);
  // The call stands left of the && so that the file is finished even when finishExport has failed.
  written = finishExportFile(sink->file) && written;
  // Cleared before failMerge, which passes all four sinks to abandonOutputs and must not hand it a
  // file that is already finished.
  sink->file = nullptr;
  if (!written) failMerge(outputs, "cannot write " + named(path), 2);
}

// The page: the merged head with its shards, the union as its first batch
// and, without candidates, its one candidate; with them, each candidate's
// runs of every shard follow, a batch and a candidate each.
Page pageOf(Merged* merged, const std::vector<std::string>& report) {
  // Whole milliseconds for totalMs: the division drops the rest, so 1999 microseconds give 1, and
  // spanMicros keeps the exact figure.
  json fields = {{"start", utcStamp(merged->startMicros)},
                 {"end", utcStamp(merged->endMicros)},
                 {"totalMs", spanMicros(*merged) / 1000},
                 {"spanMicros", spanMicros(*merged)},
                 {"summary", jsonOfSummary(merged->summary)},
                 {"checks", merged->checks.empty() ? json(nullptr) : jsonOfChecks(merged->results)}};
  Page page{"merge", headOfDocument(mergedDocument(merged)), {{"merged", fields}}, nullptr, {}, report, {}};
  // finishShape takes the gathered shape by pointer, which is why this function needs a Merged it
  // may change. The shape was gathered only if the page was asked for.
  RunShape shape = finishShape(&merged->shape, merged->all.micros);
  if (merged->candidates.list.empty()) {
    // The 0 is the place of the "merged" batch put into the page above.
    page.candidates.push_back(PageCandidate{"all shards", {0}, fields["summary"], shape});
    return page;
  }
  for (const PageCandidate& candidate : candidatePages(*merged)) {
    page.candidates.push_back(candidate);
    // The size is read before the batch is added, so it is the place that batch will take: 1 for
    // the first candidate, as "merged" holds 0.
    page.candidates.back().batches = {page.batches.size()};
    page.batches.push_back(PageBatch{candidate.name, {{"summary", candidate.summary}}});
  }
  return page;
}

// The one source of rows for both the report's table and the Markdown one, so the two show the
// same results.
std::vector<CheckRow> checkRows(const Merged& merged) {
  std::vector<CheckRow> rows;
  for (const CheckResult& result : merged.results) rows.push_back(CheckRow{"merged", result});
  return rows;
}

// A line for each shard cut short by a stop.
std::vector<std::string> interruptedLines(const Merged& merged) {
  // An empty reason means that the shard ran to its end. The text is raw here; mergeReport escapes
  // it for the terminal.
  std::vector<std::string> lines;
  for (const ShardRow& row : merged.shards) {
    if (row.interrupted.empty()) continue;
    lines.push_back("Interrupted: shard " + row.label + " (" + named(row.path) + ") was stopped by " + row.interrupted +
                    ": it holds the runs measured before the stop");
  }
  return lines;
}

std::string markdownOf(const Merged& merged) {
  const BatchFigures& figures = merged.summary;
  const RunTimes& times = figures.runTime;
  std::string text = "# " + merged.first.commandText + "\n\n";
  text += "| Shards | Runs | Failed | Span ms | Runs per second | Median ms | p90 ms | p99 ms | Max ms |\n";
  text += "|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  // The figures are held in microseconds and divided by 1000 for the columns in ms. The casts make
  // the counts match %llu on every platform.
  text += formatted("| %zu | %llu | %llu | %.3f | %.1f | %.3f | %.3f | %.3f | %.3f |\n\n", merged.shards.size(),
                    static_cast<unsigned long long>(figures.runs), static_cast<unsigned long long>(figures.failed),
                    static_cast<double>(spanMicros(merged)) / 1000.0, figures.runsPerSecond,
                    times.medianMicros / 1000.0, static_cast<double>(times.p90Micros) / 1000.0,
                    static_cast<double>(times.p99Micros) / 1000.0, static_cast<double>(times.maxMicros) / 1000.0);
  // The blank line after each keeps it a paragraph of its own and apart from the table that
  // follows.
  for (const std::string& line : interruptedLines(merged)) text += line + "\n\n";
  text += markdownOfCandidates(merged);
  text += "| Shard | Host | Runs | Failed | Skew ms | Total ms |\n|---|---|---:|---:|---:|---:|\n";
  for (const ShardRow& row : merged.shards) {
    text += formatted("| %s | %s | %llu | %llu | %s | %llu |\n", row.label.c_str(), row.host.c_str(),
                      static_cast<unsigned long long>(row.runs), static_cast<unsigned long long>(row.failed),
                      skewText(row).c_str(), static_cast<unsigned long long>(row.totalMs));
  }
  // The union's stages, as Vellomat's Markdown has a batch's.
  return text + markdownOfStages({NamedRate{"merged", &merged.summary.rate}});
}

}  // namespace

// Has to run before readShards, whose callbacks write batches and runs as they arrive. The CSV
// gets only its scratch file here: its header needs the metric columns of all shards.
void startOutputs(MergeOutputs* outputs) {
  if (outputs->json.file != nullptr) writeJsonStart(&outputs->json, mergedDocument(nullptr));
  if (outputs->csv.file != nullptr && !openCsvRows(&outputs->csvRows)) {
    failMerge(outputs, "cannot make a scratch file for the CSV's rows in the temporary folder", 2);
  }
}

// The run must already be the last in pacedRuns, since each value is filed under that index; onRun
// adds it just before the call.
void keepPacedMetrics(Merged* merged, const RunRecord& run) {
  if (run.metricNames == nullptr) return;
  // Bounded by the shorter of names and values, so neither is read past its end.
  for (size_t i = 0; i < run.metricCount && i < run.metricNames->size(); ++i) {
    // NaN stands for a metric this run has no value for, so nothing is stored.
    if (std::isnan(run.metrics[i])) continue;
    uint32_t place = pacedMetricPlace(&merged->pacedMetrics, (*run.metricNames)[i]);
    merged->pacedMetrics.values.push_back(PacedMetricValue{merged->pacedRuns.size() - 1, place, run.metrics[i]});
  }
}

// Adds a run's values to a list of metrics, the union's or a candidate's, and returns an empty
// string or the reason it cannot.
std::string addRunMetrics(std::vector<MergedMetric>* metrics, const RunRecord& run) {
  if (run.metricNames == nullptr) return {};
  for (size_t i = 0; i < run.metricCount && i < run.metricNames->size(); ++i) {
    if (std::isnan(run.metrics[i])) continue;
    const MetricName& name = (*run.metricNames)[i];
    size_t place = 0;
    while (place < metrics->size() && (*metrics)[place].name.name != name.name) ++place;
    // Matched by name, not by position, since shards may list their metrics in different orders. A
    // name not met before is added with the kind this run gives it.
    if (place == metrics->size()) metrics->push_back(MergedMetric{name, {}, {}});
    MergedMetric& metric = (*metrics)[place];
    // Only a metric met before can differ here. Times and plain numbers under one name cannot be
    // summarized together, so the text goes back through onRun as a fault.
    if (metric.name.kind != name.kind) {
      return "metrics." + name.name + ": a " + (name.kind == MetricKind::time ? "time" : "plain number") + " here, a " +
             (name.kind == MetricKind::time ? "plain number" : "time") + " in a shard read before";
    }
    // The two vectors grow together: failed[i] tells about the run that gave values[i], until
    // summarizeMetricValues sorts the values.
    metric.values.push_back(run.metrics[i]);
    metric.failed.push_back(runFailed(run.result));
  }
  return {};
}

std::string mergeRunMetrics(Merged* merged, const RunRecord& run) {
  std::string fault = addRunMetrics(&merged->metrics, run);
  MergedCandidates* candidates = &merged->candidates;
  // A current place past the end of the list means that no candidate is being read. onRun calls
  // gatherCandidateRun first, and a fault in the union's metrics skips this step.
  if (fault.empty() && candidates->current < candidates->list.size()) {
    fault = addRunMetrics(&candidates->list[candidates->current].metrics, run);
  }
  return fault;
}

void summarizeMetricValues(std::vector<MergedMetric>* metrics, BatchRuns* runs) {
  for (MergedMetric& metric : *metrics) {
    std::vector<double> succeeded;
    // The successful values are picked out before the sort breaks the pairing with failed. For 5,
    // 1, 3 with the second run failed they are 5 and 3; after sorting to 1, 3, 5 the same flags
    // would drop 3.
    for (size_t i = 0; i < metric.values.size(); ++i) {
      if (!metric.failed[i]) succeeded.push_back(metric.values[i]);
    }
    std::sort(metric.values.begin(), metric.values.end());
    std::sort(succeeded.begin(), succeeded.end());
    runs->metrics.push_back(
        MetricSummary{metric.name.name, metric.name.kind, summarizeMetric(metric.values), summarizeMetric(succeeded)});
  }
  // Swapping with an empty vector gives the memory back, which clear() need not do. The values are
  // gone afterwards, so a list can be summarized only once.
  std::vector<MergedMetric>().swap(*metrics);
}

void summarizeMerge(Merged* merged) {
  // Comes first, because figuresOf reads the metric summaries that this puts into merged->all.
  summarizeMetricValues(&merged->metrics, &merged->all);
  RateSummary rate = merged->paced ? unionRate(*merged) : RateSummary{};
  // A null rate marks a merge without pacing. The checks are left empty, as checkMerge judges them
  // later against the finished summary.
  merged->summary =
      figuresOf(merged->all, spanMicros(*merged), merged->paced ? &rate : nullptr, nullptr, std::vector<Check>{});
  // The merge lists the failures by kind and code, as the report does.
  merged->summary.failures = sortedFailures(merged->all);
  // unionRate was the last to need the paced runs. The metric values refer to them by index, so
  // both go together.
  std::vector<PacedRun>().swap(merged->pacedRuns);
  merged->pacedMetrics = PacedMetrics{};
}

// Needs summarizeMerge to have run. Returns false when at least one check fails, and true when
// none was asked for.
bool checkMerge(const MergeOptions& options, Merged* merged, MergeOutputs* outputs) {
  if (options.checks.empty()) return true;
  // All checks are looked at before the first is judged, so a rate check on shards without a rate
  // ends the merge with no results stored.
  for (const Check& check : options.checks) {
    if (checkNeedsRate(check) && !merged->paced) {
      failMerge(outputs,
                "--check " + check.expression + ": " + check.figure +
                    " is measured only at a --rate, and the shards ran without one",
                1);
    }
  }
  merged->checks = options.checks;
  bool passed = true;
  for (const Check& check : merged->checks) {
    merged->results.push_back(evaluateCheck(check, merged->summary));
    // The loop goes on after a failure, because the table shows a row for each check.
    passed = passed && merged->results.back().pass;
  }
  return passed;
}

std::vector<std::string> mergeCheckTable(const Merged& merged) {
  if (merged.checks.empty()) return {};
  return checkTable(checkRows(merged));
}

// Builds the report as separate lines and prints nothing itself; finishOutputs takes such lines
// for the page.
std::vector<std::string> mergeReport(const Merged& merged, bool stats) {
  std::vector<std::string> lines = {formatted("Shards: %zu, first start %s, last end %s, span %.3f ms",
                                              merged.shards.size(), utcStamp(merged.startMicros).c_str(),
                                              utcStamp(merged.endMicros).c_str(),
                                              static_cast<double>(spanMicros(merged)) / 1000.0)};
  for (const std::string& line : interruptedLines(merged)) lines.push_back(printable(line));
  // Candidates' runs taken together would mix different commands: each
  // candidate's stand apart, its metrics too.
  bool candidates = !merged.candidates.list.empty();
  std::vector<std::string> own = candidates ? candidateReport(merged) : runReport(merged.summary);
  lines.insert(lines.end(), own.begin(), own.end());
  // Candidates share the shards' pacing, so the rate is shown for all runs together even when
  // their other figures stand apart.
  if (merged.paced) {
    if (candidates) lines.push_back("All candidates' runs together, at the shards' rate:");
    for (const std::string& line : rateReport(merged.summary)) lines.push_back(line);
  }
  if (!candidates) {
    for (const std::string& line : metricReport(merged.summary)) lines.push_back(line);
  }
  std::string header =
      formatted("%-24s %-20s %10s %8s %10s %10s", "Shard", "Host", "Runs", "Failed", "Skew ms", "Total ms");
  // The same condition adds the two cells to each row below, and the widths there must match
  // these. readShards fills row.times only with --stats, so without it there is nothing to show.
  if (stats) header += formatted(" %12s %12s", "Median ms", "p99 ms");
  lines.push_back(header);
  for (const ShardRow& row : merged.shards) {
    // Labels and hosts come from other machines: escaped, and padded by
    // the columns they take, not their bytes.
    std::string line = padRight(printable(row.label), 24) + " " +
                       padRight(row.hasHost ? printable(row.host) : std::string("-"), 20) +
                       formatted(" %10llu %8llu %10s %10llu", static_cast<unsigned long long>(row.runs),
                                 static_cast<unsigned long long>(row.failed), skewText(row).c_str(),
                                 static_cast<unsigned long long>(row.totalMs));
    if (stats) {
      line += formatted(" %12.3f %12.3f", row.times.medianMicros / 1000.0,
                        static_cast<double>(row.times.p99Micros) / 1000.0);
    }
    lines.push_back(line);
  }
  for (const std::string& line : comparisonLines(merged.candidates.comparison)) lines.push_back(printable(line));
  // Each candidate's full figures after the verdicts on them.
  if (stats) {
    for (const std::string& line : candidateStatsReport(merged.candidates.summaries, false)) lines.push_back(line);
  }
  return lines;
}

// Writes the rest of each output first and finishes the files only after that, so a failure while
// writing finds them all unfinished and failMerge can abandon them.
void finishOutputs(Merged* mergedRuns, MergeOutputs* outputs, const std::vector<std::string>& report) {
  const Merged& merged = *mergedRuns;
  if (outputs->json.file != nullptr) writeJsonEnd(&outputs->json, mergedDocument(&merged), !merged.shards.empty());
  if (outputs->html.file != nullptr) putExport(&outputs->html, htmlOfPage(pageOf(mergedRuns, report)));
  if (outputs->csv.file != nullptr) {
    // The rows come back from the scratch file here, once the full set of metric columns is known.
    // The flag tested next covers that file; finishSink reports on the CSV itself.
    writeCsvRows(&outputs->csvRows, &outputs->csv);
    if (!outputs->csvRows.ok) failMerge(outputs, "cannot write " + named(outputs->csvPath), 2);
  }
  if (outputs->markdown.file != nullptr) putExport(&outputs->markdown, markdownOf(merged));
  // The leading line feed parts the checks from the shard or stage table before them.
  if (outputs->markdown.file != nullptr && !merged.checks.empty()) {
    putExport(&outputs->markdown, "\n" + markdownOfChecks(checkRows(merged)));
  }
  // Finished one after another, so when a later one fails, those before it already have a null
  // file and are complete.
  finishSink(&outputs->json, outputs->jsonPath, outputs);
  finishSink(&outputs->csv, outputs->csvPath, outputs);
  finishSink(&outputs->markdown, outputs->markdownPath, outputs);
  finishSink(&outputs->html, outputs->htmlPath, outputs);
}
