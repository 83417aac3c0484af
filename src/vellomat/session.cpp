// The session's candidates and rounds; see session.h.

#include "vellomat/session.h"

#include <algorithm>
#include <memory>

#include "report/verdict.h"
#include "stats/heldback.h"
#include "stats/looks.h"
#include "stats/sweep.h"
#include "vellomat/findrate.h"
#include "vellomat/lines.h"
#include "vellomat/runs.h"
#include "vellomat/workers.h"

std::vector<CandidateRun> prepareCandidates(const std::vector<Text>& words, const Measures& measures) {
  std::vector<CandidateRun> runs;
  for (const Candidate& candidate : candidatesOf(measures.parameters)) {
    std::vector<Text> own;
    Text text;
    for (const Text& word : words) {
      own.push_back(substituteParameters(word, candidate));
      text += own.back() + VT(' ');
    }
    Command* command =
        runs.empty() ? prepareOrFail(own, text, measures) : prepareCommandLike(runs.front().command, own, text);
    if (command == nullptr) failLaunch(nullptr, nullptr);
    CandidateRun run{candidate, candidateName(candidate), text, command, {}, false, false};
    if (!prepareHooks(measures.hooks, candidate, command, &run.hooks)) failLaunch(nullptr, nullptr);
    runs.push_back(run);
  }
  return runs;
}

void releaseCandidates(std::vector<CandidateRun>* runs) {
  for (CandidateRun& run : *runs) {
    releaseHooks(&run.hooks);
    releaseCommand(run.command);
  }
}

bool runCandidateHook(CandidateRun* run, Command* const HookCommands::*which, const char* option) {
  HookFailure failure{};
  WorkerLaunches* launches = createWorkerLaunches();
  bool succeeded = runHook(run->hooks.*which, launches, option, 0, 0, &failure);
  releaseWorkerLaunches(launches);
  if (succeeded) return true;
  if (!failure.failed) return false;  // a stop came first
  printLines({hookFailureLine(failure, run->name)});
  // One that a stop ended leaves the candidate as the stop left the rest.
  if (failure.stoppedBy == 0) run->stopped = true;
  return false;
}

void noteUnusedParameters(const std::vector<Text>& words, const Measures& measures) {
  const Hooks& hooks = measures.hooks;
  for (const ParameterList& list : measures.parameters) {
    Text name = VT("{") + list.name + VT("}");
    bool used = false;
    for (const Text& word : words) used = used || word.find(name) != Text::npos;
    for (const Text* hook :
         {&hooks.setup, &hooks.prepare, &hooks.conclude, &hooks.cleanup, &hooks.workerSetup, &hooks.workerCleanup}) {
      used = used || hook->find(name) != Text::npos;
    }
    if (!used) printLine(VT("Note: ") + name + VT(" appears nowhere in the command or its hooks"));
  }
}

std::vector<std::string> candidateNames(const std::vector<CandidateRun>& candidates) {
  std::vector<std::string> names;
  for (const CandidateRun& candidate : candidates) names.push_back(candidate.name);
  return names;
}

std::vector<bool> candidatesMeasured(const std::vector<CandidateRun>& candidates) {
  std::vector<bool> measured;
  for (const CandidateRun& candidate : candidates) measured.push_back(!candidate.stopped);
  return measured;
}

namespace {

// The time growing rounds may take, in seconds.
double maxTimeOf(const Measures& measures) {
  return measures.maxTimeSeconds > 0 ? measures.maxTimeSeconds : kDefaultMaxSeconds;
}

// At a look at the rounds so far: true when every verdict of a measured
// candidate is settled, or none is left to judge.
bool everyVerdictSettled(const Session& session, const std::vector<CandidateRun>& candidates,
                         const std::vector<int32_t>& counts, const JudgedFigure& judged, double gatePercent) {
  SessionComparison comparison =
      compareCandidates(session.batches, candidateNames(candidates), candidatesMeasured(candidates), counts,
                        session.rounds, judged, RoundsLook::interim);
  for (const CandidateVerdict& verdict : comparison.verdicts) {
    if (verdict.measured && !verdict.fewSucceeded && !verdictSettled(verdict, gatePercent)) return false;
  }
  return true;
}

// The candidates of a round take it side by side, at the same time, when
// all their workers together fit the cores the tool may use: they then
// meet the same moment of the machine, and none crowds another. Beyond
// the cores they would contend with each other, and a pace is a
// schedule's, not a pair's: they take turns.
bool sideBySide(size_t kinds, int32_t parallelCount, const Measures& measures, const MachineLoad& load) {
  return kinds > 1 && load.cores > 0 && kinds * static_cast<size_t>(parallelCount) <= load.cores &&
         measures.rate <= 0 && measures.durationSeconds <= 0;
}

// A batch measured: its figures, its line for the page, a hook's failure,
// and what --stats prints of it.
void keepBatch(Session* session, BatchResult batch, CandidateRun* candidate, size_t which, const std::string& title,
               const HookFailure& failure, const Measures& measures, const MachineLoad& load) {
  session->lastCut = stopRequested() != 0;
  batch.candidate = which;
  batch.figures = figuresOf(batch.runs, batch.wallMicros, batch.paced ? &batch.rate : nullptr, &load, measures.checks);
  session->batches.push_back(std::move(batch));
  const BatchResult& kept = session->batches.back();
  session->report.push_back(title + ": " + std::to_string(kept.totalMs) + " ms");
  if (failure.failed) {
    printReport(session, {hookFailureLine(failure, candidate->name)});
    if (failure.stoppedBy == 0) candidate->stopped = true;
  }
  if (measures.stats && measures.startAt.set && session->batches.size() == 1) printLine(skewLine(session->shard));
  // Candidates' own figures lead at the end: a batch's only when asked.
  bool stats = measures.stats && printsEachBatch(measures);
  if (stats) printReport(session, runReport(kept.figures));
  if (stats) printReport(session, timeoutReport(kept.runs, secondsToMicros(measures.timeoutSeconds)));
  if (stats) printReport(session, noiseLines(kept.figures.noise));
  if (stats && kept.paced) printReport(session, rateReport(kept.figures));
  if (stats) printReport(session, metricReport(kept.figures));
  printReport(session, metricFaultLines(kept.figures.metricFaults));
}

// Each candidate's own record of runs, for batches side by side.
struct SideLogs {
  std::vector<std::unique_ptr<RunLog>> logs;
};

// One round at one parallel count, the candidates side by side: those a
// hook has not stopped, in the order drawn for the round.
void measureSideBySide(Session* session, std::vector<CandidateRun>* candidates, const std::vector<int32_t>& counts,
                       size_t index, int32_t runCount, const Measures& measures, const MachineLoad& load,
                       SideLogs* logs) {
  size_t kinds = candidates->size();
  std::vector<size_t> order;
  for (size_t k = 0; k < kinds; ++k) {
    size_t which = plannedBatch(counts, index + k, kinds, session->seed).candidate;
    if (!(*candidates)[which].stopped) order.push_back(which);
  }
  if (order.empty()) return;
  PlannedBatch next = plannedBatch(counts, index, kinds, session->seed);
  std::vector<HookFailure> failures(order.size());
  std::vector<SideBySide> sides;
  for (size_t i = 0; i < order.size(); ++i) {
    CandidateRun& candidate = (*candidates)[order[i]];
    sides.push_back(SideBySide{candidate.name, candidate.cmdLine.c_str(), candidate.command, &candidate.hooks,
                               &failures[i], logs->logs[order[i]].get()});
  }
  std::vector<BatchResult> batches = runSideBySide(next.parallelCount, runCount, next.repeat, sides, measures);
  std::vector<int32_t>& together = session->sideBySide;
  if (std::find(together.begin(), together.end(), next.parallelCount) == together.end()) {
    together.push_back(next.parallelCount);
  }
  for (size_t i = 0; i < order.size(); ++i) {
    CandidateRun& candidate = (*candidates)[order[i]];
    std::string title = batchTitle(candidate.name, next.parallelCount, index + i, session->planned);
    keepBatch(session, std::move(batches[i]), &candidate, order[i], title, failures[i], measures, load);
  }
}

// Before the next of growing rounds: false, with the reason, when they
// end here; at each of lookSchedule's counts the verdicts are looked at.
bool roundsGoOn(Session* session, const std::vector<CandidateRun>& candidates, const std::vector<int32_t>& counts,
                const Measures& measures, uint64_t began) {
  auto round = static_cast<size_t>(session->rounds);
  bool settled =
      isLookAt(round) && everyVerdictSettled(*session, candidates, counts, measures.judged, measures.failIfSlower);
  return !roundsEnd(round, readMicroseconds() - began, secondsToMicros(maxTimeOf(measures)), settled, &session->stop);
}

}  // namespace

void printReport(Session* session, const std::vector<std::string>& lines) {
  printLines(lines);
  session->report.insert(session->report.end(), lines.begin(), lines.end());
}

std::string batchTitle(const std::string& candidate, int32_t count, size_t index, size_t batches) {
  std::string name = candidate.empty() ? std::string() : candidate + " ";
  if (batches == 1) return name + formatted("-p %d", count);
  if (batches == 0) return name + formatted("-p %d, batch %zu", count, index + 1);
  return name + formatted("-p %d, batch %zu of %zu", count, index + 1, batches);
}

Session measureBatches(int32_t parallelCount, int32_t runCount, std::vector<CandidateRun>* candidates,
                       const Measures& measures, const MachineLoad& load, uint64_t seed) {
  // A paced batch reports its starts from every run's record.
  // The page draws each run's start.
  bool keep =
      !measures.jsonPath.empty() || !measures.csvPath.empty() || !measures.htmlPath.empty() || measures.rate > 0;
  RunLog log{keep, {0}, {nullptr}};
  log.keepCpu = candidates->size() > 1;
  // The batches copy its names: it need not outlive them.
  MetricBook book;
  log.metrics = &book;
  if (!printsEachBatch(measures)) log.quietSinceMicros = readMicroseconds();
  std::vector<int32_t> counts = measures.sweep.empty() ? std::vector<int32_t>{parallelCount} : measures.sweep;
  size_t kinds = candidates->size();
  size_t perRound = counts.size() * kinds;
  SideLogs sides;
  for (size_t k = 0; k < kinds; ++k) {
    sides.logs.emplace_back(new RunLog{keep, {0}, {nullptr}});
    sides.logs.back()->metrics = &book;
    sides.logs.back()->keepCpu = log.keepCpu;
  }
  // A shard keeps the rounds every shard has, so that they merge: the
  // merge judges over all their rounds together.
  bool shard = measures.startAt.set || !measures.label.empty();
  bool growing = kinds > 1 && !measures.repeatGiven && !shard;
  // Growing rounds have no count of batches planned: 0.
  Session session{{}, ShardStart{-1, 0}, growing ? 0 : perRound * static_cast<size_t>(measures.repeat), 0};
  session.growing = growing;
  session.seed = seed;
  session.rounds = growing ? 0 : measures.repeat;
  if (measures.startAt.set && stopRequested() == 0) session.shard = startWhenAsked(measures.startAt);
  if (measures.findRate) {
    // The candidates' levels are no rounds.
    session.growing = false;
    session.rounds = 1;
    searchCapacities(&session, parallelCount, candidates, measures, &log, load);
    session.interruptedBy = stopRequested();
    return session;
  }
  // Only candidates' rounds read the clock for themselves: a lone command's
  // batches read it as they always have.
  uint64_t began = kinds > 1 ? readMicroseconds() : 0;
  size_t index = 0;
  for (;; ++index) {
    if (stopRequested() != 0 || standardOutputGone()) break;
    if (growing && index % perRound == 0) {
      session.rounds = static_cast<int32_t>(index / perRound);
      if (!roundsGoOn(&session, *candidates, counts, measures, began)) break;
    }
    if (!growing && index == session.planned) break;
    PlannedBatch next = plannedBatch(counts, index, kinds, seed);
    if (index % kinds == 0 && sideBySide(kinds, next.parallelCount, measures, load)) {
      measureSideBySide(&session, candidates, counts, index, runCount, measures, load, &sides);
      index += kinds - 1;
      continue;
    }
    CandidateRun& candidate = (*candidates)[next.candidate];
    if (candidate.stopped) continue;
    std::string title = batchTitle(candidate.name, next.parallelCount, index, session.planned);
    bool printed = printsEachBatch(measures);
    if (!candidate.name.empty() && printed) printLines({"Candidate " + candidate.name});
    HookFailure failure{};
    BatchResult batch = runBatch(next.parallelCount, runCount, next.repeat, title, candidate.cmdLine.c_str(),
                                 candidate.command, measures, &log, &candidate.hooks, &failure);
    keepBatch(&session, std::move(batch), &candidate, next.candidate, title, failure, measures, load);
    // A service that broke a check is not loaded again by a later batch.
    if (session.batches.back().abort.aborted) {
      printReport(&session, abortReport(session.batches.back().abort));
      break;
    }
  }
  if (kinds > 1) session.roundsMicros = readMicroseconds() - began;
  session.interruptedBy = stopRequested();
  bool cut = growing ? session.stop == RoundsStop::fixed : session.batches.size() < session.planned;
  if (session.interruptedBy == 0 && standardOutputGone() && cut) session.interruptedBy = outputGoneSignal();
  if (growing && session.stop == RoundsStop::fixed) {
    // Cut short: the round begun counts, as far as it went.
    session.rounds = static_cast<int32_t>((index + perRound - 1) / perRound);
    session.stop = RoundsStop::interrupted;
  }
  return session;
}

SessionComparison compareSession(const Session& session, const std::vector<std::string>& names,
                                 const std::vector<bool>& measured, const std::vector<int32_t>& counts,
                                 const Measures& measures) {
  RoundsLook look = !session.growing                      ? RoundsLook::once
                    : session.stop == RoundsStop::settled ? RoundsLook::interim
                                                          : RoundsLook::last;
  SessionComparison comparison =
      compareCandidates(session.batches, names, measured, counts, session.rounds, measures.judged, look);
  comparison.seeded = true;
  comparison.seed = session.seed;
  comparison.seconds = static_cast<double>(session.roundsMicros) / 1e6;
  comparison.maxSeconds = session.growing ? maxTimeOf(measures) : 0;
  comparison.stop = session.stop;
  comparison.sideBySide = session.sideBySide;
  return comparison;
}
