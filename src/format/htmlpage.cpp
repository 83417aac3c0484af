// The shapes of runs for the HTML page, and Vellomat's page; see htmlpage.h.

#include "format/htmlpage.h"

#include <algorithm>
#include <cmath>

#include "model/shard.h"
#include "stats/ratesearch.h"
#include "stats/statistics.h"
#include "stats/union.h"

namespace {

// Places along the tail a decade: enough for a smooth curve.
constexpr double kTailStepsPerDecade = 10;

// Nearest-rank percentile by selection instead of a full sort. It reorders the values, so it suits
// only a list whose order no longer matters. The list must not be empty: there would be no element
// to return.
uint64_t rankOf(std::vector<uint64_t>* values, double percent) {
  size_t rank = nearestRank(values->size(), percent) - 1;
  // nearestRank counts from one, hence the 1 taken off above. After this call the element at rank
  // is the one a full sort would put there; the rest are only partitioned around it.
  std::nth_element(values->begin(), values->begin() + static_cast<std::ptrdiff_t>(rank), values->end());
  return (*values)[rank];
}

// Candidates' windows share one page: together no more than these, and
// each at least a tenth of one shape's, so that a page of three candidates
// over a long session stays light.
constexpr int64_t kCandidatesWindows = 60;
// With kMostWindows at 300 this is 30.
constexpr int64_t kLeastWindows = kMostWindows / 10;

// Merges the per-second lists into at most mostWindows windows of equal width and takes each
// window's median and p99. A window in which no run started gets no entry, so consecutive entries
// may lie apart in time. The map is used up on the way.
std::vector<RunWindow> windowsOf(std::map<int64_t, std::vector<uint64_t>>* bySecond, int64_t mostWindows) {
  std::vector<RunWindow> windows;
  if (bySecond->empty()) return windows;
  // From the origin, or from the earliest second where a run started before it.
  int64_t first = std::min<int64_t>(bySecond->begin()->first, 0);
  // Both ends count, so a single second gives a span of 1 and the width below is never 0.
  int64_t span = bySecond->rbegin()->first - first + 1;
  // Rounded up, or the limit could be passed: 601 seconds in 300 windows give a width of 3 and 201
  // windows, where rounding down to 2 would give 301.
  int64_t width = (span + mostWindows - 1) / mostWindows;
  auto at = bySecond->begin();
  while (at != bySecond->end()) {
    // No key is smaller than first, so the difference is not negative and the division rounds down
    // as wanted.
    int64_t window = (at->first - first) / width;
    // Takes the first second's list over without a copy; the later seconds of the same window are
    // appended to it.
    std::vector<uint64_t> times = std::move(at->second);
    for (++at; at != bySecond->end() && (at->first - first) / width == window; ++at) {
      times.insert(times.end(), at->second.begin(), at->second.end());
      // Swapping with an empty vector gives the memory back at once, so that the runs are not held
      // twice while the windows are built.
      std::vector<uint64_t>().swap(at->second);
    }
    auto runs = static_cast<uint64_t>(times.size());
    uint64_t p99 = rankOf(&times, 99);
    uint64_t p50 = rankOf(&times, 50);
    // The start counts from first, not from the origin where the two differ. The length is the
    // full width, also for a last window that the runs do not fill.
    windows.push_back(RunWindow{static_cast<double>(window * width), static_cast<double>(width), runs, p50, p99});
  }
  bySecond->clear();
  return windows;
}

// What gatherOfWorker needs besides the record, handed through forEachRun's untyped context
// pointer. It owns nothing: the gatherer and the names must outlive the walk over the runs.
struct ShapeVisit {
  ShapeGatherer* gatherer;
  int64_t batchStartMicros;
  const std::vector<MetricName>* metricNames;  // what a worker's columns of values are
};

// The callback for forEachRun; context must point to a ShapeVisit.
void gatherOfWorker(const RunRecord& record, void* context) {
  auto* visit = static_cast<ShapeVisit*>(context);
  // The record is const, so the names are set on a copy. Without them gatherMetrics would return
  // at once or read the values under other names.
  RunRecord named = record;
  named.metricNames = visit->metricNames;
  gatherRun(visit->gatherer, visit->batchStartMicros, named);
}

// The places along the tail for count values: ten a decade, then the
// greatest value's at x = the count.
std::vector<double> tailPlaces(size_t values) {
  std::vector<double> places;
  auto count = static_cast<double>(values);
  // No values give no places at all. For 4 values the loop yields 1, 1.26, 1.58 and so on up to
  // 3.98, stops at 5.01, and 4 is added after it.
  for (int step = 0; values > 0; ++step) {
    double x = std::pow(10, step / kTailStepsPerDecade);
    // A place equal to the count is left to the line after the loop, so it does not appear twice.
    if (x >= count) break;
    places.push_back(x);
  }
  if (values > 0) places.push_back(std::max(count, 1.0));
  return places;
}

// Files each value under its metric's name rather than its column, so batches whose columns differ
// still pool properly. metricNames and metricValues grow together and must keep the same length
// and order.
void gatherMetrics(ShapeGatherer* gatherer, const RunRecord& run) {
  if (run.metricNames == nullptr) return;
  for (size_t i = 0; i < run.metricCount && i < run.metricNames->size(); ++i) {
    // NaN stands for a value the run did not report. It must not get into the lists, since sorting
    // them later needs values that compare in a strict order.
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

// Batches the page shows as one: by candidate, and by parallel count in a
// sweep; without either, all of them.
struct BatchGroup {
  // Together with parallel the key of the group: no two groups share both.
  size_t candidate;
  // 0 outside a sweep, which groupName and candidateOf read as "any parallel count".
  int32_t parallel;
  // Indexes into the source's batches, ascending; a group has at least one, so front() is valid.
  std::vector<size_t> batches;
};

// Sorts the batches into groups by a linear search, then orders the groups by candidate and
// parallel count. Each batch lands in exactly one group.
std::vector<BatchGroup> groupsOf(const ExportSource& source) {
  std::vector<BatchGroup> groups;
  bool sweep = !source.sweep->empty();
  for (size_t i = 0; i < source.batches->size(); ++i) {
    const BatchResult& batch = (*source.batches)[i];
    int32_t parallel = sweep ? batch.parallelCount : 0;
    auto same = std::find_if(groups.begin(), groups.end(), [&](const BatchGroup& group) {
      return group.candidate == batch.candidate && group.parallel == parallel;
    });
    if (same == groups.end()) {
      groups.push_back(BatchGroup{batch.candidate, parallel, {}});
      // push_back may have moved the elements, so the iterator is taken anew.
      same = groups.end() - 1;
    }
    same->batches.push_back(i);
  }
  // In the lists' order, the first candidate (the base) first, whichever ran first.
  std::stable_sort(groups.begin(), groups.end(), [](const BatchGroup& a, const BatchGroup& b) {
    return a.candidate != b.candidate ? a.candidate < b.candidate : a.parallel < b.parallel;
  });
  return groups;
}

// With several candidates the candidate's name leads, followed by the parallel count in a sweep,
// as in "name, -p 4". Otherwise the parallel count of the group's first batch leads, with the
// number of batches where several are pooled outside a sweep.
std::string groupName(const ExportSource& source, const BatchGroup& group) {
  const BatchResult& first = (*source.batches)[group.batches.front()];
  if (source.candidateNames.size() > 1 && group.candidate < source.candidateNames.size()) {
    std::string name = source.candidateNames[group.candidate];
    return group.parallel > 0 ? name + ", -p " + std::to_string(group.parallel) : name;
  }
  std::string name = "-p " + std::to_string(first.parallelCount);
  if (group.parallel == 0 && group.batches.size() > 1) name += ", " + std::to_string(group.batches.size()) + " batches";
  return name;
}

// A paced group's rate as a batch's summary holds it: the response over all
// its runs, the drops and late starts added up.
nlohmann::ordered_json pooledRate(const ExportSource& source, const BatchGroup& group, const RunTimes& response) {
  uint64_t dropped = 0;
  uint64_t late = 0;
  // One bounded batch is enough for the drops to be shown as a number; with none the field is
  // null, which reads differently from 0 drops.
  bool bounded = false;
  for (size_t i : group.batches) {
    const BatchResult& batch = (*source.batches)[i];
    dropped += batch.rate.dropped;
    late += batch.rate.lateCount;
    bounded = bounded || batch.rate.bounded;
  }
  // Only the asked rate is taken from the first batch; the other figures cover the whole group.
  const RateSummary& rate = (*source.batches)[group.batches.front()].rate;
  return {{"asked", rate.asked},
          {"late", {{"count", late}}},
          {"responseMicros",
           {{"min", response.minMicros},
            {"median", response.medianMicros},
            {"p90", response.p90Micros},
            {"p99", response.p99Micros},
            {"max", response.maxMicros}}},
          {"dropped", bounded ? nlohmann::ordered_json(dropped) : nlohmann::ordered_json(nullptr)}};
}

// starts: each batch's start, since the session's first, which the windows count from.
PageCandidate candidateOf(const ExportSource& source, const BatchGroup& group, const Page& page,
                          const std::vector<int64_t>& starts, int64_t mostWindows) {
  const std::vector<BatchResult>& batches = *source.batches;
  PageCandidate candidate{groupName(source, group), group.batches, nullptr, {}};
  // Anchored at 0 from the start, because starts already count from the session's first batch.
  // Otherwise the first run visited would become the origin, and candidates' windows would not
  // share one time axis.
  ShapeGatherer gatherer{true, 0, {}, {}, {}, {}};
  BatchRuns pooled{};
  uint64_t wall = 0;
  for (size_t i : group.batches) {
    const BatchResult& batch = batches[i];
    // i is the batch's index in the session, which is also its index in starts.
    ShapeVisit visit{&gatherer, starts[i], &batch.runs.metricNames};
    for (const WorkerRuns* worker : batch.runs.details) forEachRun(*worker, gatherOfWorker, &visit);
    // A single batch needs no pooling: its own sorted times and its finished summary are used
    // below.
    if (group.batches.size() > 1) addRuns(&pooled, batch.runs);
    wall += batch.wallMicros;
  }
  const BatchResult& first = batches[group.batches.front()];
  // The candidate's checks, judged over its rounds as the text's table says them.
  nlohmann::ordered_json checks = nullptr;
  for (size_t i = 0; source.candidateSummaries != nullptr && i < source.candidateSummaries->size(); ++i) {
    const CandidateSummary& row = (*source.candidateSummaries)[i];
    // Outside a sweep the row's parallel count is not compared. Should several rows match, the
    // last one with checks counts.
    bool same = row.candidate == group.candidate && (group.parallel == 0 || row.parallel == group.parallel);
    if (same && !row.figures.checks.empty()) checks = jsonOfChecks(row.figures.checks);
  }
  if (group.batches.size() == 1) {
    // Reads the page's batch, so page.batches must be filled before this is called; the summary is
    // copied, and the checks set below do not touch the batch's own.
    candidate.summary = page.batches[group.batches.front()].fields["summary"];
    candidate.shape = finishShape(&gatherer, first.runs.micros, mostWindows);
    if (!checks.is_null()) candidate.summary["checks"] = checks;
    return candidate;
  }
  // Pooled runs get a summary of their own, computed with no checks; the candidate's are put in
  // afterwards.
  candidate.summary = jsonOfSummary(figuresOf(pooled, wall, nullptr, nullptr, std::vector<Check>{}));
  candidate.shape = finishShape(&gatherer, pooled.micros, mostWindows);
  // Must follow finishShape, which computes the response times that pooledRate writes.
  if (first.paced) candidate.summary["rate"] = pooledRate(source, group, candidate.shape.responseTimes);
  if (!checks.is_null()) candidate.summary["checks"] = checks;
  return candidate;
}

}  // namespace

// Adds one run to the gatherer: its time under the second it started in, its metrics, and for a
// paced run its response time. Runs may come in any order, as the map sorts the seconds and
// finishShape the rest.
void gatherRun(ShapeGatherer* gatherer, int64_t batchStartMicros, const RunRecord& run) {
  if (!gatherer->anchored) gatherer->originMicros = batchStartMicros + static_cast<int64_t>(run.startMicros);
  gatherer->anchored = true;
  // Signed arithmetic, since the result may be negative. A start of -1 µs then belongs to second
  // -1, and so does one of -1000000 µs.
  int64_t start = batchStartMicros + static_cast<int64_t>(run.startMicros) - gatherer->originMicros;
  // Floor, not truncation: a shard that started before the origin counts back.
  int64_t second = start >= 0 ? start / 1000000 : -((-start + 999999) / 1000000);
  gatherer->bySecond[second].push_back(run.micros);
  gatherMetrics(gatherer, run);
  // A negative due time marks a run that was not paced; it adds nothing to the response.
  if (run.dueMicros < 0) return;
  uint64_t end = run.startMicros + run.micros;
  auto due = static_cast<uint64_t>(run.dueMicros);
  // Both times count from the batch's start. Due at 100 and ended at 350 gives 250; an end before
  // the due time gives 0, where the unsigned subtraction would wrap around.
  gatherer->response.push_back(end > due ? end - due : 0);
}

// Turns each place x into the percentile 100 * (1 - 1/x): x = 1 is 0%, x = 10 is 90%, x = 100 is
// 99%. The values must be sorted ascending; an empty list gives an empty tail.
std::vector<TailPoint> tailOf(const std::vector<uint64_t>& sorted) {
  std::vector<TailPoint> points;
  std::vector<double> places = tailPlaces(sorted.size());
  // Written as i + 1 so that an empty list does not underflow. The last place is left out: with
  // 100 values its formula gives 99%, not the greatest value.
  for (size_t i = 0; i + 1 < places.size(); ++i) {
    double percent = 100 * (1 - 1 / places[i]);
    points.push_back(TailPoint{places[i], percent, percentileOf(sorted, percent)});
  }
  // The longest run stands where the tail ends: at 1/(1-p) = the count.
  if (!places.empty()) points.push_back(TailPoint{places.back(), 100, sorted.back()});
  return points;
}

// The same walk as tailOf for fractional values, picking the ranked element directly.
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

RunShape shapeOfTimes(const std::vector<uint64_t>& sorted) {
  RunShape shape{tailOf(sorted), {}, {}, {}, percentileOf(sorted, 25), percentileOf(sorted, 75), {}};
  return shape;
}

// Turns what was gathered into the shape and releases the lists as it goes. The origin and the
// anchored flag stay as they were. sorted must hold the same runs the gatherer saw, or the tail
// and the windows would disagree.
RunShape finishShape(ShapeGatherer* gatherer, const std::vector<uint64_t>& sorted, int64_t mostWindows) {
  RunShape shape = shapeOfTimes(sorted);
  // tailOf takes its last element as the greatest, so the order has to be set first.
  std::sort(gatherer->response.begin(), gatherer->response.end());
  shape.response = tailOf(gatherer->response);
  if (!gatherer->response.empty()) shape.responseTimes = summarizeRunTimes(gatherer->response);
  std::vector<uint64_t>().swap(gatherer->response);
  shape.windows = windowsOf(&gatherer->bySecond, mostWindows);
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

// Builds the page in two passes: first every batch's fields and start, then the candidates, which
// need all the starts and the batches' finished summaries.
bool writeHtmlExport(ExportFile* file, const ExportSource& source, const std::vector<std::string>& report) {
  Page page{"batch", headOfDocument(exportHeadOf(source)), {}, nullptr, {}, report, {}};
  const std::vector<BatchResult>& batches = *source.batches;
  std::vector<int64_t> starts;
  for (size_t i = 0; i < batches.size(); ++i) {
    const BatchResult& batch = batches[i];
    ExportBatch fields = exportBatchOf(batch, i, source);
    // To the millisecond, as the stamp holds it: enough for windows of seconds.
    int64_t start = 0;
    readUtcStamp(fields.start, &start);
    starts.push_back(start);
    std::string name = "-p " + std::to_string(batch.parallelCount);
    if (source.candidateNames.size() > 1 && batch.candidate < source.candidateNames.size()) {
      name = source.candidateNames[batch.candidate] + ", " + name;
    }
    if (batches.size() > 1) name += ", batch " + std::to_string(i + 1) + " of " + std::to_string(batches.size());
    // A search's levels are named by their rates, as its report names them.
    std::string level =
        source.capacities == nullptr ? std::string() : levelTitleOfBatch(*source.capacities, source.candidateNames, i);
    if (!level.empty()) name = level;
    page.batches.push_back(PageBatch{name, jsonOfBatch(fields)});
  }
  // The earliest start, not the first in the list, so that no batch's offset is negative.
  int64_t origin = starts.empty() ? 0 : *std::min_element(starts.begin(), starts.end());
  for (int64_t& start : starts) start -= origin;
  std::vector<BatchGroup> groups = groupsOf(source);
  auto count = static_cast<int64_t>(std::max<size_t>(groups.size(), 1));
  // Two groups get 30 windows each; three would get 20 and are raised to 30. The count is at least
  // 1, so a session without batches does not divide by 0.
  int64_t mostWindows = count == 1 ? kMostWindows : std::max(kLeastWindows, kCandidatesWindows / count);
  for (const BatchGroup& group : groups)
    page.candidates.push_back(candidateOf(source, group, page, starts, mostWindows));
  return writeHtmlPage(file, page);
}
