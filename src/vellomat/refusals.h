// The refusals of options that contradict each other or cannot mean
// anything together, said before anything runs.
#pragma once

#include <cstdint>

#include "vellomat/options.h"

// What a sweep or a count cannot mean, said before anything runs: the line
// that says why, and status 1. parallelCount and runCount are 0 when -p
// and -q were not given.
void refuseContradictions(const Measures& measures, int32_t parallelCount, int32_t runCount);
