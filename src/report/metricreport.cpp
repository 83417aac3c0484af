// --stats: a line a metric the runs reported; see report.h.

#include "report/report.h"

// Writes the lines about the metrics that runs reported. metricReport goes through the metrics in
// their given order, and figuresText and metricValueText format the figures by the metric's kind,
// so that times carry ms and other values do not.
std::string metricValueText(MetricKind kind, double value) {
  return kind == MetricKind::time ? millis(value) + " ms" : formatted("%g", value);
}

namespace {

std::string figuresText(MetricKind kind, const MetricFigures& figures) {
  return "min " + metricValueText(kind, figures.min) + ", median " + metricValueText(kind, figures.median) + ", p90 " +
         metricValueText(kind, figures.p90) + ", p99 " + metricValueText(kind, figures.p99) + ", max " +
         metricValueText(kind, figures.max);
}

}  // namespace

std::vector<std::string> metricReport(const BatchFigures& runs) {
  std::vector<std::string> lines;
  for (const MetricSummary& metric : runs.metrics) {
    lines.push_back(
        formatted("Metric %s: %llu runs, ", metric.name.c_str(), static_cast<unsigned long long>(metric.all.runs)) +
        figuresText(metric.kind, metric.all));
    // The second line appears only when it would differ: with no failed runs, or when the
    // successful runs reporting the metric are as many as all that did, it is left out.
    if (runs.failed == 0 || metric.succeeded.runs == metric.all.runs) continue;
    // Without a single value there are no figures to print, so words replace them.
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
