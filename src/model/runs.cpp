// A run and its result, a worker's runs and a batch's; see runs.h.

#include "model/runs.h"

#include <limits>

namespace {

// A packed record takes at most this many bytes (eight values of at most
// ten bytes each, and the flags).
constexpr size_t kRecordBytes = 96;

// Entries are keyed by kind and code together, so exit 1 and exit 2 stay apart. A pair not seen
// before goes to the end, which keeps the list in the order of first sight.
void countFailure(std::vector<Failure>* failures, FailureKind kind, uint32_t code, uint64_t count) {
  for (Failure& failure : *failures) {
    if (failure.kind == kind && failure.code == code) {
      failure.count += count;
      return;
    }
  }
  failures->push_back(Failure{kind, code, count});
}

// Seven bits at a time, lowest first; the high bit says more follow.
void putNumber(std::vector<uint8_t>* bytes, uint64_t value) {
  // 300 goes out as 0xAC, 0x02: its low seven bits (44) with the high bit set, then 300 >> 7 = 2.
  // Zero still takes one byte, and a full 64-bit value takes ten.
  while (value >= 0x80) {
    bytes->push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  bytes->push_back(static_cast<uint8_t>(value));
}

// The inverse of putNumber. It leaves the caller's pointer just past the number and stops only at
// a byte with a clear high bit, so it must start on a number's first byte.
uint64_t takeNumber(const uint8_t** at) {
  uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    uint8_t byte = *(*at)++;
    // Widened before the shift: the later groups land beyond the 32nd bit.
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
}

// One bit each, so that a record's flags share a byte. A child that exited sets neither kSignalled
// nor kUnknown; kDue also tells forEachRun that one more number follows.
enum Flags : uint8_t { kSignalled = 1, kUnknown = 2, kTimedOut = 4, kDue = 8, kNoPeak = 16 };

}  // namespace

void packRecord(WorkerRuns* mine, const RunRecord& record) {
  // Asking for the largest record's room up front keeps each record whole within one block, which
  // forEachRun relies on when it reads block by block.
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
  // The 0 holds the place, so the count of numbers stays fixed; kNoPeak is what tells it from a
  // measured peak of 0.
  putNumber(bytes, result.peakKiB == kPeakUnknown ? 0 : result.peakKiB);
  // The one optional number comes last, so the others are at the same position in every record.
  if (record.dueMicros >= 0) putNumber(bytes, static_cast<uint64_t>(record.dueMicros));
  // The base for the next step. forEachRun sums the steps from 0, so this must be 0 before a
  // worker's first record.
  mine->lastStartMicros = record.startMicros;
}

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
  // A run over its time limit fails even if its child then exited with 0.
  return result.timedOut || result.end != ChildEnd::exited || result.code != 0;
}

void countRunFailure(std::vector<Failure>* failures, const RunResult& result) {
  // The order decides: a timed-out run counts as a timeout however its child ended, so each failed
  // run is counted once. The code is 0, so all timeouts share one entry.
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

void addFailures(std::vector<Failure>* into, const std::vector<Failure>& from) {
  for (const Failure& failure : from) countFailure(into, failure.kind, failure.code, failure.count);
}

namespace {

// The column's value at place, which moves on to the next; NaN past its end.
double nextValue(const MetricColumn& column, std::pair<size_t, size_t>* place) {
  while (place->first < column.size() && place->second == column[place->first].size()) *place = {place->first + 1, 0};
  // The loop above steps over used-up blocks, and over empty ones too, before this asks whether a
  // value is left.
  if (place->first == column.size()) return std::numeric_limits<double>::quiet_NaN();
  return column[place->first][place->second++];
}

}  // namespace

void forEachRun(const WorkerRuns& worker, void (*visit)(const RunRecord& record, void* context), void* context) {
  // One record and one array of values serve all the visits, so a visitor must copy what it wants
  // to keep, the metrics included.
  RunRecord record{};
  record.worker = worker.worker;
  std::vector<double> values(worker.metrics.size());
  // Where each column's next value is: its block and its place there.
  std::vector<std::pair<size_t, size_t>> places(worker.metrics.size());
  // Carried across blocks, as the steps are: steps of 100 and 50 give starts of 100 and 150, even
  // when a new block begins between them.
  uint64_t start = 0;
  for (const std::vector<uint8_t>& block : worker.blocks.details) {
    const uint8_t* at = block.data();
    const uint8_t* end = at + block.size();
    while (at < end) {
      uint8_t flags = *at++;
      // From here the numbers must be taken in the order packRecord puts them; nothing in the
      // bytes names them.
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
      // Each column moves on by one value a run, which keeps the columns in step with the records.
      for (size_t i = 0; i < values.size(); ++i) values[i] = nextValue(worker.metrics[i], &places[i]);
      record.metrics = values.empty() ? nullptr : values.data();
      record.metricCount = values.size();
      visit(record, context);
      ++record.run;
    }
  }
}

void addRunTotals(RunTotals* into, const RunResult& result) {
  into->userMicros += result.userMicroseconds;
  into->systemMicros += result.systemMicroseconds;
  // The largest sum of a single run, not the largest user time plus the largest system time, which
  // may come from different runs.
  into->maxCpuMicros = std::max(into->maxCpuMicros, result.userMicroseconds + result.systemMicroseconds);
  // Unknown peaks stay out of the sum, so a mean peak has to divide by the runs less peaksUnknown.
  if (result.peakKiB == kPeakUnknown) {
    ++into->peaksUnknown;
  } else {
    into->peakKiBSum += result.peakKiB;
    into->peakKiBMax = std::max(into->peakKiBMax, result.peakKiB);
  }
}

void addTotals(RunTotals* into, const RunTotals& from) {
  into->userMicros += from.userMicros;
  into->systemMicros += from.systemMicros;
  into->maxCpuMicros = std::max(into->maxCpuMicros, from.maxCpuMicros);
  into->peakKiBSum += from.peakKiBSum;
  into->peakKiBMax = std::max(into->peakKiBMax, from.peakKiBMax);
  into->peaksUnknown += from.peaksUnknown;
}

void countRun(BatchRuns* into, const RunResult& result, uint64_t micros) {
  if (runFailed(result)) {
    countRunFailure(&into->failures, result);
    // Appended in the order of the calls; BatchRuns holds these times sorted, so they need sorting
    // once the last run is in.
    into->failedMicros.push_back(micros);
  }
  addRunTotals(&into->totals, result);
}
