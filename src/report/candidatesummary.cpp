// Each candidate's own figures; see candidatesummary.h.

#include "report/candidatesummary.h"

#include <algorithm>

#include "stats/metricstats.h"
#include "stats/union.h"

// Pools each candidate's batches into one row of figures and lays the rows out as text.
// summarizeCandidates makes a row for each pairing of parallel count and candidate, and the other
// functions only read those rows. candidateTable builds its cells from the row names, metric names
// and metric texts and then aligns them, while candidateStatsReport writes a longer block per row.
// A row is made even when no batch matches, so readers must cope with zero runs.
std::vector<CandidateSummary> summarizeCandidates(const std::vector<BatchResult>& batches,
                                                  const std::vector<std::string>& names,
                                                  const std::vector<bool>& measured, const std::vector<int32_t>& counts,
                                                  const std::vector<Check>& checks) {
  std::vector<CandidateSummary> rows;
  // The count is the outer loop, so all candidates at one parallel count stand next to each other
  // in the rows.
  for (int32_t count : counts) {
    for (size_t c = 0; c < names.size(); ++c) {
      // One candidate's runs at a time: the copy lasts only for its figures.
      BatchRuns runs{};
      uint64_t wall = 0;
      uint64_t own = 0;
      for (const BatchResult& batch : batches) {
        // The whole list is scanned for each row, so a candidate's batches may lie anywhere in it
        // and need not be adjacent.
        if (batch.candidate != c || batch.parallelCount != count) continue;
        addRuns(&runs, batch.runs);
        wall += batch.wallMicros;
        ++own;
      }
      // A candidate beyond the end of measured counts as not measured. The empty figures and the
      // zero spread are filled in just below.
      CandidateSummary row{names[c], c, count, own, c < measured.size() && measured[c], {}, 0};
      row.figures = figuresOf(runs, wall, nullptr, nullptr, checks);
      // A rate's figures are each batch's own: such checks stay with the batches.
      std::erase_if(row.figures.checks, [](const CheckResult& result) { return checkNeedsRate(*result.check); });
      row.spreadMicros = medianDeviationOf(runs.micros);
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

std::string summaryRowName(const CandidateSummary& row, bool sweep) {
  // In a sweep a candidate has a row for each parallel count, and the suffix is what tells them
  // apart.
  return sweep ? row.name + formatted(" -p %d", row.parallel) : row.name;
}

std::vector<std::string> summaryMetricNames(const std::vector<CandidateSummary>& rows) {
  std::vector<std::string> names;
  for (const CandidateSummary& row : rows) {
    for (const MetricSummary& metric : row.figures.metrics) {
      // The linear search keeps the order of first appearance, which becomes the column order; a
      // metric that only a later row reports is added at the end.
      if (std::find(names.begin(), names.end(), metric.name) == names.end()) names.push_back(metric.name);
    }
  }
  return names;
}

std::string summaryMetricText(const CandidateSummary& row, const std::string& metric) {
  const MetricSummary* found = findMetric(row.figures.metrics, metric);
  // A metric that is present but has no runs gets the same dash as a missing one, and the null
  // test must come first.
  if (found == nullptr || found->all.runs == 0) return "-";
  if (found->kind == MetricKind::time) return millis(found->all.median) + " ms";
  // %g keeps six significant digits, so 1200 prints as it is and 1234567 as 1.23457e+06.
  return formatted("%g", found->all.median);
}

namespace {

// A character a column: the values are UTF-8 as typed.
size_t columnsOf(const std::string& utf8) {
  // Continuation bytes are skipped: "\xC2\xB1" is two bytes but one column, and counting bytes
  // would leave its cell a blank short.
  return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The table's cells: the name on the left, every figure on the right.
std::vector<std::string> alignedLines(const std::vector<std::vector<std::string>>& cells) {
  // The first line fixes the number of columns, so cells must not be empty and no later line may
  // be longer than the first.
  std::vector<size_t> widths(cells[0].size(), 0);
  for (const auto& line : cells) {
    for (size_t c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], columnsOf(line[c]));
  }
  std::vector<std::string> lines;
  for (const auto& line : cells) {
    std::string text;
    for (size_t c = 0; c < line.size(); ++c) {
      // The width is the maximum over these same cells, so the unsigned subtraction cannot wrap.
      std::string pad(widths[c] - columnsOf(line[c]), ' ');
      text += "  " + (c == 0 ? line[c] + pad : pad + line[c]);
    }
    lines.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
  }
  return lines;
}

}  // namespace

std::vector<std::string> candidateTable(const std::vector<CandidateSummary>& rows, int32_t rounds, bool sweep,
                                        bool throughput) {
  if (rows.empty()) return {};
  std::vector<std::string> metrics = summaryMetricNames(rows);
  std::vector<std::vector<std::string>> cells = {{"candidate", "runs", "failed", "median", "\xC2\xB1", "p99"}};
  // The optional headings are added in the order the rows below add their cells: runs per second,
  // then the metrics.
  if (throughput) cells[0].push_back("runs/s");
  for (const std::string& metric : metrics) cells[0].push_back(metric + " median");
  for (const CandidateSummary& row : rows) {
    const BatchFigures& figures = row.figures;
    std::vector<std::string> line = {summaryRowName(row, sweep),
                                     formatted("%llu", static_cast<unsigned long long>(figures.runs)),
                                     formatted("%llu", static_cast<unsigned long long>(figures.failed))};
    if (figures.runs == 0) {
      // Three dashes stand for median, spread and p99, which keeps the later cells under their own
      // headings.
      line.insert(line.end(), {"-", "-", "-"});
    } else {
      line.push_back(millis(figures.runTime.medianMicros) + " ms");
      line.push_back(millis(row.spreadMicros) + " ms");
      line.push_back(millis(static_cast<double>(figures.runTime.p99Micros)) + " ms");
    }
    if (throughput) line.push_back(formatted("%.1f", figures.runsPerSecond));
    for (const std::string& metric : metrics) line.push_back(summaryMetricText(row, metric));
    // The note joins the last cell instead of becoming a new one, since an extra cell would index
    // past the widths taken from the heading line.
    if (!row.measured) line.back() += "  (a hook failed)";
    cells.push_back(line);
  }
  std::vector<std::string> lines = {
      formatted("Candidates over %d rounds (\xC2\xB1: half of the runs lie this close to the median):", rounds)};
  for (const std::string& line : alignedLines(cells)) lines.push_back(line);
  return lines;
}

std::vector<std::string> candidateStatsReport(const std::vector<CandidateSummary>& summaries, bool sweep) {
  std::vector<std::string> lines;
  for (const CandidateSummary& summary : summaries) {
    // The temporary name behind c_str() lives until the end of the full expression, so it is still
    // valid while formatted reads it.
    lines.push_back(formatted("Candidate %s, its %llu batches taken together:", summaryRowName(summary, sweep).c_str(),
                              static_cast<unsigned long long>(summary.batches)));
    for (const std::string& line : runReport(summary.figures)) lines.push_back(line);
    for (const std::string& line : metricReport(summary.figures)) lines.push_back(line);
  }
  return lines;
}
