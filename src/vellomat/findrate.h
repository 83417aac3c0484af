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

// "Level 3: 40/s: holds (achieved 39.998/s, 0 dropped)"; candidate: its
// name after the number, empty without parameters.
std::string levelLine(const RateLevel& level, size_t number, const std::string& candidate);

// Measures the levels as the session's batches, until every candidate's
// search is done or a stop comes; the searches stay in the session, one
// per candidate. Candidates take turns level by level, each turn led by
// the next one, so that every search meets the same moments of a shared
// machine: a search run after another would meet a later machine.
void searchCapacities(Session* session, int32_t parallelCount, std::vector<CandidateRun>* candidates,
                      const Measures& measures, RunLog* log, const MachineLoad& load);

// "Capacity: holds at ...", one a candidate, then each candidate's against
// the first's.
std::vector<std::string> capacityLines(const std::vector<RateSearch>& searches, const std::vector<std::string>& names);
