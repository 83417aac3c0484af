// The search for the highest rate the command holds (--find-rate): each
// level a batch of --duration at one rate, judged by the checks, the
// achieved rate and the dropped runs; see stats/ratesearch.h for the
// search itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/capacity.h"
#include "report/report.h"
#include "vellomat/session.h"

// Whether a measured batch held its rate, and if not, why.
RateLevel levelOf(const BatchResult& batch, double rate, size_t index, bool confirming);

// "Level 3: 40/s: holds (achieved 39.998/s, 0 dropped)"
std::string levelLine(const RateLevel& level, size_t number);

// Measures the levels as the session's batches, until the search is done
// or a stop comes; the search stays in the session.
void searchCapacity(Session* session, int32_t parallelCount, CandidateRun* candidate, const Measures& measures,
                    RunLog* log, const MachineLoad& load);
