// The figures of each stage of a plan of rates; see stagestats.h.

#include "stats/stagestats.h"

#include <algorithm>

#include "stats/metricstats.h"
#include "stats/statistics.h"

namespace {

RunTimes sortedTimes(std::vector<uint64_t>* times) {
  std::sort(times->begin(), times->end());
  return summarizeRunTimes(*times);
}

// Each metric's values of the runs due within [from, to), the successful
// runs' apart from the failed ones'.
std::vector<MetricSummary> stageMetrics(const PacedMetrics& metrics, const std::vector<PacedRun>& runs, uint64_t from,
                                        uint64_t to) {
  std::vector<MetricValues> values;
  for (const MetricName& name : metrics.names) values.push_back(MetricValues{name.name, name.kind, {}, {}});
  for (const PacedMetricValue& value : metrics.values) {
    const PacedRun& run = runs[value.run];
    if (run.dueMicros < from || run.dueMicros >= to) continue;
    MetricValues& into = values[value.metric];
    (run.failed ? into.failed : into.succeeded).push_back(value.value);
  }
  std::vector<MetricSummary> summaries;
  for (MetricValues& one : values) {
    std::sort(one.succeeded.begin(), one.succeeded.end());
    std::sort(one.failed.begin(), one.failed.end());
    MetricFigures succeeded = summarizeMetric(one.succeeded);
    MetricFigures all = one.failed.empty() ? succeeded : summarizeMetric(one.succeeded, one.failed);
    if (all.runs > 0) summaries.push_back(MetricSummary{one.name, one.kind, all, succeeded});
  }
  return summaries;
}

StageSummary stageOf(const RatePlan& plan, size_t index, const std::vector<PacedRun>& runs, uint64_t lateAfterMicros) {
  const RateStage& stage = plan.stages[index];
  uint64_t from = stage.startMicros;
  uint64_t to = stage.startMicros + stage.micros;
  StageSummary summary{static_cast<int32_t>(index + 1),
                       stage.fromRate,
                       stage.toRate,
                       static_cast<double>(from) / 1e6,
                       stage.seconds,
                       planRunsDueBefore(plan, to) - planRunsDueBefore(plan, from),
                       0,
                       0,
                       0,
                       0,
                       {},
                       {}};
  std::vector<uint64_t> response;
  std::vector<uint64_t> service;
  std::vector<uint64_t> okResponse;
  std::vector<uint64_t> okService;
  uint64_t launches = 0;
  for (const PacedRun& run : runs) {
    if (run.startMicros >= from && run.startMicros < to) ++launches;
    if (run.dueMicros < from || run.dueMicros >= to) continue;
    ++summary.runs;
    if (run.startMicros > run.dueMicros + lateAfterMicros) ++summary.lateCount;
    uint64_t end = run.startMicros + run.micros;
    response.push_back(end > run.dueMicros ? end - run.dueMicros : 0);
    service.push_back(run.micros);
    if (run.failed) {
      ++summary.failed;
    } else {
      okResponse.push_back(response.back());
      okService.push_back(run.micros);
    }
  }
  summary.achieved = static_cast<double>(launches) / stage.seconds;
  summary.dropped = summary.due > summary.runs ? summary.due - summary.runs : 0;
  summary.response = sortedTimes(&response);
  summary.service = sortedTimes(&service);
  summary.succeededResponse = summary.failed == 0 ? summary.response : sortedTimes(&okResponse);
  summary.succeededService = summary.failed == 0 ? summary.service : sortedTimes(&okService);
  return summary;
}

}  // namespace

std::vector<StageSummary> stagesOf(const RatePlan& plan, const std::vector<PacedRun>& runs, uint64_t lateAfterMicros,
                                   const PacedMetrics* metrics) {
  std::vector<StageSummary> stages;
  for (size_t i = 0; i < plan.stages.size(); ++i) {
    if (plan.stages[i].micros == 0) continue;
    stages.push_back(stageOf(plan, i, runs, lateAfterMicros));
    if (metrics == nullptr) continue;
    uint64_t from = plan.stages[i].startMicros;
    stages.back().metrics = stageMetrics(*metrics, runs, from, from + plan.stages[i].micros);
  }
  return stages;
}

uint32_t pacedMetricPlace(PacedMetrics* metrics, const MetricName& name) {
  size_t place = 0;
  while (place < metrics->names.size() && metrics->names[place].name != name.name) ++place;
  if (place == metrics->names.size()) metrics->names.push_back(name);
  return static_cast<uint32_t>(place);
}

RatePlan scaledPlan(const RatePlan& plan, double factor) {
  RatePlan scaled = plan;
  for (RateStage& stage : scaled.stages) {
    stage.fromRate *= factor;
    stage.toRate *= factor;
    stage.runsBefore *= factor;
  }
  scaled.runs *= factor;
  return scaled;
}

BatchFigures figuresOfStage(const StageSummary& stage, const RateSummary& rate) {
  BatchFigures figures{};
  figures.runs = stage.runs;
  figures.failed = stage.failed;
  figures.runsPerSecond = stage.achieved;
  figures.runTime = stage.service;
  figures.succeeded = stage.succeededService;
  figures.paced = true;
  figures.rate.asked = stage.toRate;
  figures.rate.achieved = stage.achieved;
  figures.rate.lateAfterMicros = rate.lateAfterMicros;
  figures.rate.lateCount = stage.lateCount;
  figures.rate.response = stage.response;
  figures.rate.succeededResponse = stage.succeededResponse;
  figures.rate.bounded = rate.bounded;
  figures.rate.dropped = stage.dropped;
  figures.metrics = stage.metrics;
  return figures;
}
