// Batches taken together: the runs of a sweep's row, or of every batch of
// a session, as one batch's.
#pragma once

#include "model/runs.h"

// Adds the counts, times and metrics of one batch to those of another (no
// records).
void addRuns(BatchRuns* into, const BatchRuns& from);
