// The measuring options' report; see report.h.

#include "report/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "stats/ratestats.h"
#include "stats/sweep.h"
#include "stats/union.h"

namespace {

// Formats the figures of a batch, a sweep and a paced run as lines of text. runReport, rateReport
// and totalsReport work from figures summarized beforehand, while sweepRows does its own grouping:
// it pools the batches of one parallel count and hands the rows to sweepTable and
// sweepTotalsReport. Reports that do not apply return an empty list, so a caller can append them
// without asking first. Small helpers for times, bars and totals keep the wording alike across the
// reports.
std::string timesLine(const char* name, const RunTimes& times) {
  return std::string(name) + ": min " + millis(static_cast<double>(times.minMicros)) + " ms, median " +
         millis(times.medianMicros) + " ms, mean " + millis(times.meanMicros) + " ms +/- " +
         millis(times.stddevMicros) + " ms, p90 " + millis(static_cast<double>(times.p90Micros)) + " ms, p99 " +
         millis(static_cast<double>(times.p99Micros)) + " ms, max " + millis(static_cast<double>(times.maxMicros)) +
         " ms";
}

// When runs failed, their quick refusals or slow time-outs mix into the run
// times: the successful runs' own, on a line of their own.
std::string succeededLine(const char* figure, uint64_t failed, uint64_t runs, const RunTimes& times) {
  // No successful run means no times to show; runs is used for this message alone.
  if (times.runs == 0)
    return formatted("%s of the successful runs: none, all %llu failed", figure, static_cast<unsigned long long>(runs));
  // The count here is that of the times summarized, not total less failed.
  std::string name = formatted("%s of the %llu successful runs (%llu failed left out)", figure,
                               static_cast<unsigned long long>(times.runs), static_cast<unsigned long long>(failed));
  return timesLine(name.c_str(), times);
}

// Failed runs may be quick refusals: the successful ones a second beside them.
std::string throughputLine(const BatchFigures& figures) {
  std::string line = formatted("Throughput: %.1f runs per second", figures.runsPerSecond);
  if (figures.failed == 0) return line;
  return line + formatted(", %.1f successful", figures.succeededPerSecond);
}

// A bar of at most width marks, in proportion to value over most.
std::string bar(double value, double most, int width) {
  // Adding 0.5 rounds to the nearest mark: 30 of 80 at width 40 is 15.5, cut to 15. A most of zero
  // gives length 0 instead of a division by zero.
  int length = most > 0 ? static_cast<int>(value / most * width + 0.5) : 0;
  // A value above zero keeps at least one mark, so 1 of 1000 at width 40, which rounds to 0, still
  // shows.
  return std::string(static_cast<size_t>(std::clamp(length, value > 0 ? 1 : 0, width)), '#');
}

}  // namespace

std::string failuresLine(const BatchFigures& figures) {
  std::string line = formatted("Runs: %llu, failed: %llu", static_cast<unsigned long long>(figures.runs),
                               static_cast<unsigned long long>(figures.failed));
  // Sorted as a copy, since the figures are const and their own order stays as it was.
  std::vector<Failure> failures = figures.failures;
  // By kind and then by code, so that the same failures read the same whatever order they came in.
  std::sort(failures.begin(), failures.end(),
            [](const Failure& a, const Failure& b) { return a.kind != b.kind ? a.kind < b.kind : a.code < b.code; });
  for (size_t i = 0; i < failures.size(); ++i) {
    line += i == 0 ? " (" : ", ";
    // A time-out is shown without a code. The other kinds print theirs, with "wait error" in place
    // of the usual kind name for a failed wait.
    line += failures[i].kind == FailureKind::timeout
                ? formatted("timeout: %llu", static_cast<unsigned long long>(failures[i].count))
                : formatted("%s %lu: %llu",
                            failures[i].kind == FailureKind::wait ? "wait error" : failureKindName(failures[i].kind),
                            static_cast<unsigned long>(failures[i].code),
                            static_cast<unsigned long long>(failures[i].count));
  }
  if (!failures.empty()) line += ")";
  return line;
}

std::vector<std::string> runReport(const BatchFigures& figures) {
  // Returns early, so the figures below are not shown for a batch that measured nothing.
  if (figures.runs == 0) return {"Runs: 0 (no runs to measure)"};
  const RunTimes& times = figures.runTime;
  std::vector<std::string> lines = {
      failuresLine(figures),
      throughputLine(figures),
      timesLine("Run time", times),
  };
  // The summary of all runs gives the total, and the successful runs' summary the times.
  if (figures.failed > 0) lines.push_back(succeededLine("Run time", figures.failed, times.runs, figures.succeeded));
  lines.push_back("Children's CPU time: user " + millis(static_cast<double>(figures.userMicros)) + " ms, system " +
                  millis(static_cast<double>(figures.systemMicros)) + " ms; per run mean " +
                  millis(figures.cpuMeanPerRun) + " ms, max " + millis(static_cast<double>(figures.cpuMaxPerRun)) +
                  " ms");
  // This line and the next are independent: when some peaks were read and others not, both appear.
  if (figures.peakKnown) {
    lines.push_back(formatted("Peak memory per run: mean %.0f KiB, max %llu KiB", figures.meanPeakKiB,
                              static_cast<unsigned long long>(figures.maxPeakKiB)));
  }
  if (figures.peaksUnknown > 0) {
    lines.push_back(formatted("Peak memory unknown for %llu of %llu runs: %s",
                              static_cast<unsigned long long>(figures.peaksUnknown),
                              static_cast<unsigned long long>(times.runs), unknownPeakReason()));
  }
  const std::vector<Bin>& bins = figures.histogram;
  uint64_t most = 0;
  // The fullest bin sets the scale, and its bar takes all 40 marks.
  for (const Bin& bin : bins) most = std::max(most, bin.count);
  lines.push_back("Run times:");
  for (const Bin& bin : bins) {
    // Bars are padded to 40 columns so that the counts after them line up.
    lines.push_back(formatted("  %10s ms .. %10s ms  %-40s %llu", millis(static_cast<double>(bin.fromMicros)).c_str(),
                              millis(static_cast<double>(bin.toMicros)).c_str(),
                              bar(static_cast<double>(bin.count), static_cast<double>(most), 40).c_str(),
                              static_cast<unsigned long long>(bin.count)));
  }
  return lines;
}

std::vector<std::string> timeoutReport(const BatchRuns& runs, uint64_t timeoutMicros) {
  // No limit, or an overrun within the slack, reports nothing. With a limit of 1 s and a slack of
  // 0.2 s, a longest run of 1.2 s is still quiet, while 1.5 s is reported as 0.500 s past.
  if (timeoutMicros == 0 || runs.longestTimeoutMicros <= timeoutMicros + kTimeoutSlackMicros) return {};
  // The test above has shown the longest time to exceed the limit, so this unsigned subtraction
  // cannot wrap.
  return {formatted("Time limit %s s: the tool fell behind it, a run that timed out ended up to %s s past it",
                    formatted("%.3f", static_cast<double>(timeoutMicros) / 1e6).c_str(),
                    formatted("%.3f", static_cast<double>(runs.longestTimeoutMicros - timeoutMicros) / 1e6).c_str())};
}

namespace {

// A total in whole ms, or the median of an even count between two of them.
std::string totalText(double ms) { return formatted(ms == std::floor(ms) ? "%.0f" : "%.1f", ms); }

// One batch is singular; zero and the rest take the plural.
std::string batchCount(uint64_t count) {
  return formatted("%llu batch%s", static_cast<unsigned long long>(count), count == 1 ? "" : "es");
}

// Min and max are printed as whole ms because the totals are whole; the median alone may fall on a
// half, which totalText handles.
std::string totalsLine(const std::string& what, const Spread& spread) {
  return formatted("Totals of %s: mean %.1f ms +/- %.1f ms, min %.0f ms, median %s ms, max %.0f ms", what.c_str(),
                   spread.mean, spread.stddev, spread.min, totalText(spread.median).c_str(), spread.max);
}

}  // namespace

// The spread is over batch totals, one value a batch, not over the runs in them.
Spread totalsSpreadOf(const std::vector<BatchResult>& batches) {
  std::vector<double> totals;
  for (const BatchResult& batch : batches) totals.push_back(batch.totalMs);
  return spreadOf(totals);
}

// The count is only for the wording and must be the number of batches that the spread was made
// from.
std::vector<std::string> totalsReport(const Spread& totals, uint64_t batches) {
  return {totalsLine(batchCount(batches), totals)};
}

// Works in two passes: the first gathers the row keys and the measured values, the second fills in
// what depends on the base row and on all rows together.
std::vector<SweepRow> sweepRows(const std::vector<BatchResult>& batches, size_t candidate) {
  // The distinct parallel counts in the order first met. A list of 4, 1, 4 gives rows for 4 and 1.
  std::vector<int32_t> counts;
  for (const BatchResult& batch : batches) {
    if (batch.candidate == candidate && std::find(counts.begin(), counts.end(), batch.parallelCount) == counts.end()) {
      counts.push_back(batch.parallelCount);
    }
  }
  std::vector<SweepRow> rows;
  for (int32_t count : counts) {
    // Started afresh for each row, or one count's runs would leak into the next.
    BatchRuns runs{};
    uint64_t wall = 0;
    std::vector<double> totals;
    for (const BatchResult& batch : batches) {
      if (batch.parallelCount != count || batch.candidate != candidate) continue;
      // Pools the runs themselves, since a median or p99 of several batches cannot be had from the
      // batches' own medians and p99s.
      addRuns(&runs, batch.runs);
      // Wall times add up beside the pooled runs, so that the rate covers the row's whole measured
      // time.
      wall += batch.wallMicros;
      totals.push_back(batch.totalMs);
    }
    RunTimes times = summarizeRunTimes(runs.micros);
    Spread spread = spreadOf(totals);
    // The two ones and the false are placeholders for speedup, efficiency and best, set below once
    // the rows are complete.
    rows.push_back(SweepRow{count, totals.size(), spread.mean, runsPerSecond(times.runs, wall), 1, 1,
                            times.medianMicros, times.p99Micros, false, spread, candidate});
  }
  // A candidate without batches has no base row, and the iterator below could not be followed.
  if (rows.empty()) return rows;
  // The row every other is measured against: the fewest workers, wherever
  // the list put them, so that a descending sweep scales as an ascending one.
  const SweepRow base = *std::min_element(
      rows.begin(), rows.end(), [](const SweepRow& a, const SweepRow& b) { return a.parallelCount < b.parallelCount; });
  std::vector<SweepPoint> points;
  for (SweepRow& row : rows) {
    // A base that achieved no runs per second gives 0 rather than a division by zero.
    row.speedup = base.runsPerSecond > 0 ? row.runsPerSecond / base.runsPerSecond : 0;
    // Perfect scaling from the base row's workers is 1, whatever that row's count.
    row.efficiency = row.speedup * base.parallelCount / row.parallelCount;
    // One point a row in the same order, so that the knee's index is also a row's index.
    points.push_back(SweepPoint{row.parallelCount, row.runsPerSecond});
  }
  // A negative index means no knee, and then no row is marked best.
  int knee = kneeOf(points);
  if (knee >= 0) rows[static_cast<size_t>(knee)].best = true;
  return rows;
}

// Relies on the totals' spread that sweepRows stored in the row, so the batches are not needed
// again.
std::vector<std::string> sweepTotalsReport(const std::vector<SweepRow>& rows) {
  std::vector<std::string> lines;
  for (const SweepRow& row : rows) {
    lines.push_back(totalsLine(batchCount(row.batches) + formatted(" of -p %d", row.parallelCount), row.totals));
  }
  return lines;
}

std::vector<std::string> sweepTable(const std::vector<SweepRow>& rows, int32_t runCount) {
  // The highest rate in the sweep is the full length of the bars. If it is zero, bar draws none.
  double most = 0;
  for (const SweepRow& row : rows) most = std::max(most, row.runsPerSecond);
  // The column widths in the heading must match those of the row format below; the bar and the
  // mark after it have no heading.
  std::vector<std::string> lines = {
      runCount > 0 ? formatted("Sweep, %d runs per worker:", runCount)
                   : std::string("Sweep, runs started for the duration:"),
      formatted("%9s %10s %10s %8s %10s %10s %10s", "parallel", "total ms", "runs/s", "speedup", "efficiency",
                "median ms", "p99 ms"),
  };
  for (const SweepRow& row : rows) {
    std::string line = formatted("%9d %10.1f %10.1f %8.2f %10.2f %10s %10s  %-30s%s", row.parallelCount, row.totalMs,
                                 row.runsPerSecond, row.speedup, row.efficiency, millis(row.medianMicros).c_str(),
                                 millis(static_cast<double>(row.p99Micros)).c_str(),
                                 bar(row.runsPerSecond, most, 30).c_str(), row.best ? " best" : "");
    // The bar is padded to 30 columns so that "best" lines up; on rows without it, or with a short
    // bar, the blanks at the end are cut. The numbers before ensure that something other than a
    // blank is found.
    lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
  }
  return lines;
}

// Response times start when a run was due, service times when it was launched, so the gap between
// the two lines shows the waiting.
std::vector<std::string> rateReport(const BatchFigures& figures) {
  const RateSummary& rate = figures.rate;
  std::vector<std::string> lines = {
      formatted("Rate: asked %.3f runs per second, achieved %.3f", rate.asked, rate.achieved),
      formatted("Late starts (over %.3f ms after the due time): %llu of %llu; lateness median ",
                static_cast<double>(rate.lateAfterMicros) / 1000.0, static_cast<unsigned long long>(rate.lateCount),
                static_cast<unsigned long long>(figures.runs)) +
          millis(rate.latenessMedianMicros) + " ms, p99 " + millis(static_cast<double>(rate.latenessP99Micros)) +
          " ms, max " + millis(static_cast<double>(rate.latenessMaxMicros)) + " ms",
      timesLine("Response time (due to end)", rate.response),
  };
  // The total here is the batch's run count, as the response times belong to the rate summary.
  if (figures.failed > 0) {
    lines.push_back(succeededLine("Response time", figures.failed, figures.runs, rate.succeededResponse));
  }
  lines.push_back(timesLine("Service time (launch to end)", figures.runTime));
  // Drops are mentioned, even as zero, only where the rate was bounded.
  if (rate.bounded) {
    lines.push_back(formatted("Dropped (due within the duration, never started): %llu",
                              static_cast<unsigned long long>(rate.dropped)));
  }
  // Only starts that found every worker busy, or dropped ones, call for
  // more workers; the others were late by the machine's wake-up alone.
  if (rate.busyKnown && rate.lateCount > rate.busyLateCount) {
    // The test above makes sure that the busy late starts are the fewer, so the difference is
    // above zero.
    lines.push_back(formatted("Late with a worker waiting for them: %llu (woken late: a loaded machine)",
                              static_cast<unsigned long long>(rate.lateCount - rate.busyLateCount)));
  }
  // Dropped runs alone are enough for the advice, even when it is not known whether workers were
  // busy. With no runs there is no mean time to reckon from.
  if (((rate.busyKnown && rate.busyLateCount > 0) || rate.dropped > 0) && figures.runs > 0) {
    lines.push_back(
        formatted("Every worker was busy: at %.3f runs per second a mean run of %s ms needs about %llu "
                  "workers (-p)",
                  rate.asked, millis(figures.runTime.meanMicros).c_str(),
                  static_cast<unsigned long long>(workersNeeded(rate.asked, figures.runTime.meanMicros))));
  }
  // Empty without stages, so a plain rate adds nothing here.
  for (const std::string& line : stagesReport(rate)) lines.push_back(line);
  return lines;
}

std::vector<std::string> stagesReport(const RateSummary& rate) {
  if (rate.stages.empty()) return {};
  std::vector<std::string> lines = {
      "Stages (each run counted in the stage it was due in; achieved: the launches "
      "within the stage's time):"};
  // The stages keep the order of the summary, each with one line of counts and, if it had runs,
  // lines of times.
  for (const StageSummary& stage : rate.stages) {
    // Equal rates at both ends are a steady stage, shown as one rate "for" a time; otherwise it is
    // a ramp "from" one "to" the other.
    std::string asked = stage.fromRate == stage.toRate
                            ? formatted("%.3f/s for %.3f s", stage.toRate, stage.seconds)
                            : formatted("%.3f to %.3f/s over %.3f s", stage.fromRate, stage.toRate, stage.seconds);
    std::string line =
        formatted("  %d, from %.3f s: %s: achieved %.3f/s; %llu due, %llu started, %llu late", stage.stage,
                  stage.startSeconds, asked.c_str(), stage.achieved, static_cast<unsigned long long>(stage.due),
                  static_cast<unsigned long long>(stage.runs), static_cast<unsigned long long>(stage.lateCount));
    // The same condition as in rateReport, so the total and the stages' shares appear together.
    if (rate.bounded) line += formatted(", %llu dropped", static_cast<unsigned long long>(stage.dropped));
    lines.push_back(line);
    // A stage without runs keeps its counts line, but has no times or metrics to follow.
    if (stage.runs == 0) continue;
    lines.push_back("    response median " + millis(stage.response.medianMicros) + " ms, p99 " +
                    millis(static_cast<double>(stage.response.p99Micros)) + " ms; service median " +
                    millis(stage.service.medianMicros) + " ms, p99 " +
                    millis(static_cast<double>(stage.service.p99Micros)) + " ms");
    for (const MetricSummary& metric : stage.metrics) {
      lines.push_back(formatted("    metric %s: %llu runs, median ", metric.name.c_str(),
                                static_cast<unsigned long long>(metric.all.runs)) +
                      metricValueText(metric.kind, metric.all.median) + ", p99 " +
                      metricValueText(metric.kind, metric.all.p99));
    }
  }
  return lines;
}

std::vector<std::string> abortReport(const CheckAbort& abort) {
  // Nothing for a batch that ran to its end.
  if (!abort.aborted) return {};
  return {
      formatted("Aborted: the check %s stayed broken for %.3f s over the last runs; the batch ended %.3f s after "
                "its start, with what it measured kept",
                abort.check.c_str(), abort.brokenSeconds, abort.atSeconds)};
}
