// The figures of a paced batch; see ratestats.h.

#include "stats/ratestats.h"

#include <algorithm>
#include <cmath>

#include "stats/stagestats.h"
#include "stats/statistics.h"

uint64_t workersNeeded(double rate, double serviceMicros) {
  return static_cast<uint64_t>(std::ceil(rate * serviceMicros / 1e6));
}

RateSummary summarizeRate(double asked, const std::vector<PacedRun>& runs, uint64_t lateAfterMicros) {
  RateSummary summary{asked, 0, lateAfterMicros, 0, 0, 0, 0, {}, {}, false, 0, 0, false};
  std::vector<uint64_t> lateness;
  std::vector<uint64_t> response;
  std::vector<uint64_t> failed;  // the failed runs' responses
  lateness.reserve(runs.size());
  response.reserve(runs.size());
  uint64_t lastStart = 0;
  for (const PacedRun& run : runs) {
    uint64_t late = run.startMicros > run.dueMicros ? run.startMicros - run.dueMicros : 0;
    lateness.push_back(late);
    if (late > lateAfterMicros) ++summary.lateCount;
    uint64_t end = run.startMicros + run.micros;
    response.push_back(end > run.dueMicros ? end - run.dueMicros : 0);
    if (run.failed) failed.push_back(response.back());
    lastStart = std::max(lastStart, run.startMicros);
  }
  if (!runs.empty()) {
    // Runs that keep to the schedule give exactly the asked rate: n runs
    // over n intervals, the last of which begins at the last launch.
    summary.achieved = static_cast<double>(runs.size()) * 1e6 / (static_cast<double>(lastStart) + 1e6 / asked);
  }
  std::sort(lateness.begin(), lateness.end());
  summary.latenessMedianMicros = lateness.empty() ? 0 : medianOf(lateness);
  summary.latenessP99Micros = percentileOf(lateness, 99);
  summary.latenessMaxMicros = lateness.empty() ? 0 : lateness.back();
  std::sort(response.begin(), response.end());
  summary.response = summarizeRunTimes(response);
  std::sort(failed.begin(), failed.end());
  summary.succeededResponse = failed.empty() ? summary.response : summarizeRunTimes(timesWithout(response, failed));
  return summary;
}

namespace {

// The paced runs, and each worker's previous run's end as they are walked.
struct PacedWalk {
  std::vector<PacedRun> runs;
  uint64_t lateAfterMicros;
  int32_t worker;
  uint64_t previousEnd;  // of the worker's previous run; 0 before its first
  uint64_t busyLate;
  const std::vector<MetricName>* names;  // what the records' metrics name, by number
  PacedMetrics metrics;                  // over the batch's metrics, in its order
};

void addPacedRun(const RunRecord& record, void* context) {
  auto* walk = static_cast<PacedWalk*>(context);
  if (record.worker != walk->worker) {
    walk->worker = record.worker;
    walk->previousEnd = 0;
  }
  uint64_t end = record.startMicros + record.micros;
  if (record.dueMicros < 0) {
    walk->previousEnd = end;
    return;
  }
  auto due = static_cast<uint64_t>(record.dueMicros);
  if (record.startMicros > due + walk->lateAfterMicros && walk->previousEnd > due) ++walk->busyLate;
  walk->previousEnd = end;
  walk->runs.push_back(PacedRun{due, record.startMicros, record.micros, runFailed(record.result)});
  for (size_t i = 0; record.metrics != nullptr && i < record.metricCount && i < walk->names->size(); ++i) {
    if (std::isnan(record.metrics[i])) continue;
    uint32_t place = pacedMetricPlace(&walk->metrics, (*walk->names)[i]);
    walk->metrics.values.push_back(PacedMetricValue{walk->runs.size() - 1, place, record.metrics[i]});
  }
}

}  // namespace

RateSummary rateOfBatch(double asked, const BatchRuns& runs, uint64_t lateAfterMicros, const RatePlan* plan) {
  PacedWalk walk{{}, lateAfterMicros, -1, 0, 0, &runs.metricNames, {}};
  // The batch's order of its metrics, which the stages keep.
  for (const MetricSummary& metric : runs.metrics)
    pacedMetricPlace(&walk.metrics, MetricName{metric.name, metric.kind});
  for (const WorkerRuns* worker : runs.details) forEachRun(*worker, addPacedRun, &walk);
  RateSummary summary = summarizeRate(asked, walk.runs, lateAfterMicros);
  summary.busyLateCount = walk.busyLate;
  summary.busyKnown = true;
  if (plan != nullptr && !plan->stages.empty()) {
    // A plan may end at a rate of zero, long after its last due run.
    summary.achieved = static_cast<double>(walk.runs.size()) * 1e6 / static_cast<double>(plan->micros);
    summary.stages = stagesOf(*plan, walk.runs, lateAfterMicros, &walk.metrics);
  }
  return summary;
}
