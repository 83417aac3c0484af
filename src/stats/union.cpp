// Batches taken together; see union.h.

#include "stats/union.h"

#include <algorithm>

#include "stats/metricstats.h"

namespace {

template <typename T>
void mergeSorted(std::vector<T>* into, const std::vector<T>& from) {
  size_t middle = into->size();
  into->insert(into->end(), from.begin(), from.end());
  std::inplace_merge(into->begin(), into->begin() + static_cast<std::ptrdiff_t>(middle), into->end());
}

void addMetrics(BatchRuns* into, const BatchRuns& from) {
  for (const MetricValues& values : from.metricValues) {
    auto same = std::find_if(into->metricValues.begin(), into->metricValues.end(),
                             [&](const MetricValues& known) { return known.name == values.name; });
    if (same == into->metricValues.end()) {
      into->metricValues.push_back(values);
      continue;
    }
    mergeSorted(&same->succeeded, values.succeeded);
    mergeSorted(&same->failed, values.failed);
  }
  if (into->metricNames.empty()) into->metricNames = from.metricNames;
  summarizeMetrics(into);
}

}  // namespace

void addRuns(BatchRuns* into, const BatchRuns& from) {
  mergeSorted(&into->micros, from.micros);
  addFailures(&into->failures, from.failures);
  into->failed += from.failed;
  addTotals(&into->totals, from.totals);
  into->longestTimeoutMicros = std::max(into->longestTimeoutMicros, from.longestTimeoutMicros);
  mergeSorted(&into->failedMicros, from.failedMicros);
  mergeSorted(&into->succeededCpu, from.succeededCpu);
  into->firstMicros.insert(into->firstMicros.end(), from.firstMicros.begin(), from.firstMicros.end());
  addMetrics(into, from);
}
