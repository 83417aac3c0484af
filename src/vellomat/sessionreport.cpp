// The session's report and checks; see sessionreport.h.

#include "vellomat/sessionreport.h"

#include "stats/check.h"
#include "stats/figures.h"
#include "stats/ratesearch.h"
#include "stats/union.h"
#include "vellomat/runs.h"

int reportSession(Session* session, int32_t runCount, const Measures& measures, const Spread& totals,
                  const std::vector<std::string>& names, std::vector<SweepRow>* rows) {
  const std::vector<BatchResult>& batches = session->batches;
  uint64_t wall = 0;
  uint64_t failed = 0;
  for (const BatchResult& batch : batches) {
    wall += batch.wallMicros;
    failed += batch.runs.failed;
  }
  int status = measures.failOnError && failed > 0 ? 3 : 0;
  bool mixed = names.size() > 1;
  bool reportAll = measures.repeat > 1 && measures.sweep.empty() && measures.stats && !batches.empty() && !mixed;
  // All runs taken together only where a line shows them: a copy of the
  // times would double what the batches keep per run.
  BatchRuns merged{};
  if (batches.size() > 1 && (reportAll || (status == 3 && !measures.stats))) {
    for (const BatchResult& batch : batches) addRuns(&merged, batch.runs);
  }
  BatchFigures all =
      batches.size() == 1 ? batches.front().figures : figuresOf(merged, wall, nullptr, nullptr, std::vector<Check>{});
  // A sweep's table sums up its rows' repeats itself.
  if (measures.repeat > 1 && measures.sweep.empty() && !batches.empty() && !mixed) {
    printReport(session, totalsReport(totals, batches.size()));
  }
  if (reportAll) {
    printReport(session, {"All batches:"});
    printReport(session, runReport(all));
    printReport(session, metricReport(all));
  }
  for (size_t c = 0; c < names.size() && !measures.sweep.empty() && !batches.empty(); ++c) {
    std::vector<SweepRow> own = sweepRows(batches, c);
    if (own.empty()) continue;
    if (mixed) printReport(session, {"Sweep of " + names[c] + ":"});
    if (measures.repeat > 1) printReport(session, sweepTotalsReport(own));
    printReport(session, sweepTable(own, measures.durationSeconds > 0 ? 0 : runCount));
    rows->insert(rows->end(), own.begin(), own.end());
  }
  // The status alone would not say why.
  if (status == 3 && !measures.stats) printReport(session, {failuresLine(all)});
  // Said with or without --stats: nothing else in the report tells a stop
  // before the first batch from a session that had nothing to run. Rounds
  // that grow had no count of batches planned.
  if (session->interruptedBy != 0 && session->planned == 0) {
    printReport(session, {formatted("Interrupted by %s: %zu batches measured%s", signalName(session->interruptedBy),
                                    batches.size(), session->lastCut ? ", the last cut short" : "")});
  } else if (session->interruptedBy != 0) {
    printReport(session,
                {formatted("Interrupted by %s: %zu of %zu batches measured%s", signalName(session->interruptedBy),
                           batches.size(), session->planned, session->lastCut ? ", the last cut short" : "")});
  }
  return status;
}

void checkSession(Session* session, const Measures& measures, const std::vector<std::string>& names,
                  const std::vector<CandidateSummary>& summaries) {
  if (measures.checks.empty()) return;
  std::vector<CheckRow> rows;
  bool sweep = !measures.sweep.empty();
  for (const CandidateSummary& summary : summaries) {
    for (const CheckResult& result : summary.figures.checks)
      rows.push_back(CheckRow{summaryRowName(summary, sweep), result});
  }
  for (size_t i = 0; i < session->batches.size(); ++i) {
    const BatchResult& batch = session->batches[i];
    // A search's levels are named by their rates, as its report names them;
    // a level a stop cut short is no level, and keeps its batch's name.
    std::string name = session->searched ? levelTitleOfBatch(session->capacities, names, i) : std::string();
    if (name.empty()) name = batchTitle(names[batch.candidate], batch.parallelCount, i, session->planned);
    for (const CheckResult& result : batch.figures.checks) {
      if (summaries.empty() || checkNeedsRate(*result.check)) rows.push_back(CheckRow{name, result});
    }
  }
  printReport(session, checkTable(rows, summaries.empty() ? "batch" : "candidate"));
}

bool anyCheckFailed(const std::vector<BatchResult>& batches, const std::vector<CandidateSummary>& summaries) {
  for (const CandidateSummary& summary : summaries) {
    for (const CheckResult& result : summary.figures.checks) {
      if (!result.pass) return true;
    }
  }
  for (const BatchResult& batch : batches) {
    for (const CheckResult& result : batch.figures.checks) {
      if (!result.pass && (summaries.empty() || checkNeedsRate(*result.check))) return true;
    }
  }
  return false;
}
