// The search for the highest rate the command holds; see findrate.h.

#include "vellomat/findrate.h"

#include "stats/ratesearch.h"
#include "vellomat/lines.h"
#include "vellomat/workers.h"

RateLevel levelOf(const BatchResult& batch, double rate, size_t index, bool confirming) {
  const BatchFigures& figures = batch.figures;
  RateLevel level{rate, figures.rate.achieved, figures.rate.dropped, true, confirming, {}, index};
  auto broke = [&level](const std::string& why) {
    level.holds = false;
    level.broken += (level.broken.empty() ? "" : ", ") + why;
  };
  for (const CheckResult& result : figures.checks) {
    if (!result.pass) broke(result.check->expression);
  }
  if (figures.rate.achieved < kAchievedShare * rate) broke("achieved");
  if (figures.rate.dropped > 0) broke("dropped");
  if (batch.abort.aborted) broke("aborted");
  return level;
}

std::string levelLine(const RateLevel& level, size_t number) {
  std::string line = formatted("Level %zu%s: %.6g/s: %s (achieved %.3f/s, %llu dropped)", number,
                               level.confirming ? ", confirming" : "", level.rate, level.holds ? "holds" : "breaks",
                               level.achieved, static_cast<unsigned long long>(level.dropped));
  return level.holds ? line : line + ": " + level.broken;
}

void searchCapacity(Session* session, int32_t parallelCount, CandidateRun* candidate, const Measures& measures,
                    RunLog* log, const MachineLoad& load) {
  session->capacity = startSearch(measures.rate);
  session->searched = true;
  RateSearch& search = session->capacity;
  for (double rate = nextSearchRate(search); rate > 0; rate = nextSearchRate(search)) {
    if (stopRequested() != 0 || standardOutputGone()) break;
    bool confirming = nextConfirms(search);
    Measures level = measures;
    level.rate = rate;
    size_t index = session->batches.size();
    session->planned = index + 1;
    std::string title = formatted("level %zu, %.6g/s", index + 1, rate);
    HookFailure failure{};
    session->batches.push_back(runBatch(parallelCount, 1, 0, title, candidate->cmdLine.c_str(), candidate->command,
                                        level, log, &candidate->hooks, &failure));
    BatchResult& batch = session->batches.back();
    batch.figures = figuresOf(batch.runs, batch.wallMicros, &batch.rate, &load, measures.checks);
    // A stop cuts the level short: it says nothing of the rate.
    session->lastCut = stopRequested() != 0;
    if (session->lastCut) break;
    if (measures.stats) printReport(session, runReport(batch.figures));
    if (measures.stats) printReport(session, rateReport(batch.figures));
    printReport(session, abortReport(batch.abort));
    recordLevel(&search, levelOf(batch, rate, index, confirming));
    printReport(session, {levelLine(search.levels.back(), index + 1)});
    if (failure.failed) {
      printReport(session, {hookFailureLine(failure, candidate->name)});
      candidate->stopped = true;
      break;
    }
  }
  printReport(session, {"Capacity: " + searchAnswer(search)});
}
