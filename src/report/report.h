// What the measuring options print after the totals, as lines of ASCII
// text (the driver prints them in the build's text).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/abort.h"
#include "model/rate.h"
#include "model/runs.h"
#include "model/text.h"
#include "platform/platform.h"
#include "stats/figures.h"
#include "stats/statistics.h"

// One timed batch.
struct BatchResult {
  int32_t parallelCount;
  int32_t runCount;
  int32_t repeat;  // which repeat of its parallel count, from 0
  UtcTime start;
  UtcTime end;
  uint32_t totalMs;     // as printed
  uint64_t wallMicros;  // the same span, finer, for rates
  BatchRuns runs;
  bool paced = false;  // with --rate: the runs were due at fixed times
  RateSummary rate = {};
  size_t candidate = 0;       // with --parameter-list: which candidate ran, from 0
  BatchFigures figures = {};  // made once the batch ended
  CheckAbort abort = {};      // with --abort-on-check: the check that ended it early
};

// One row of a sweep: the batches of one parallel count taken together.
struct SweepRow {
  int32_t parallelCount;
  uint64_t batches;
  double totalMs;  // mean over the row's batches
  double runsPerSecond;
  double speedup;     // over the row of the smallest parallel count
  double efficiency;  // the speedup over what the row's workers promise against that row's
  double medianMicros;
  uint64_t p99Micros;
  bool best;             // the knee (sweep.h)
  Spread totals;         // of the row's batch totals, in ms
  size_t candidate = 0;  // with --parameter-list: whose batches these are
};

// "Runs: 6, failed: 2 (exit 1: 1, signal 9: 1)"
std::string failuresLine(const BatchFigures& figures);

// --stats: runs, failures, throughput, run times, CPU time, memory and a
// histogram; a batch without runs says so and nothing more.
std::vector<std::string> runReport(const BatchFigures& figures);

// With --timeout, when a run that timed out ended more than a moment
// (kTimeoutSlackMicros) past the bound: how far the tool fell behind it.
// Empty otherwise.
std::vector<std::string> timeoutReport(const BatchRuns& runs, uint64_t timeoutMicros);

// A run ended at its bound takes up to 100 ms of grace after SIGTERM, and a
// little more to be reaped.
constexpr uint64_t kTimeoutSlackMicros = 200000;

// --stats: a line a metric the runs reported ("Metric request: 200 runs,
// min 10.120 ms, median ..."), and the successful runs' apart when some
// failed; nothing without metrics.
std::vector<std::string> metricReport(const BatchFigures& figures);

// A metric's value as the report shows it: a time in ms like the run
// times, a plain number with up to six significant digits.
std::string metricValueText(MetricKind kind, double value);

// The batch totals' spread, in ms.
Spread totalsSpreadOf(const std::vector<BatchResult>& batches);
// --repeat: the totals' mean, spread, range and median.
std::vector<std::string> totalsReport(const Spread& totals, uint64_t batches);

// The batches of one parallel count form a row, in the order of their
// first batches: the sweep's list as given.
// Only the given candidate's batches count: each candidate sweeps alone.
std::vector<SweepRow> sweepRows(const std::vector<BatchResult>& batches, size_t candidate = 0);
// A repeated sweep: a totals line per row.
std::vector<std::string> sweepTotalsReport(const std::vector<SweepRow>& rows);
std::vector<std::string> sweepTable(const std::vector<SweepRow>& rows, int32_t runCount);

// With --rate: the achieved rate, the late starts and the response times
// beside the service times.
std::vector<std::string> rateReport(const BatchFigures& figures);

// With --abort-on-check: which check ended the batch early, and when; nothing when none did.
std::vector<std::string> abortReport(const CheckAbort& abort);

// With a plan of rates: each stage's rate, starts and times, after the rate's lines.
std::vector<std::string> stagesReport(const RateSummary& rate);
