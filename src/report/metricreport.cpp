// --stats: a line a metric the runs reported; see report.h.

#include "report/report.h"

namespace {

// A value as the report shows it: a time in ms like the run times, a plain
// number with up to six significant digits.
std::string valueText(MetricKind kind, double value) {
  return kind == MetricKind::time ? millis(value) + " ms" : formatted("%g", value);
}

std::string figuresText(MetricKind kind, const MetricFigures& figures) {
  return "min " + valueText(kind, figures.min) + ", median " + valueText(kind, figures.median) + ", p90 " +
         valueText(kind, figures.p90) + ", p99 " + valueText(kind, figures.p99) + ", max " +
         valueText(kind, figures.max);
}

}  // namespace

std::vector<std::string> metricReport(const BatchFigures& runs) {
  std::vector<std::string> lines;
  for (const MetricSummary& metric : runs.metrics) {
    lines.push_back(
        formatted("Metric %s: %llu runs, ", metric.name.c_str(), static_cast<unsigned long long>(metric.all.runs)) +
        figuresText(metric.kind, metric.all));
    if (runs.failed == 0 || metric.succeeded.runs == metric.all.runs) continue;
    if (metric.succeeded.runs == 0) {
      lines.push_back(formatted("Metric %s of the successful runs: none reported it", metric.name.c_str()));
      continue;
    }
    lines.push_back(formatted("Metric %s of the %llu successful runs: ", metric.name.c_str(),
                              static_cast<unsigned long long>(metric.succeeded.runs)) +
                    figuresText(metric.kind, metric.succeeded));
  }
  return lines;
}
