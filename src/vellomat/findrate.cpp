// The search for the highest rate the command holds; see findrate.h.

#include "vellomat/findrate.h"

#include "stats/ratesearch.h"
#include "vellomat/lines.h"
#include "vellomat/workers.h"

// The level starts as holding, and every broken condition adds its reason, so one level can end
// with "achieved, dropped" rather than just the first cause.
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
  // The bar is a share of the asked rate, so it rises with the level instead of being a fixed
  // shortfall.
  if (figures.rate.achieved < kAchievedShare * rate) broke("achieved");
  if (figures.rate.dropped > 0) broke("dropped");
  if (batch.abort.aborted) broke("aborted");
  return level;
}

std::string levelLine(const RateLevel& level, size_t number, const std::string& candidate) {
  std::string line = levelTitle(level, number, candidate) + formatted(": %s (achieved %.3f/s, %llu dropped)",
                                                                      level.holds ? "holds" : "breaks", level.achieved,
                                                                      static_cast<unsigned long long>(level.dropped));
  return level.holds ? line : line + ": " + level.broken;
}

std::vector<std::string> capacityLines(const std::vector<RateSearch>& searches, const std::vector<std::string>& names) {
  std::vector<std::string> lines;
  for (size_t c = 0; c < searches.size(); ++c) lines.push_back(capacityLine(searches[c], names[c]));
  // Starts at 1 because the first candidate is the reference: three candidates give three capacity
  // lines and two comparisons, a single one gives no comparison. names must be in the order of
  // searches.
  for (size_t c = 1; c < searches.size(); ++c) {
    lines.push_back(capacityComparisonLine(compareCapacities(searches[0], searches[c]), names[0], names[c]));
  }
  return lines;
}

namespace {

// Measures the search's next level as the session's next batch; false
// when a stop cut it short. A hook that failed ends its candidate's search
// alone.
bool measureLevel(Session* session, RateSearch* search, int32_t parallelCount, CandidateRun* candidate, size_t which,
                  const Measures& measures, RunLog* log, const MachineLoad& load) {
  // The rate and the confirming flag are taken before the batch, since recordLevel below adds this
  // level to the search they are read from.
  double rate = nextSearchRate(*search);
  bool confirming = nextConfirms(*search);
  // A copy, so that only this level runs at the new rate and the caller's measures stay unchanged.
  Measures level = measures;
  level.rate = rate;
  // The batch's position once it is pushed below; the level keeps it to refer back to its batch.
  size_t index = session->batches.size();
  size_t number = search->levels.size() + 1;
  session->planned = index + 1;
  std::string name = candidate->name.empty() ? "" : " of " + candidate->name;
  std::string title = formatted("level %zu%s, %.6g/s", number, name.c_str(), rate);
  HookFailure failure{};
  session->batches.push_back(runBatch(parallelCount, 1, 0, title, candidate->cmdLine.c_str(), candidate->command, level,
                                      log, &candidate->hooks, &failure));
  // Taken only after the push_back, which may move the vector's elements and would invalidate an
  // earlier reference.
  BatchResult& batch = session->batches.back();
  batch.candidate = which;
  batch.figures = figuresOf(batch.runs, batch.wallMicros, &batch.rate, &load, measures.checks);
  // A stop cuts the level short: it says nothing of the rate.
  session->lastCut = stopRequested() != 0;
  // The cut batch stays in the session, but no level is recorded for it.
  if (session->lastCut) return false;
  if (measures.stats) printReport(session, runReport(batch.figures));
  if (measures.stats) printReport(session, rateReport(batch.figures));
  printReport(session, abortReport(batch.abort));
  // Must come before the level's line is printed, which reads it back from search->levels.
  recordLevel(search, levelOf(batch, rate, index, confirming));
  printReport(session, {levelLine(search->levels.back(), number, candidate->name)});
  if (failure.failed) {
    printReport(session, {hookFailureLine(failure, candidate->name)});
    // Returning true after this lets the other candidates go on; searchCapacities skips this one
    // from now on.
    candidate->stopped = true;
  }
  return true;
}

}  // namespace

void searchCapacities(Session* session, int32_t parallelCount, std::vector<CandidateRun>* candidates,
                      const Measures& measures, RunLog* log, const MachineLoad& load) {
  size_t kinds = candidates->size();
  // Sized once, before the loop: the reference to a search taken there stays valid while batches
  // are added.
  session->capacities.assign(kinds, startSearch(measures.rate));
  session->searched = true;
  bool going = true;
  for (size_t turn = 0; going; ++turn) {
    going = false;
    for (size_t k = 0; k < kinds; ++k) {
      // Rotates the order by one each turn: with three candidates, turn 0 measures 0, 1, 2 and
      // turn 1 measures 1, 2, 0.
      size_t which = (turn + k) % kinds;
      RateSearch& search = session->capacities[which];
      CandidateRun& candidate = (*candidates)[which];
      // A next rate of 0 means that the search is done. A turn in which every candidate is skipped
      // leaves going false, which ends the outer loop.
      if (candidate.stopped || nextSearchRate(search) == 0) continue;
      // If a level was already measured in this turn, going is still true here; the next turn
      // resets it and ends without measuring.
      if (stopRequested() != 0 || standardOutputGone()) break;
      going = measureLevel(session, &search, parallelCount, &candidate, which, measures, log, load);
      if (!going) break;
    }
  }
  // Reached after a stop as well, so the capacities found so far are still reported.
  printReport(session, capacityLines(session->capacities, candidateNames(*candidates)));
}
