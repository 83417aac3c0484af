// Turning a run's report into values; see runmetrics.h.

#include "vellomat/runmetrics.h"

#include <cmath>
#include <limits>

#include "model/metricsread.h"
#include "report/report.h"

namespace {

// Bad lines quoted after the batch, and how much of each.
constexpr size_t kQuotedLines = 3;
constexpr size_t kQuotedLength = 60;

void lock(MetricBook* book) {
  bool free = false;
  while (!book->locked.compare_exchange_weak(free, true, std::memory_order_acquire)) free = false;
}

void unlock(MetricBook* book) { book->locked.store(false, std::memory_order_release); }

// The metric's number, named now if it is new; -1 when the name is known
// as the other kind, or is one more than the session takes.
int numberOf(MetricBook* book, std::string_view name, MetricKind kind) {
  lock(book);
  int number = -1;
  auto known = book->numbers.find(name);
  size_t place = known != book->numbers.end() ? known->second : book->names.size();
  if (place == book->names.size() && place < kMostMetricNames) {
    book->names.push_back(MetricName{std::string(name), kind});
    book->numbers.emplace(std::string(name), place);
  }
  if (place < book->names.size() && book->names[place].kind == kind) number = static_cast<int>(place);
  unlock(book);
  return number;
}

// A run's bytes as the report's ASCII shows them: '?' for any other.
std::string printable(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    if (c < 0x20 || c > 0x7E || c == '\'') c = '?';
  }
  return shown;
}

void countBad(MetricBook* book, const std::vector<std::string_view>& bad, bool cut, bool notFile) {
  if (bad.empty() && !cut && !notFile) return;
  lock(book);
  MetricFaults& faults = book->faults;
  faults.badLines += bad.size();
  if (!bad.empty()) ++faults.badRuns;
  if (cut) ++faults.cutRuns;
  if (notFile) ++faults.notFileRuns;
  for (size_t i = 0; i < bad.size() && faults.samples.size() < kQuotedLines; ++i) {
    faults.samples.push_back(printable(bad[i].substr(0, kQuotedLength)));
  }
  unlock(book);
}

// Each reading added to its metric's value for the run; a reading that
// would make the sum infinite is a bad line, as one that is infinite.
void addReadings(MetricBook* book, const std::vector<MetricReading>& readings, std::vector<double>* values,
                 std::vector<std::string_view>* bad) {
  for (const MetricReading& reading : readings) {
    int number = numberOf(book, reading.name, reading.kind);
    if (number < 0) {
      bad->push_back(reading.line);
      continue;
    }
    if (values->size() <= static_cast<size_t>(number)) {
      values->resize(static_cast<size_t>(number) + 1, std::numeric_limits<double>::quiet_NaN());
    }
    double& value = (*values)[static_cast<size_t>(number)];
    double sum = std::isnan(value) ? reading.value : value + reading.value;
    if (!std::isfinite(sum)) {
      bad->push_back(reading.line);
      continue;
    }
    value = sum;
  }
}

// A matched group's text as a metric line of the metric's name. A line
// that ends in a carriage return, as a Windows program's lines do, is read
// without it.
void readOutput(const std::vector<OutputMetric>& fromOutput, std::string_view output, std::string* lines) {
  while (!output.empty()) {
    size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (const OutputMetric& metric : fromOutput) {
      std::string_view group;
      if (!findFirstGroup(metric.pattern.get(), line, &group)) continue;
      *lines += metric.name;
      *lines += ' ';
      *lines += group;
      *lines += '\n';
    }
  }
}

}  // namespace

std::string parseOutputMetric(const std::string& text, OutputMetric* metric) {
  size_t equals = text.find('=');
  if (equals == std::string::npos) return "\"" + text + "\": a metric is NAME=REGEX";
  metric->name = text.substr(0, equals);
  std::string problem = metricNameProblem(metric->name);
  if (!problem.empty()) return problem;
  metric->expression = text.substr(equals + 1);
  std::string refused;
  LinePattern* pattern = compilePattern(metric->expression, &refused);
  if (pattern == nullptr) return "\"" + metric->expression + "\": not a regular expression (" + refused + ")";
  metric->pattern = std::shared_ptr<const LinePattern>(pattern, releasePattern);
  if (patternGroups(pattern) < 1) return "\"" + metric->expression + "\": the expression needs a group, (...)";
  return {};
}

void readRunReport(MetricBook* book, const std::vector<OutputMetric>& fromOutput, const RunReport& report,
                   std::vector<double>* values) {
  values->clear();
  MetricLines lines;
  std::string_view written = report.lines;
  // The line the bound cut in two is not the run's: it is not read.
  if (report.cut) written = written.substr(0, written.rfind('\n') + 1);
  readMetricLines(written, &lines);
  std::vector<std::string_view> bad = lines.bad;
  addReadings(book, lines.readings, values, &bad);
  std::string taken;
  if (!fromOutput.empty()) {
    readOutput(fromOutput, report.output, &taken);
    MetricLines output;
    readMetricLines(taken, &output);
    bad.insert(bad.end(), output.bad.begin(), output.bad.end());
    addReadings(book, output.readings, values, &bad);
  }
  countBad(book, bad, report.cut, report.notFile);
}

std::vector<std::string> metricFaultLines(const MetricFaults& faults) {
  std::vector<std::string> lines;
  if (faults.badLines > 0) {
    std::string quoted;
    for (const std::string& sample : faults.samples) quoted += (quoted.empty() ? "'" : ", '") + sample + "'";
    if (faults.badLines > faults.samples.size()) quoted += " ...";
    lines.push_back(formatted("%llu line%s in %llu run%s could not be read: %s",
                              static_cast<unsigned long long>(faults.badLines), faults.badLines == 1 ? "" : "s",
                              static_cast<unsigned long long>(faults.badRuns), faults.badRuns == 1 ? "" : "s",
                              quoted.c_str()));
  }
  if (faults.cutRuns > 0) {
    lines.push_back(formatted("%llu run%s wrote more than %zu KiB of metrics: the rest was not read",
                              static_cast<unsigned long long>(faults.cutRuns), faults.cutRuns == 1 ? "" : "s",
                              kMetricBytesPerRun / 1024));
  }
  if (faults.notFileRuns > 0) {
    lines.push_back(
        formatted("%llu run%s left no regular file at VELLOMAT_METRICS (a FIFO, a folder, a link): "
                  "not read",
                  static_cast<unsigned long long>(faults.notFileRuns), faults.notFileRuns == 1 ? "" : "s"));
  }
  return lines;
}

MetricFaults takeMetricFaults(MetricBook* book) {
  lock(book);
  MetricFaults faults = std::move(book->faults);
  book->faults = MetricFaults{};
  unlock(book);
  return faults;
}
