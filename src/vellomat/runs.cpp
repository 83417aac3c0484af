// Recording runs without a lock; see runs.h.

#include "vellomat/runs.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A block of times holds this many runs at most, so that a worker of a long
// batch grows by blocks and never copies what it recorded. Two fewer than
// 2^16: with the allocator's 16 bytes before it, a block of times (and one
// of packed records, 16 bytes a run) fills whole pages, where 2^16 runs
// would touch one page more for every 512 KiB, 0.06 bytes a run.
constexpr int64_t kBlockRuns = 65534;

// A value a run in each metric's column; a column new in this run starts
// with NaN for the runs before it. Columns grow in blocks, as the times do,
// so that they hold 8 bytes a run and never copy what they hold.
void recordMetrics(WorkerRuns* mine, const std::vector<double>* values, bool failed) {
  uint64_t run = mine->metricRuns++;
  if (failed) mine->failedRuns.push_back(run);
  size_t count = values == nullptr ? 0 : values->size();
  constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
  while (mine->metrics.size() < count) {
    MetricColumn& column = mine->metrics.emplace_back();
    for (uint64_t before = 0; before < run; ++before) blockWithRoom(&column, 1, mine->blockRuns)->push_back(kNone);
  }
  for (size_t i = 0; i < mine->metrics.size(); ++i) {
    blockWithRoom(&mine->metrics[i], 1, mine->blockRuns)->push_back(i < count ? (*values)[i] : kNone);
  }
}

// Calls take(value, failed) for each value the worker's runs reported in
// the column, in order; with release, each block goes once read.
template <typename Take>
void takeValues(MetricColumn* column, const std::vector<uint64_t>& failedRuns, bool release, Take take) {
  uint64_t run = 0;
  size_t nextFailed = 0;
  for (std::vector<double>& block : *column) {
    for (double value : block) {
      bool failed = nextFailed < failedRuns.size() && failedRuns[nextFailed] == run;
      nextFailed += failed ? 1 : 0;
      ++run;
      if (!std::isnan(value)) take(value, failed);
    }
    if (release) std::vector<double>().swap(block);
  }
}

// Each metric's values over the batch, sorted, the successful runs' apart
// from the failed runs'; one metric at a time, each copied into vectors of
// its exact length. Without kept records each worker's column goes block by
// block as it is copied, so that the batch never holds its values twice.
void gatherMetrics(BatchRuns* runs, const std::vector<WorkerRuns*>& workers, const MetricBook& book, bool keepColumns) {
  runs->metricNames = book.names;
  for (size_t number = 0; number < book.names.size(); ++number) {
    size_t succeeded = 0;
    size_t failed = 0;
    for (WorkerRuns* worker : workers) {
      if (number >= worker->metrics.size()) continue;
      takeValues(&worker->metrics[number], worker->failedRuns, false,
                 [&](double, bool fromFailed) { ++(fromFailed ? failed : succeeded); });
    }
    if (succeeded + failed == 0) continue;
    MetricValues values{book.names[number].name, book.names[number].kind, {}, {}};
    values.succeeded.reserve(succeeded);
    values.failed.reserve(failed);
    for (WorkerRuns* worker : workers) {
      if (number >= worker->metrics.size()) continue;
      takeValues(&worker->metrics[number], worker->failedRuns, !keepColumns, [&](double value, bool fromFailed) {
        (fromFailed ? values.failed : values.succeeded).push_back(value);
      });
    }
    std::sort(values.succeeded.begin(), values.succeeded.end());
    std::sort(values.failed.begin(), values.failed.end());
    runs->metricValues.push_back(std::move(values));
  }
  if (keepColumns) return;
  for (WorkerRuns* worker : workers) {
    std::vector<MetricColumn>().swap(worker->metrics);
    std::vector<uint64_t>().swap(worker->failedRuns);
  }
}

}  // namespace

WorkerRuns* startRecording(const RunLog* /*log*/, int32_t worker, int64_t expectedRuns) {
  auto* mine = new WorkerRuns{};
  mine->worker = worker;
  mine->blockRuns =
      static_cast<size_t>(expectedRuns < 0 ? kBlockRuns : std::clamp<int64_t>(expectedRuns, 1, kBlockRuns));
  return mine;
}

void recordRun(RunLog* log, WorkerRuns* mine, const RunRecord& record, const std::vector<double>* values) {
  if (log->metrics != nullptr) recordMetrics(mine, values, runFailed(record.result));
  blockWithRoom(&mine->blocks.times, 1, mine->blockRuns)->push_back(record.micros);
  if (log->keepDetails) packRecord(mine, record);
  const RunResult& result = record.result;
  if (log->keepCpu && !runFailed(result)) {
    blockWithRoom(&mine->blocks.cpu, 1, mine->blockRuns)
        ->push_back(result.userMicroseconds + result.systemMicroseconds);
  }
  countRunFailure(&mine->failures, result);
  if (runFailed(result)) mine->failedMicros.push_back(record.micros);
  if (result.timedOut) mine->longestTimeoutMicros = std::max(mine->longestTimeoutMicros, record.micros);
  addRunTotals(&mine->totals, result);
  log->done.fetch_add(1, std::memory_order_relaxed);
}

void handOver(RunLog* log, WorkerRuns* mine) {
  mine->next = log->workers.load();
  while (!log->workers.compare_exchange_weak(mine->next, mine)) {
  }
}

BatchRuns collectRuns(RunLog* log) {
  BatchRuns runs{};
  std::vector<WorkerRuns*> workers;
  for (WorkerRuns* worker = log->workers.exchange(nullptr); worker != nullptr; worker = worker->next) {
    workers.push_back(worker);
  }
  std::sort(workers.begin(), workers.end(),
            [](const WorkerRuns* a, const WorkerRuns* b) { return a->worker < b->worker; });
  size_t total = 0;
  for (const WorkerRuns* worker : workers) {
    for (const std::vector<uint64_t>& block : worker->blocks.times) total += block.size();
  }
  // Exactly as much as the batch needs, filled block by block while each
  // block is let go: a long batch never holds its times twice.
  runs.micros.reserve(total);
  for (WorkerRuns* worker : workers) {
    if (!worker->blocks.times.empty() && !worker->blocks.times.front().empty()) {
      runs.firstMicros.push_back(worker->blocks.times.front().front());
    }
    for (std::vector<uint64_t>& block : worker->blocks.times) {
      runs.micros.insert(runs.micros.end(), block.begin(), block.end());
      std::vector<uint64_t>().swap(block);
    }
    std::vector<std::vector<uint64_t>>().swap(worker->blocks.times);
    for (const std::vector<uint64_t>& block : worker->blocks.cpu) {
      runs.succeededCpu.insert(runs.succeededCpu.end(), block.begin(), block.end());
    }
    std::vector<std::vector<uint64_t>>().swap(worker->blocks.cpu);
    addFailures(&runs.failures, worker->failures);
    addTotals(&runs.totals, worker->totals);
    runs.longestTimeoutMicros = std::max(runs.longestTimeoutMicros, worker->longestTimeoutMicros);
    runs.failedMicros.insert(runs.failedMicros.end(), worker->failedMicros.begin(), worker->failedMicros.end());
    std::vector<uint64_t>().swap(worker->failedMicros);
  }
  if (log->metrics != nullptr) {
    gatherMetrics(&runs, workers, *log->metrics, log->keepDetails);
    summarizeMetrics(&runs);
  }
  for (WorkerRuns* worker : workers) {
    if (log->keepDetails) {
      runs.details.push_back(worker);
    } else {
      delete worker;
    }
  }
  std::sort(runs.micros.begin(), runs.micros.end());
  std::sort(runs.failedMicros.begin(), runs.failedMicros.end());
  std::sort(runs.succeededCpu.begin(), runs.succeededCpu.end());
  for (const Failure& failure : runs.failures) runs.failed += failure.count;
  log->done.store(0);
  return runs;
}

void releaseRuns(BatchRuns* runs) {
  for (WorkerRuns* worker : runs->details) delete worker;
  runs->details.clear();
  std::vector<uint64_t>().swap(runs->micros);
  std::vector<uint64_t>().swap(runs->failedMicros);
  std::vector<uint64_t>().swap(runs->succeededCpu);
  std::vector<uint64_t>().swap(runs->firstMicros);
  std::vector<MetricValues>().swap(runs->metricValues);
}
