// The HTML export: one self-contained page (inline SVG and CSS, a few lines
// of script of its own, nothing fetched) that holds a report's figures,
// tables and charts. Vellomat, the merge and the comparison each fill a
// Page from the records their JSON export is written from, and the shapes
// of their runs, which no summary keeps: the percentiles along the tail and
// the times window by window. doc/export-format.md describes the page.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "format/export.h"
#include "model/runs.h"

// A nearest-rank percentile at a place along the tail: x is 1/(1-p).
struct TailPoint {
  double x;
  double percent;
  uint64_t micros;
};

// The runs that started within one window of a batch.
struct RunWindow {
  double fromSeconds;  // since the first run started
  double seconds;      // the window's length
  uint64_t runs;
  uint64_t p50Micros;
  uint64_t p99Micros;
};

// A metric's nearest-rank percentile along the tail, in its unit (µs for a time).
struct MetricTailPoint {
  double x;
  double percent;
  double value;
};

// One metric's values along the tail, over the runs that reported it.
struct MetricShape {
  MetricName name;
  std::vector<MetricTailPoint> tail;
};

// How a batch's runs lay: what its charts draw, a few hundred numbers
// however many runs there were.
struct RunShape {
  std::vector<TailPoint> times;     // the run times' percentiles
  std::vector<TailPoint> response;  // paced runs only: due time to end
  std::vector<RunWindow> windows;
  std::vector<MetricShape> metrics;  // in the order first reported
  // The run times' middle half, for the box of the distribution; 0 without runs.
  uint64_t lowerQuartileMicros;
  uint64_t upperQuartileMicros;
  RunTimes responseTimes;  // paced runs only: the response's figures; runs 0 otherwise
};

// Gathers the runs of a batch (or of shards taken together) as they are
// read: a time a run, by the second it started in, and each value a run
// reported of itself. The windows count from the origin, or from the
// earliest run's second where a run started before it.
struct ShapeGatherer {
  bool anchored;         // false until the first run is gathered, unless the caller set the origin
  int64_t originMicros;  // what the windows count from: the caller's, or the first run's start
  std::map<int64_t, std::vector<uint64_t>> bySecond;
  std::vector<uint64_t> response;
  std::vector<MetricName> metricNames;
  std::vector<std::vector<double>> metricValues;  // by the place of the name
};

// batchStartMicros: the run's batch's start on the gatherer's time base.
void gatherRun(ShapeGatherer* gatherer, int64_t batchStartMicros, const RunRecord& run);
// Windows a shape's span is cut into, at most: a long batch gets wider
// windows, so that a page of hours of runs stays as light as one of seconds.
constexpr int64_t kMostWindows = 300;

// sorted: every run's time, from the shortest; the gatherer is emptied.
// mostWindows: fewer where a page holds several shapes over time.
RunShape finishShape(ShapeGatherer* gatherer, const std::vector<uint64_t>& sorted, int64_t mostWindows = kMostWindows);
// The percentiles of sorted values at places spread evenly along the tail.
std::vector<TailPoint> tailOf(const std::vector<uint64_t>& sorted);
// The shape of sorted run times that no gatherer saw: their tail and box.
RunShape shapeOfTimes(const std::vector<uint64_t>& sorted);
std::vector<MetricTailPoint> metricTailOf(const std::vector<double>& sorted);

// One batch as the page shows it: its fields as the JSON export writes
// them (parallel, start, totalMs, summary, checks ...), without its runs.
struct PageBatch {
  std::string name;
  nlohmann::ordered_json fields;
};

// Runs the page shows as one, a section and a tile each: a candidate's
// batches taken together, a sweep's parallel count, or all of a session's.
struct PageCandidate {
  std::string name;
  std::vector<size_t> batches;     // the page's batches that hold its runs
  nlohmann::ordered_json summary;  // as a batch's summary in the JSON export: runs, failed, runTimeMicros, rate ...
  RunShape shape;
};

// One pair of a comparison's batches, for its percentile chart.
struct PagePair {
  std::string name;
  RunShape base;
  RunShape next;
};

struct Page {
  std::string kind;  // "batch", "merge" or "comparison"
  nlohmann::ordered_json
      head;  // the export's fields but its batches: tool, command, settings, machine, sweep, shards ...
  std::vector<PageBatch> batches;
  nlohmann::ordered_json comparisons;  // a comparison's, as its JSON output holds them; null otherwise
  std::vector<PagePair> pairs;
  std::vector<std::string> report;        // the text report, as printed
  std::vector<PageCandidate> candidates;  // none in a comparison
};

std::string htmlOfPage(const Page& page);
// False when the file could not be written whole.
bool writeHtmlPage(ExportFile* file, const Page& page);

// Vellomat's page: the batches of a session and the lines it printed.
bool writeHtmlExport(ExportFile* file, const ExportSource& source, const std::vector<std::string>& report);
