// The figures of each stage of a plan of rates, from a paced batch's runs.
#pragma once

#include <cstdint>
#include <vector>

#include "model/rate.h"
#include "model/rateplan.h"
#include "stats/figures.h"

// Each stage of some time: the runs due within it (their due and start
// times from the batch's start), and the launches within it for its rate.
// With metrics, each stage's figures of each metric named.
std::vector<StageSummary> stagesOf(const RatePlan& plan, const std::vector<PacedRun>& runs, uint64_t lateAfterMicros,
                                   const PacedMetrics* metrics = nullptr);

// The place of the metric in metrics->names, added where it is new.
uint32_t pacedMetricPlace(PacedMetrics* metrics, const MetricName& name);

// The same plan with every rate times factor: what shards that each ran it
// asked of a service together.
RatePlan scaledPlan(const RatePlan& plan, double factor);

// A stage's runs as a batch of their own, for what judges a batch's
// figures (the checks): its service times are the run times, its
// launches a second the runs a second.
BatchFigures figuresOfStage(const StageSummary& stage, const RateSummary& rate);
