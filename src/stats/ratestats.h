// The figures of a paced batch: how late its runs started, what rate it
// achieved and how long a caller arriving at each due time waited.
#pragma once

#include <cstdint>
#include <vector>

#include "model/rate.h"
#include "model/rateplan.h"
#include "model/runs.h"

// How many workers a mean run of serviceMicros needs to keep up with the
// rate, rounded up; 0 without runs.
uint64_t workersNeeded(double rate, double serviceMicros);

RateSummary summarizeRate(double asked, const std::vector<PacedRun>& runs, uint64_t lateAfterMicros = kLateMicros);

// The paced runs of a batch, from the workers' kept records, with the
// late starts that found every worker busy; with a plan, its stages, and
// the achieved rate over the plan's whole time.
RateSummary rateOfBatch(double asked, const BatchRuns& runs, uint64_t lateAfterMicros = kLateMicros,
                        const RatePlan* plan = nullptr);
