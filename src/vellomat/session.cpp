// The session's candidates and rounds; see session.h.

#include "vellomat/session.h"

#include "report/verdict.h"
#include "stats/sweep.h"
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

// With candidates whose rounds --repeat did not set: true when the rounds
// so far leave some verdict open that more of them could settle.
bool needsMoreRounds(const Session& session, const std::vector<CandidateRun>& candidates,
                     const std::vector<int32_t>& counts) {
  SessionComparison comparison = compareCandidates(session.batches, candidateNames(candidates),
                                                   candidatesMeasured(candidates), counts, session.rounds);
  for (const CandidateVerdict& verdict : comparison.verdicts) {
    if (verdict.measured && roundsUnsettled(verdict.judgement)) return true;
  }
  return false;
}

}  // namespace

void printReport(Session* session, const std::vector<std::string>& lines) {
  printLines(lines);
  session->report.insert(session->report.end(), lines.begin(), lines.end());
}

std::string batchTitle(const std::string& candidate, int32_t count, size_t index, size_t batches) {
  std::string name = candidate.empty() ? std::string() : candidate + " ";
  if (batches == 1) return name + formatted("-p %d", count);
  return name + formatted("-p %d, batch %zu of %zu", count, index + 1, batches);
}

Session measureBatches(int32_t parallelCount, int32_t runCount, std::vector<CandidateRun>* candidates,
                       const Measures& measures, const MachineLoad& load) {
  // A paced batch reports its starts from every run's record.
  // The page draws each run's start.
  bool keep =
      !measures.jsonPath.empty() || !measures.csvPath.empty() || !measures.htmlPath.empty() || measures.rate > 0;
  RunLog log{keep, {0}, {nullptr}};
  // The batches copy its names: it need not outlive them.
  MetricBook book;
  log.metrics = &book;
  if (!printsEachBatch(measures)) log.quietSinceMicros = readMicroseconds();
  std::vector<int32_t> counts = measures.sweep.empty() ? std::vector<int32_t>{parallelCount} : measures.sweep;
  size_t kinds = candidates->size();
  Session session{{}, ShardStart{-1, 0}, counts.size() * static_cast<size_t>(measures.repeat) * kinds, 0};
  session.rounds = measures.repeat;
  // A shard keeps the rounds every shard has, so that they merge: the
  // merge judges over all their rounds together.
  bool shard = measures.startAt.set || !measures.label.empty();
  bool roundsMayGrow = kinds > 1 && !measures.repeatGiven && !shard;
  if (measures.startAt.set && stopRequested() == 0) session.shard = startWhenAsked(measures.startAt);
  for (size_t index = 0;; ++index) {
    if (stopRequested() != 0 || standardOutputGone()) break;
    if (index == session.planned) {
      if (!roundsMayGrow || session.rounds >= kMostRounds || !needsMoreRounds(session, *candidates, counts)) break;
      printReport(&session, {formatted("The rounds disagree or the machine's speed moved between them: %d more "
                                       "rounds, %d in all",
                                       kMostRounds - session.rounds, kMostRounds)});
      session.rounds = kMostRounds;
      session.planned = counts.size() * static_cast<size_t>(kMostRounds) * kinds;
    }
    PlannedBatch next = plannedBatch(counts, index, kinds);
    CandidateRun& candidate = (*candidates)[next.candidate];
    if (candidate.stopped) continue;
    std::string title = batchTitle(candidate.name, next.parallelCount, index, session.planned);
    bool printed = printsEachBatch(measures);
    if (!candidate.name.empty() && printed) printLines({"Candidate " + candidate.name});
    HookFailure failure{};
    session.batches.push_back(runBatch(next.parallelCount, runCount, next.repeat, title, candidate.cmdLine.c_str(),
                                       candidate.command, measures, &log, &candidate.hooks, &failure));
    session.lastCut = stopRequested() != 0;
    BatchResult& batch = session.batches.back();
    batch.candidate = next.candidate;
    batch.figures =
        figuresOf(batch.runs, batch.wallMicros, batch.paced ? &batch.rate : nullptr, &load, measures.checks);
    session.report.push_back(title + ": " + std::to_string(batch.totalMs) + " ms");
    if (failure.failed) {
      printReport(&session, {hookFailureLine(failure, candidate.name)});
      if (failure.stoppedBy == 0) candidate.stopped = true;
    }
    if (measures.stats && measures.startAt.set && session.batches.size() == 1) printLine(skewLine(session.shard));
    bool stats = measures.stats && printed;
    if (stats) printReport(&session, runReport(batch.figures));
    if (stats) printReport(&session, timeoutReport(batch.runs, secondsToMicros(measures.timeoutSeconds)));
    if (stats) printReport(&session, noiseLines(batch.figures.noise));
    if (stats && batch.paced) printReport(&session, rateReport(batch.figures));
    if (stats) printReport(&session, metricReport(batch.figures));
    printReport(&session, metricFaultLines(batch.figures.metricFaults));
  }
  session.interruptedBy = stopRequested();
  if (session.interruptedBy == 0 && standardOutputGone() && session.batches.size() < session.planned) {
    session.interruptedBy = outputGoneSignal();
  }
  return session;
}
