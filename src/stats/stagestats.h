// The figures of each stage of a plan of rates, from a paced batch's runs.
#pragma once

#include <cstdint>
#include <vector>

#include "model/rate.h"
#include "model/rateplan.h"

// Each stage of some time: the runs due within it (their due and start
// times from the batch's start), and the launches within it for its rate.
std::vector<StageSummary> stagesOf(const RatePlan& plan, const std::vector<PacedRun>& runs, uint64_t lateAfterMicros);

// The same plan with every rate times factor: what shards that each ran it
// asked of a service together.
RatePlan scaledPlan(const RatePlan& plan, double factor);
