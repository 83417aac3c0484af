// The figures of each stage of a plan of rates; see stagestats.h.

#include "stats/stagestats.h"

#include <algorithm>

#include "stats/statistics.h"

namespace {

RunTimes sortedTimes(std::vector<uint64_t>* times) {
  std::sort(times->begin(), times->end());
  return summarizeRunTimes(*times);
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

std::vector<StageSummary> stagesOf(const RatePlan& plan, const std::vector<PacedRun>& runs, uint64_t lateAfterMicros) {
  std::vector<StageSummary> stages;
  for (size_t i = 0; i < plan.stages.size(); ++i) {
    if (plan.stages[i].micros > 0) stages.push_back(stageOf(plan, i, runs, lateAfterMicros));
  }
  return stages;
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
  return figures;
}
