// Recording runs without a lock; see runs.h.

#include "runs.h"

#include <algorithm>
#include <limits>

namespace {

// Enough room for most batches up front; a longer worker grows its record
// now and then, never per run.
constexpr int32_t kReservedRuns = 4096;

// Keeps one entry for each pair of signalled and code, so exit status 9 and signal 9 are counted
// apart. The scan is linear, which suits a short list of distinct failures.
void countFailure(std::vector<Failure>* failures, bool signalled, int32_t code, uint64_t count) {
  for (Failure& failure : *failures) {
    if (failure.signalled == signalled && failure.code == code) {
      failure.count += count;
      return;
    }
  }
  failures->push_back(Failure{signalled, code, count});
}

void addFailures(std::vector<Failure>* into, const std::vector<Failure>& from) {
  for (const Failure& failure : from) countFailure(into, failure.signalled, failure.code, failure.count);
}

}  // namespace

WorkerRuns* startRecording(const RunLog* log, int32_t runCount) {
  auto* mine = new WorkerRuns{};
  // The clamp also turns a negative count into 0, which the cast to size_t would otherwise make
  // enormous.
  size_t expected = static_cast<size_t>(std::clamp(runCount, 0, kReservedRuns));
  mine->micros.reserve(expected);
  if (log->keepStatuses) mine->statuses.reserve(expected);
  return mine;
}

void recordRun(RunLog* log, WorkerRuns* mine, uint64_t micros, const RunResult& result) {
  // A time beyond 32 bits, about 71 minutes, is stored as the largest value instead of wrapping to
  // a short one.
  mine->micros.push_back(static_cast<uint32_t>(std::min<uint64_t>(micros, std::numeric_limits<uint32_t>::max())));
  // Signal 9 is stored as -9 and exit status 1 as 1.
  if (log->keepStatuses) mine->statuses.push_back(result.signalled ? -result.status : result.status);
  if (result.signalled || result.status != 0) countFailure(&mine->failures, result.signalled, result.status, 1);
  mine->userMicros += result.userMicroseconds;
  mine->systemMicros += result.systemMicroseconds;
  // Relaxed is enough for a bare count: the records are published by handOver, not through this
  // counter.
  log->done.fetch_add(1, std::memory_order_relaxed);
}

void handOver(RunLog* log, WorkerRuns* mine) {
  // The link must be set before the record becomes visible. A failed exchange writes the current
  // head into mine->next, so the retry needs no new load. Once it succeeds, collectRuns may delete
  // the record, so the worker must not touch it again.
  mine->next = log->workers.load();
  while (!log->workers.compare_exchange_weak(mine->next, mine)) {
  }
}

BatchRuns collectRuns(RunLog* log) {
  BatchRuns runs{};
  // The exchange detaches the whole list at once. New records go to its head, so the worker that
  // handed over last comes first.
  for (WorkerRuns* worker = log->workers.exchange(nullptr); worker != nullptr;) {
    runs.micros.insert(runs.micros.end(), worker->micros.begin(), worker->micros.end());
    runs.statuses.insert(runs.statuses.end(), worker->statuses.begin(), worker->statuses.end());
    addFailures(&runs.failures, worker->failures);
    runs.userMicros += worker->userMicros;
    runs.systemMicros += worker->systemMicros;
    WorkerRuns* next = worker->next;
    delete worker;
    worker = next;
  }
  for (const Failure& failure : runs.failures) runs.failed += failure.count;
  log->done.store(0);
  return runs;
}

void addRuns(BatchRuns* into, const BatchRuns& from) {
  into->micros.insert(into->micros.end(), from.micros.begin(), from.micros.end());
  into->statuses.insert(into->statuses.end(), from.statuses.begin(), from.statuses.end());
  addFailures(&into->failures, from.failures);
  into->failed += from.failed;
  into->userMicros += from.userMicros;
  into->systemMicros += from.systemMicros;
}
