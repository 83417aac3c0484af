// The measuring options' report; see report.h.

#include "report.h"

#include <algorithm>
#include <cstdio>

namespace {

// Turns measured batches into finished lines of text and prints nothing itself. A single batch is
// summarized by runReport, while several give either the spread of their totals or a sweep. For a
// sweep, sweepRows pools neighbouring batches and then compares the rows, and sweepTable draws the
// result. Pieces of text are built by format, whose buffer limits each call to 255 characters.
template <typename... Values>
std::string format(const char* pattern, Values... values) {
  char line[256];
  int length = std::snprintf(line, sizeof line, pattern, values...);
  // snprintf returns the length the whole text would have had, or a negative value on error, so
  // the clamp keeps the count within what the buffer holds.
  return std::string(line, static_cast<size_t>(std::clamp(length, 0, static_cast<int>(sizeof line) - 1)));
}

std::string bar(double value, double most, int width) {
  int length = most > 0 ? static_cast<int>(value / most * width + 0.5) : 0;
  // A value above zero gets at least one mark, so rare bins stay visible: 1 of 200 at width 40
  // rounds to 0 and is raised to 1, while 3 of 8 gives 15.
  return std::string(static_cast<size_t>(std::clamp(length, value > 0 ? 1 : 0, width)), '#');
}

std::string failuresLine(const BatchRuns& runs) {
  std::string line = format("Runs: %llu, failed: %llu", static_cast<unsigned long long>(runs.micros.size()),
                            static_cast<unsigned long long>(runs.failed));
  std::vector<Failure> failures = runs.failures;
  // Exit codes come before signals, each group in ascending order: when the kinds differ, a goes
  // first exactly if b is the signal.
  std::sort(failures.begin(), failures.end(), [](const Failure& a, const Failure& b) {
    return a.signalled != b.signalled ? b.signalled : a.code < b.code;
  });
  for (size_t i = 0; i < failures.size(); ++i) {
    line += i == 0 ? " (" : ", ";
    line += format("%s %d: %llu", failures[i].signalled ? "signal" : "exit", failures[i].code,
                   static_cast<unsigned long long>(failures[i].count));
  }
  if (!failures.empty()) line += ")";
  return line;
}

}  // namespace

double runsPerSecond(uint64_t runs, uint64_t wallMicros) {
  // Microseconds are scaled to seconds: 500 runs in 250000 give 2000 per second. A span of zero
  // yields 0 instead of a division by zero.
  return wallMicros > 0 ? static_cast<double>(runs) * 1e6 / static_cast<double>(wallMicros) : 0;
}

std::vector<std::string> runReport(const BatchRuns& runs, uint64_t wallMicros) {
  RunTimes times = summarizeRunTimes(runs.micros);
  std::vector<std::string> lines = {
      failuresLine(runs),
      format("Throughput: %.1f runs per second", runsPerSecond(times.runs, wallMicros)),
      format("Run time: min %.3f ms, median %.3f ms, mean %.3f ms +/- %.3f ms, p90 %.3f ms, p99 %.3f ms, "
             "max %.3f ms",
             times.minMs, times.medianMs, times.meanMs, times.stddevMs, times.p90Ms, times.p99Ms, times.maxMs),
      format("Children's CPU time: user %.3f ms, system %.3f ms", runs.userMicros / 1000.0, runs.systemMicros / 1000.0),
  };
  std::vector<Bin> bins = histogramOf(runs.micros, kHistogramBins);
  // The fullest bin sets the scale, so its bar takes all 40 columns and the others are drawn
  // relative to it.
  uint64_t most = 0;
  for (const Bin& bin : bins) most = std::max(most, bin.count);
  if (!bins.empty()) lines.push_back("Run times:");
  for (const Bin& bin : bins) {
    lines.push_back(format("  %10.3f ms .. %10.3f ms  %-40s %llu", bin.fromMs, bin.toMs,
                           bar(static_cast<double>(bin.count), static_cast<double>(most), 40).c_str(),
                           static_cast<unsigned long long>(bin.count)));
  }
  return lines;
}

std::vector<std::string> totalsReport(const std::vector<BatchResult>& batches) {
  std::vector<double> totals;
  for (const BatchResult& batch : batches) totals.push_back(batch.totalMs);
  Spread spread = spreadOf(totals);
  return {format("Totals of %zu batches: mean %.1f ms +/- %.1f ms, min %.0f ms, max %.0f ms", batches.size(),
                 spread.mean, spread.stddev, spread.min, spread.max)};
}

std::vector<SweepRow> sweepRows(const std::vector<BatchResult>& batches) {
  std::vector<SweepRow> rows;
  for (size_t first = 0; first < batches.size();) {
    size_t end = first;
    BatchRuns runs{};
    uint64_t wall = 0;
    double totals = 0;
    // The first test compares a batch with itself, so each group holds at least one batch. That
    // keeps the outer loop moving and the divisor end - first above zero. Equal counts that are
    // not adjacent form separate rows.
    for (; end < batches.size() && batches[end].parallelCount == batches[first].parallelCount; ++end) {
      addRuns(&runs, batches[end].runs);
      wall += batches[end].wallMicros;
      totals += batches[end].totalMs;
    }
    // Median and p99 come from the pooled runs of the group, not from averaging each batch's own
    // percentiles.
    RunTimes times = summarizeRunTimes(runs.micros);
    // The two ones and the false are placeholders: speedup, efficiency and best need all rows and
    // are set below.
    rows.push_back(SweepRow{batches[first].parallelCount, totals / static_cast<double>(end - first),
                            runsPerSecond(times.runs, wall), 1, 1, times.medianMs, times.p99Ms, false});
    first = end;
  }
  // With no rows, max_element would return the end iterator, which must not be dereferenced.
  if (rows.empty()) return rows;
  // max_element keeps the first of equal rows, so a tie goes to the earlier one.
  auto best = std::max_element(rows.begin(), rows.end(),
                               [](const SweepRow& a, const SweepRow& b) { return a.runsPerSecond < b.runsPerSecond; });
  best->best = true;
  for (SweepRow& row : rows) {
    // With 100 runs per second in the first row and 340 at a parallel count of 4, speedup is 3.4
    // and efficiency 0.85.
    row.speedup = rows[0].runsPerSecond > 0 ? row.runsPerSecond / rows[0].runsPerSecond : 0;
    row.efficiency = row.speedup / row.parallelCount;
  }
  return rows;
}

std::vector<std::string> sweepTable(const std::vector<SweepRow>& rows, int32_t runCount) {
  double most = 0;
  for (const SweepRow& row : rows) most = std::max(most, row.runsPerSecond);
  std::vector<std::string> lines = {
      format("Sweep, %d runs per worker:", runCount),
      format("%9s %10s %10s %8s %10s %10s %10s", "parallel", "total ms", "runs/s", "speedup", "efficiency", "median ms",
             "p99 ms"),
  };
  for (const SweepRow& row : rows) {
    std::string line = format("%9d %10.1f %10.1f %8.2f %10.2f %10.3f %10.3f  %-30s%s", row.parallelCount, row.totalMs,
                              row.runsPerSecond, row.speedup, row.efficiency, row.medianMs, row.p99Ms,
                              bar(row.runsPerSecond, most, 30).c_str(), row.best ? " best" : "");
    // The bar is padded to 30 columns so that "best" lines up; on the other rows that padding
    // would be left as trailing blanks.
    lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
  }
  return lines;
}

std::string isoStamp(const UtcTime& time) {
  return format("%04u-%02u-%02uT%02u:%02u:%02uZ", unsigned{time.year}, unsigned{time.month}, unsigned{time.day},
                unsigned{time.hour}, unsigned{time.minute}, unsigned{time.second});
}
