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
// A packed record takes at most this many bytes (eight values of at most
// ten bytes each, and the flags).
constexpr size_t kRecordBytes = 96;

void countFailure(std::vector<Failure>* failures, FailureKind kind, uint32_t code, uint64_t count) {
  for (Failure& failure : *failures) {
    if (failure.kind == kind && failure.code == code) {
      failure.count += count;
      return;
    }
  }
  failures->push_back(Failure{kind, code, count});
}

void addFailures(std::vector<Failure>* into, const std::vector<Failure>& from) {
  for (const Failure& failure : from) countFailure(into, failure.kind, failure.code, failure.count);
}

// Seven bits at a time, lowest first; the high bit says more follow.
void putNumber(std::vector<uint8_t>* bytes, uint64_t value) {
  while (value >= 0x80) {
    bytes->push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  bytes->push_back(static_cast<uint8_t>(value));
}

uint64_t takeNumber(const uint8_t** at) {
  uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    uint8_t byte = *(*at)++;
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
}

template <typename T>
std::vector<T>* blockWithRoom(std::vector<std::vector<T>>* blocks, size_t room, size_t blockSize) {
  if (blocks->empty() || blocks->back().capacity() - blocks->back().size() < room) {
    blocks->emplace_back();
    blocks->back().reserve(std::max(blockSize, room));
  }
  return &blocks->back();
}

enum Flags : uint8_t { kSignalled = 1, kUnknown = 2, kTimedOut = 4, kDue = 8, kNoPeak = 16 };

void packRecord(WorkerRuns* mine, const RunRecord& record) {
  std::vector<uint8_t>* bytes = blockWithRoom(&mine->blocks.details, kRecordBytes, mine->blockRuns * 16);
  const RunResult& result = record.result;
  uint8_t flags = (result.end == ChildEnd::signalled ? kSignalled : 0) |
                  (result.end == ChildEnd::unknown ? kUnknown : 0) | (result.timedOut ? kTimedOut : 0) |
                  (record.dueMicros >= 0 ? kDue : 0) | (result.peakKiB == kPeakUnknown ? kNoPeak : 0);
  bytes->push_back(flags);
  // Starts only grow within a worker, so the step from the last is small.
  putNumber(bytes, record.startMicros - mine->lastStartMicros);
  putNumber(bytes, record.micros);
  putNumber(bytes, result.code);
  putNumber(bytes, result.userMicroseconds);
  putNumber(bytes, result.systemMicroseconds);
  putNumber(bytes, result.peakKiB == kPeakUnknown ? 0 : result.peakKiB);
  if (record.dueMicros >= 0) putNumber(bytes, static_cast<uint64_t>(record.dueMicros));
  mine->lastStartMicros = record.startMicros;
}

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

void summarizeMetrics(BatchRuns* runs) {
  runs->metrics.clear();
  for (const MetricValues& values : runs->metricValues) {
    MetricFigures succeeded = summarizeMetric(values.succeeded);
    MetricFigures all = values.failed.empty() ? succeeded : summarizeMetric(values.succeeded, values.failed);
    runs->metrics.push_back(MetricSummary{values.name, values.kind, all, succeeded});
  }
}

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

const char* failureKindName(FailureKind kind) {
  switch (kind) {
    case FailureKind::exit:
      return "exit";
    case FailureKind::signal:
      return "signal";
    case FailureKind::timeout:
      return "timeout";
    case FailureKind::wait:
      return "wait";
  }
  return "exit";
}

bool runFailed(const RunResult& result) {
  return result.timedOut || result.end != ChildEnd::exited || result.code != 0;
}

WorkerRuns* startRecording(const RunLog* /*log*/, int32_t worker, int64_t expectedRuns) {
  auto* mine = new WorkerRuns{};
  mine->worker = worker;
  mine->blockRuns =
      static_cast<size_t>(expectedRuns < 0 ? kBlockRuns : std::clamp<int64_t>(expectedRuns, 1, kBlockRuns));
  return mine;
}

void countRunFailure(std::vector<Failure>* failures, const RunResult& result) {
  if (result.timedOut) {
    countFailure(failures, FailureKind::timeout, 0, 1);
  } else if (result.end == ChildEnd::unknown) {
    countFailure(failures, FailureKind::wait, result.code, 1);
  } else if (result.end == ChildEnd::signalled) {
    countFailure(failures, FailureKind::signal, result.code, 1);
  } else if (result.code != 0) {
    countFailure(failures, FailureKind::exit, result.code, 1);
  }
}

void recordRun(RunLog* log, WorkerRuns* mine, const RunRecord& record, const std::vector<double>* values) {
  if (log->metrics != nullptr) recordMetrics(mine, values, runFailed(record.result));
  blockWithRoom(&mine->blocks.times, 1, mine->blockRuns)->push_back(record.micros);
  if (log->keepDetails) packRecord(mine, record);
  const RunResult& result = record.result;
  countRunFailure(&mine->failures, result);
  if (runFailed(result)) mine->failedMicros.push_back(record.micros);
  if (result.timedOut) mine->longestTimeoutMicros = std::max(mine->longestTimeoutMicros, record.micros);
  mine->userMicros += result.userMicroseconds;
  mine->systemMicros += result.systemMicroseconds;
  mine->maxCpuMicros = std::max(mine->maxCpuMicros, result.userMicroseconds + result.systemMicroseconds);
  if (result.peakKiB == kPeakUnknown) {
    ++mine->peaksUnknown;
  } else {
    mine->peakKiBSum += result.peakKiB;
    mine->peakKiBMax = std::max(mine->peakKiBMax, result.peakKiB);
  }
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
    addFailures(&runs.failures, worker->failures);
    runs.userMicros += worker->userMicros;
    runs.systemMicros += worker->systemMicros;
    runs.maxCpuMicros = std::max(runs.maxCpuMicros, worker->maxCpuMicros);
    runs.peakKiBSum += worker->peakKiBSum;
    runs.peakKiBMax = std::max(runs.peakKiBMax, worker->peakKiBMax);
    runs.peaksUnknown += worker->peaksUnknown;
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
  for (const Failure& failure : runs.failures) runs.failed += failure.count;
  log->done.store(0);
  return runs;
}

void releaseRuns(BatchRuns* runs) {
  for (WorkerRuns* worker : runs->details) delete worker;
  runs->details.clear();
  std::vector<uint64_t>().swap(runs->micros);
  std::vector<uint64_t>().swap(runs->failedMicros);
  std::vector<uint64_t>().swap(runs->firstMicros);
  std::vector<MetricValues>().swap(runs->metricValues);
}

void addRuns(BatchRuns* into, const BatchRuns& from) {
  mergeSorted(&into->micros, from.micros);
  addFailures(&into->failures, from.failures);
  into->failed += from.failed;
  into->userMicros += from.userMicros;
  into->systemMicros += from.systemMicros;
  into->maxCpuMicros = std::max(into->maxCpuMicros, from.maxCpuMicros);
  into->peakKiBSum += from.peakKiBSum;
  into->peakKiBMax = std::max(into->peakKiBMax, from.peakKiBMax);
  into->peaksUnknown += from.peaksUnknown;
  into->longestTimeoutMicros = std::max(into->longestTimeoutMicros, from.longestTimeoutMicros);
  mergeSorted(&into->failedMicros, from.failedMicros);
  into->firstMicros.insert(into->firstMicros.end(), from.firstMicros.begin(), from.firstMicros.end());
  addMetrics(into, from);
}

namespace {

// The column's value at place, which moves on to the next; NaN past its end.
double nextValue(const MetricColumn& column, std::pair<size_t, size_t>* place) {
  while (place->first < column.size() && place->second == column[place->first].size()) *place = {place->first + 1, 0};
  if (place->first == column.size()) return std::numeric_limits<double>::quiet_NaN();
  return column[place->first][place->second++];
}

}  // namespace

void forEachRun(const WorkerRuns& worker, void (*visit)(const RunRecord& record, void* context), void* context) {
  RunRecord record{};
  record.worker = worker.worker;
  std::vector<double> values(worker.metrics.size());
  // Where each column's next value is: its block and its place there.
  std::vector<std::pair<size_t, size_t>> places(worker.metrics.size());
  uint64_t start = 0;
  for (const std::vector<uint8_t>& block : worker.blocks.details) {
    const uint8_t* at = block.data();
    const uint8_t* end = at + block.size();
    while (at < end) {
      uint8_t flags = *at++;
      start += takeNumber(&at);
      record.startMicros = start;
      record.micros = takeNumber(&at);
      record.result.end = (flags & kUnknown) != 0     ? ChildEnd::unknown
                          : (flags & kSignalled) != 0 ? ChildEnd::signalled
                                                      : ChildEnd::exited;
      record.result.timedOut = (flags & kTimedOut) != 0;
      record.result.code = static_cast<uint32_t>(takeNumber(&at));
      record.result.userMicroseconds = takeNumber(&at);
      record.result.systemMicroseconds = takeNumber(&at);
      record.result.peakKiB = takeNumber(&at);
      if ((flags & kNoPeak) != 0) record.result.peakKiB = kPeakUnknown;
      record.dueMicros = (flags & kDue) != 0 ? static_cast<int64_t>(takeNumber(&at)) : -1;
      for (size_t i = 0; i < values.size(); ++i) values[i] = nextValue(worker.metrics[i], &places[i]);
      record.metrics = values.empty() ? nullptr : values.data();
      record.metricCount = values.size();
      visit(record, context);
      ++record.run;
    }
  }
}
