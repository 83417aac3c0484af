// The shapes of runs for the HTML page, and Vellomat's page; see htmlpage.h.

#include "format/htmlpage.h"

#include <algorithm>
#include <cmath>

#include "stats/statistics.h"

namespace {

// Windows a batch's span is cut into, at most: a long batch gets wider
// windows, so that a page of hours of runs stays as light as one of seconds.
constexpr int64_t kMostWindows = 300;
// Places along the tail a decade: enough for a smooth curve.
constexpr double kTailStepsPerDecade = 10;

uint64_t rankOf(std::vector<uint64_t>* values, double percent) {
  size_t rank = nearestRank(values->size(), percent) - 1;
  std::nth_element(values->begin(), values->begin() + static_cast<std::ptrdiff_t>(rank), values->end());
  return (*values)[rank];
}

std::vector<RunWindow> windowsOf(std::map<int64_t, std::vector<uint64_t>>* bySecond) {
  std::vector<RunWindow> windows;
  if (bySecond->empty()) return windows;
  int64_t first = bySecond->begin()->first;
  int64_t span = bySecond->rbegin()->first - first + 1;
  int64_t width = (span + kMostWindows - 1) / kMostWindows;
  auto at = bySecond->begin();
  while (at != bySecond->end()) {
    int64_t window = (at->first - first) / width;
    std::vector<uint64_t> times = std::move(at->second);
    for (++at; at != bySecond->end() && (at->first - first) / width == window; ++at) {
      times.insert(times.end(), at->second.begin(), at->second.end());
      std::vector<uint64_t>().swap(at->second);
    }
    auto runs = static_cast<uint64_t>(times.size());
    uint64_t p99 = rankOf(&times, 99);
    uint64_t p50 = rankOf(&times, 50);
    windows.push_back(
        RunWindow{static_cast<double>(first + window * width), static_cast<double>(width), runs, p50, p99});
  }
  bySecond->clear();
  return windows;
}

struct ShapeVisit {
  ShapeGatherer* gatherer;
  int64_t batchStartMicros;
  const std::vector<MetricName>* metricNames;  // what a worker's columns of values are
};

void gatherOfWorker(const RunRecord& record, void* context) {
  auto* visit = static_cast<ShapeVisit*>(context);
  RunRecord named = record;
  named.metricNames = visit->metricNames;
  gatherRun(visit->gatherer, visit->batchStartMicros, named);
}

// The places along the tail for count values: ten a decade, then the
// greatest value's at x = the count.
std::vector<double> tailPlaces(size_t values) {
  std::vector<double> places;
  auto count = static_cast<double>(values);
  for (int step = 0; values > 0; ++step) {
    double x = std::pow(10, step / kTailStepsPerDecade);
    if (x >= count) break;
    places.push_back(x);
  }
  if (values > 0) places.push_back(std::max(count, 1.0));
  return places;
}

void gatherMetrics(ShapeGatherer* gatherer, const RunRecord& run) {
  if (run.metricNames == nullptr) return;
  for (size_t i = 0; i < run.metricCount && i < run.metricNames->size(); ++i) {
    if (std::isnan(run.metrics[i])) continue;
    const MetricName& name = (*run.metricNames)[i];
    size_t place = 0;
    while (place < gatherer->metricNames.size() && gatherer->metricNames[place].name != name.name) ++place;
    if (place == gatherer->metricNames.size()) {
      gatherer->metricNames.push_back(name);
      gatherer->metricValues.emplace_back();
    }
    gatherer->metricValues[place].push_back(run.metrics[i]);
  }
}

RunShape shapeOfBatch(const BatchResult& batch) {
  ShapeGatherer gatherer{false, 0, {}, {}, {}, {}};
  ShapeVisit visit{&gatherer, 0, &batch.runs.metricNames};
  for (const WorkerRuns* worker : batch.runs.details) forEachRun(*worker, gatherOfWorker, &visit);
  return finishShape(&gatherer, batch.runs.micros);
}

}  // namespace

void gatherRun(ShapeGatherer* gatherer, int64_t batchStartMicros, const RunRecord& run) {
  if (!gatherer->anchored) gatherer->originMicros = batchStartMicros + static_cast<int64_t>(run.startMicros);
  gatherer->anchored = true;
  int64_t start = batchStartMicros + static_cast<int64_t>(run.startMicros) - gatherer->originMicros;
  // Floor, not truncation: a shard that started before the origin counts back.
  int64_t second = start >= 0 ? start / 1000000 : -((-start + 999999) / 1000000);
  gatherer->bySecond[second].push_back(run.micros);
  gatherMetrics(gatherer, run);
  if (run.dueMicros < 0) return;
  uint64_t end = run.startMicros + run.micros;
  auto due = static_cast<uint64_t>(run.dueMicros);
  gatherer->response.push_back(end > due ? end - due : 0);
}

std::vector<TailPoint> tailOf(const std::vector<uint64_t>& sorted) {
  std::vector<TailPoint> points;
  std::vector<double> places = tailPlaces(sorted.size());
  for (size_t i = 0; i + 1 < places.size(); ++i) {
    double percent = 100 * (1 - 1 / places[i]);
    points.push_back(TailPoint{places[i], percent, percentileOf(sorted, percent)});
  }
  // The longest run stands where the tail ends: at 1/(1-p) = the count.
  if (!places.empty()) points.push_back(TailPoint{places.back(), 100, sorted.back()});
  return points;
}

std::vector<MetricTailPoint> metricTailOf(const std::vector<double>& sorted) {
  std::vector<MetricTailPoint> points;
  std::vector<double> places = tailPlaces(sorted.size());
  for (size_t i = 0; i + 1 < places.size(); ++i) {
    double percent = 100 * (1 - 1 / places[i]);
    points.push_back(MetricTailPoint{places[i], percent, sorted[nearestRank(sorted.size(), percent) - 1]});
  }
  if (!places.empty()) points.push_back(MetricTailPoint{places.back(), 100, sorted.back()});
  return points;
}

RunShape finishShape(ShapeGatherer* gatherer, const std::vector<uint64_t>& sorted) {
  RunShape shape;
  shape.times = tailOf(sorted);
  std::sort(gatherer->response.begin(), gatherer->response.end());
  shape.response = tailOf(gatherer->response);
  std::vector<uint64_t>().swap(gatherer->response);
  shape.windows = windowsOf(&gatherer->bySecond);
  for (size_t i = 0; i < gatherer->metricNames.size(); ++i) {
    std::vector<double>& values = gatherer->metricValues[i];
    std::sort(values.begin(), values.end());
    shape.metrics.push_back(MetricShape{gatherer->metricNames[i], metricTailOf(values)});
    std::vector<double>().swap(values);
  }
  gatherer->metricNames.clear();
  gatherer->metricValues.clear();
  return shape;
}

bool writeHtmlPage(ExportFile* file, const Page& page) {
  ExportSink sink{file, {}, true};
  putExport(&sink, htmlOfPage(page));
  return finishExport(&sink);
}

bool writeHtmlExport(ExportFile* file, const ExportSource& source, const std::vector<std::string>& report) {
  Page page{"batch", headOfDocument(exportHeadOf(source)), {}, nullptr, {}, report};
  const std::vector<BatchResult>& batches = *source.batches;
  for (size_t i = 0; i < batches.size(); ++i) {
    const BatchResult& batch = batches[i];
    std::string name = "-p " + std::to_string(batch.parallelCount);
    if (source.candidateNames.size() > 1 && batch.candidate < source.candidateNames.size()) {
      name = source.candidateNames[batch.candidate] + ", " + name;
    }
    if (batches.size() > 1) name += ", batch " + std::to_string(i + 1) + " of " + std::to_string(batches.size());
    page.batches.push_back(PageBatch{name, jsonOfBatch(exportBatchOf(batch, i, source)), shapeOfBatch(batch)});
  }
  return writeHtmlPage(file, page);
}
