// The session's report once its batches are done: the totals, all batches
// taken together, each candidate's sweep, what cut it short, and the table
// of the checks; the lines go out as printReport prints them.
#pragma once

#include <string>
#include <vector>

#include "report/candidatesummary.h"
#include "report/report.h"
#include "stats/statistics.h"
#include "vellomat/options.h"
#include "vellomat/session.h"

// The lines after the batches': totals, all batches, the sweep, and what
// cut the session short. Returns the exit status.
// names: the candidates'; with more than one, totals of batches of
// different commands would mean nothing, and each candidate sweeps alone.
int reportSession(Session* session, int32_t runCount, const Measures& measures, const Spread& totals,
                  const std::vector<std::string>& names, std::vector<SweepRow>* rows);

// With --check: every batch judged by each check, or with candidates
// (summaries) each candidate over its rounds (a rate's checks still each
// batch), and the table of them, after everything else the session printed.
void checkSession(Session* session, const Measures& measures, const std::vector<std::string>& names,
                  const std::vector<CandidateSummary>& summaries);

// Whether some check failed: of a candidate, with candidates, else of a batch.
bool anyCheckFailed(const std::vector<BatchResult>& batches, const std::vector<CandidateSummary>& summaries);
