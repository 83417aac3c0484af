// A measured invocation; see measured.h.

#include "vellomat/measured.h"

#include <string>

#include "format/export.h"
#include "report/candidatesummary.h"
#include "report/report.h"
#include "report/verdict.h"
#include "stats/noise.h"
#include "stats/order.h"
#include "stats/ratesearch.h"
#include "vellomat/exportfiles.h"
#include "vellomat/lines.h"
#include "vellomat/runs.h"
#include "vellomat/session.h"
#include "vellomat/sessionreport.h"
#include "vellomat/shardstart.h"

int runMeasured(int32_t parallelCount, int32_t runCount, const std::vector<Text>& words, const Text& cmdLine,
                const Measures& measures) {
  std::vector<NamedFile> files = namedFiles(measures);
  refuseClashes(files);
  openExports(&files);
  keepMeasuresOnStop();
  std::vector<CandidateRun> candidates = prepareCandidates(words, measures);
  // Before anything of ours runs: the load then is the machine's own.
  MachineFacts machine = readMachineFacts();
  // The load average counts the machine's runnable processes; what they
  // crowd is the cores this process may run on, which taskset or a
  // container may hold to fewer than the machine has.
  MachineLoad load{false, 0, machine.usableCores};
  load.known = readLoadAverage(&load.atStart);
  for (CandidateRun& candidate : candidates) {
    candidate.setUp = runCandidateHook(&candidate, &HookCommands::setup, "--setup");
  }
  for (CandidateRun& candidate : candidates) {
    if (measures.warmup == 0 || candidate.stopped) continue;
    HookFailure failure{};
    runWarmup(candidate.cmdLine.c_str(), candidate.command, measures, &candidate.hooks, &failure);
    if (!failure.failed) continue;
    printLines({hookFailureLine(failure, candidate.name)});
    if (failure.stoppedBy == 0) candidate.stopped = true;
  }
  uint64_t seed = measures.seedGiven || candidates.size() < 2 ? measures.seed : seedOf(readMicroseconds(), processId());
  Session session = measureBatches(parallelCount, runCount, &candidates, measures, load, seed);
  for (CandidateRun& candidate : candidates) {
    bool stopped = candidate.stopped;
    if (candidate.setUp) runCandidateHook(&candidate, &HookCommands::cleanup, "--cleanup");
    candidate.stopped = candidate.stopped || stopped;
    session.hookFailed = session.hookFailed || candidate.stopped;
  }
  std::vector<std::string> names = candidateNames(candidates);
  // What the session ran, for the report and the exports: as many rounds
  // as the looks at them took.
  Measures ran = measures;
  ran.repeat = session.rounds;
  std::vector<SweepRow> rows;
  Spread totals = totalsSpreadOf(session.batches);
  std::vector<int32_t> counts = measures.sweep.empty() ? std::vector<int32_t>{parallelCount} : measures.sweep;
  // Each candidate's own figures first, the verdicts on them after; a
  // session stopped before its first batch has none to give.
  std::vector<CandidateSummary> summaries;
  // The levels of a search are at different rates: its candidates are
  // compared by their capacities alone.
  if (names.size() > 1 && !session.batches.empty() && !session.searched) {
    summaries = summarizeCandidates(session.batches, names, candidatesMeasured(candidates), counts, measures.checks);
    printReport(&session, candidateTable(summaries, session.rounds, counts.size() > 1));
  }
  int status = reportSession(&session, runCount, ran, totals, names, &rows);
  SessionComparison comparison = compareSession(session, names, candidatesMeasured(candidates), counts, measures);
  if (!session.searched) printReport(&session, comparisonLines(comparison));
  // The verdicts follow the table they judge; each candidate's full figures after them.
  if (measures.stats && !measures.perBatch) printReport(&session, candidateStatsReport(summaries, counts.size() > 1));
  checkSession(&session, measures, names, summaries);
  std::string gate = measures.failIfSlower >= 0 ? slowerGateLine(comparison, measures.failIfSlower) : std::string();
  if (!gate.empty()) printReport(&session, {gate});
  // The command as echoed, without the blank that follows each word.
  Text commandText = cmdLine.empty() ? cmdLine : cmdLine.substr(0, cmdLine.size() - 1);
  std::string host = hostName();
  Settings settings = settingsOfMeasures(ran);
  ExportSource source{kToolName,
                      host,
                      textToUtf8(commandText.data(), commandText.size()),
                      commandWords(words),
                      &settings,
                      parallelCount,
                      runCount,
                      &session.batches,
                      &rows,
                      shardLabel(measures, host),
                      measures.startAt.set ? utcStamp(session.shard.askedMicros) : std::string(),
                      session.shard.skewMicros};
  if (session.interruptedBy != 0) source.interrupted = signalName(session.interruptedBy);
  source.totals = totals;
  if (!measures.parameters.empty()) {
    source.candidateNames = names;
    for (const CandidateRun& candidate : candidates) source.candidates.push_back(parametersJson(candidate.candidate));
    if (!session.searched) source.comparison = &comparison;
    source.candidateSummaries = &summaries;
  }
  if (session.searched) source.capacities = &session.capacities;
  source.machine = machine;
  source.load = load;
  source.loadAtEndKnown = readLoadAverage(&source.loadAtEnd);
  bool written = writeExports(&files, source, session.report);
  for (BatchResult& batch : session.batches) releaseRuns(&batch.runs);
  releaseCandidates(&candidates);
  if (stopRequested() != 0) endBySignal(stopRequested());
  if (standardOutputGone()) endBySignal(outputGoneSignal());
  // A failed run under --fail-on-error keeps its 3: a check never hides it.
  bool aborted = !session.batches.empty() && session.batches.back().abort.aborted;
  // The search's levels break by design: only its answer decides.
  bool failed = session.searched ? !everyCapacityConfirmed(session.capacities)
                                 : anyCheckFailed(session.batches, summaries) || !gate.empty() || aborted;
  if (status == 0 && failed) status = 4;
  // A report lost to a full disk is no report: said where it can still be read.
  Text lost = standardOutputFailure();
  if (!lost.empty()) {
    Text line = Text(VT("Error writing standard output: ")) + lost + VT('\n');
    writeStandardError(line.data(), line.size());
    return 2;
  }
  // A candidate a hook stopped was not measured as asked.
  return written && !session.hookFailed ? status : 2;
}
