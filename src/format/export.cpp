// The exports; see export.h.

#include "format/export.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "stats/judge.h"
#include "stats/ratesearch.h"

namespace {

// Builds a session's JSON, CSV and Markdown exports, and offers their pieces to callers that join
// documents themselves. An ExportSource is first brought into plain carriers, one for the document
// and one for a batch, which the jsonOf functions turn into values. A JSON document needs a fixed
// order of calls: writeJsonStart, then for each batch its start, its runs and its end, then
// writeJsonEnd and finishExport. Text passes through put into one ExportSink, whose ok flag keeps
// a failed write until the end. Batch figures arrive computed; the work here is rounding, null
// rules and layout.
constexpr int kFormatVersion = 2;
constexpr const char* kVersion = "1.0";

using json = nlohmann::ordered_json;

// Empties the buffer even when the write failed or was skipped. ok then stays false and later text
// is dropped, so a caller needs to look at the result just once, at the end.
void flush(ExportSink* sink) {
  if (sink->ok && !sink->buffer.empty())
    sink->ok = writeExportFile(sink->file, sink->buffer.data(), sink->buffer.size());
  sink->buffer.clear();
}

// Holds text back until at least 65536 bytes are gathered and sends them in one write. Whatever is
// left below that waits for finish.
void put(ExportSink* sink, const std::string& text) {
  sink->buffer += text;
  if (sink->buffer.size() >= 65536) flush(sink);
}

// Sends the remainder and gives true when no write failed, this last one included.
bool finish(ExportSink* sink) {
  flush(sink);
  return sink->ok;
}

// Indents by two blanks a level. Bytes that are not valid UTF-8 become a replacement character; by
// default dump would throw on them in the middle of a document.
std::string dumped(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); }

// A value as it stands one level into the document.
std::string indented(const std::string& text, const std::string& by) {
  // The first line gets no indent, as it follows text that is already in place, such as a key. In
  // dumped JSON the line breaks within strings are escaped, so moving the lines changes the layout
  // and no value.
  std::string result;
  for (char c : text) {
    result += c;
    if (c == '\n') result += by;
  }
  return result;
}

// Three decimals, so that no float noise reaches a reader.
double rounded(double value) { return std::round(value * 1000) / 1000; }

// A metric's value as the exports hold it: a time in microseconds to the
// nanosecond, a plain number as reported.
double metricValue(MetricKind kind, double value) { return kind == MetricKind::time ? rounded(value) : value; }

// The kind decides the rounding: a time of 12.34567 microseconds is written as 12.346, while a
// plain number keeps its digits.
json figuresOf(MetricKind kind, const MetricFigures& figures) {
  return {{"runs", figures.runs},
          {"min", metricValue(kind, figures.min)},
          {"median", metricValue(kind, figures.median)},
          {"mean", metricValue(kind, figures.mean)},
          {"p90", metricValue(kind, figures.p90)},
          {"p99", metricValue(kind, figures.p99)},
          {"max", metricValue(kind, figures.max)}};
}

// null stands for no runs, so that empty figures are not read as times.
json timesOf(const RunTimes& times) {
  if (times.runs == 0) return nullptr;
  return {{"min", times.minMicros},
          {"median", rounded(times.medianMicros)},
          {"mean", rounded(times.meanMicros)},
          {"stddev", rounded(times.stddevMicros)},
          {"p90", times.p90Micros},
          {"p99", times.p99Micros},
          {"max", times.maxMicros}};
}

// The successful runs' figures: null when no run failed.
json succeededOf(const BatchFigures& summary) {
  // Without a failure these figures would just repeat those of all runs. When every run failed the
  // object is still written, with 0 runs, and timesOf makes its times null.
  if (summary.failed == 0) return nullptr;
  json succeeded = {{"runs", summary.succeeded.runs}, {"runTimeMicros", timesOf(summary.succeeded)}};
  // A response time counts from a due time, so the key is left out for a batch that was not paced.
  if (summary.paced) succeeded["responseMicros"] = timesOf(summary.rate.succeededResponse);
  return succeeded;
}

// A median of whole microseconds: whole unless it lies between two.
json wholeOrDecimal(double value) {
  // The cast makes 12 come out as 12 and not as 12.0, while a median halfway between 12 and 13
  // stays 12.5. It needs a value that is not negative.
  return value == std::floor(value) ? json(static_cast<uint64_t>(value)) : json(rounded(value));
}

// For values in which 0 means not set or not found. NaN fails the test as well and becomes null.
json positiveOrNull(double value) { return value > 0 ? json(value) : json(nullptr); }

// The rate's own figures, as a constant rate has them.
json rateFiguresOf(const RateSummary& rate) {
  // dropped is null for a rate without a bound, to tell it from a bounded rate that dropped
  // nothing.
  return {{"asked", rate.asked},
          {"achieved", rounded(rate.achieved)},
          {"late",
           {{"count", rate.lateCount},
            {"medianMicros", wholeOrDecimal(rate.latenessMedianMicros)},
            {"p99Micros", rate.latenessP99Micros},
            {"maxMicros", rate.latenessMaxMicros}}},
          {"responseMicros", timesOf(rate.response)},
          {"dropped", rate.bounded ? json(rate.dropped) : json(nullptr)}};
}

// A plan's stage: its rates and time, and the runs due within it.
json stageOf(const StageSummary& stage, bool bounded) {
  // bounded is the whole rate's and is handed down, so that dropped is null in the stages just
  // when it is null in the rate above them. A stage without runs has null for both kinds of times.
  return {{"stage", stage.stage},
          {"fromRate", stage.fromRate},
          {"toRate", stage.toRate},
          {"startSeconds", rounded(stage.startSeconds)},
          {"seconds", rounded(stage.seconds)},
          {"due", stage.due},
          {"runs", stage.runs},
          {"achieved", rounded(stage.achieved)},
          {"late", stage.lateCount},
          {"dropped", bounded ? json(stage.dropped) : json(nullptr)},
          {"responseMicros", timesOf(stage.response)},
          {"serviceMicros", timesOf(stage.service)},
          {"metrics", jsonOfMetrics(stage.metrics)}};
}

// With --rate: the achieved rate, the late starts and the response times.
json rateOf(const RateSummary& rate) {
  // Starts from the figures that a constant rate has too. Without stages the key is left out, not
  // written as an empty list.
  json paced = rateFiguresOf(rate);
  if (rate.stages.empty()) return paced;
  json stages = json::array();
  for (const StageSummary& stage : rate.stages) stages.push_back(stageOf(stage, rate.bounded));
  paced["stages"] = stages;
  return paced;
}

// Gives bare JSON text for writeJsonRun, which joins its line by hand: digits or the word null,
// unquoted.
std::string orNull(bool present, uint64_t value) { return present ? std::to_string(value) : "null"; }

// A time-out wins over an unknown end. The result is null for a run that ended by itself, even
// with a failing code, since the exit and signal fields carry that.
const char* errorName(const RunResult& result) {
  if (result.timedOut) return "timeout";
  return result.end == ChildEnd::unknown ? "wait" : nullptr;
}

// The context of forEachRun for one batch: first has to start true, and names has to be that
// batch's list, so a writer can't serve two batches.
struct RunWriter {
  ExportSink* sink;
  bool first;
  const std::vector<MetricName>* names;
};

// Fits writeJsonRun, which remembers nothing between calls, to forEachRun's callback. first is
// cleared after a record, so the next one gets its comma, and it tells the caller afterwards
// whether any record came.
void writeRunOfWorker(const RunRecord& record, void* context) {
  auto* writer = static_cast<RunWriter*>(context);
  writeJsonRun(writer->sink, record, writer->first, writer->names);
  writer->first = false;
}

std::string utf8Of(const Text& text) { return textToUtf8(text.data(), text.size()); }

// [{"name": "cc", "values": ["gcc", "clang"]}]; null without any.
json parametersOf(const std::vector<ParameterList>& lists) {
  if (lists.empty()) return nullptr;
  json all = json::array();
  for (const ParameterList& list : lists) {
    // An array from the start, so that a parameter without values is written as [] and not as
    // null.
    json values = json::array();
    for (const Text& value : list.values) values.push_back(utf8Of(value));
    all.push_back({{"name", utf8Of(list.name)}, {"values", values}});
  }
  return all;
}

// The hooks as given, before their values are put in; null without any.
json hooksOf(const Hooks& hooks) {
  // Once one hook is given, all six keys are written: with setup alone, the other five are null.
  if (!anyHook(hooks)) return nullptr;
  auto given = [](const Text& line) { return line.empty() ? json(nullptr) : json(utf8Of(line)); };
  return {{"setup", given(hooks.setup)},
          {"prepare", given(hooks.prepare)},
          {"conclude", given(hooks.conclude)},
          {"cleanup", given(hooks.cleanup)},
          {"workerSetup", given(hooks.workerSetup)},
          {"workerCleanup", given(hooks.workerCleanup)}};
}

// Needs source.settings to be set. Two counts become null where another setting takes their place:
// parallel when a sweep lists several, runsPerWorker when a duration ends the runs.
json settingsOf(const ExportSource& source) {
  const Settings& settings = *source.settings;
  // failIfSlowerPercent uses a negative value for not set, as 0 percent is a limit in its own
  // right; positiveOrNull would lose it. A discarded output is the string null in quotes, not
  // JSON's null.
  json written = {{"parallel", settings.sweep.empty() ? json(source.parallelCount) : json(nullptr)},
                  {"runsPerWorker", settings.durationSeconds > 0 ? json(nullptr) : json(source.runCount)},
                  {"repeat", settings.repeat},
                  {"warmupRuns", settings.warmup},
                  {"sweep", settings.sweep.empty() ? json(nullptr) : json(settings.sweep)},
                  {"output", settings.output == ChildOutput::inherit   ? "inherit"
                             : settings.output == ChildOutput::discard ? "null"
                                                                       : "file"},
                  {"rate", positiveOrNull(settings.rate)},
                  {"peak", settings.peakLauncher ? "launcher" : "spawn"},
                  {"durationSeconds", positiveOrNull(settings.durationSeconds)},
                  {"timeoutSeconds", positiveOrNull(settings.timeoutSeconds)},
                  {"startAt", source.startAtUtf8.empty() ? json(nullptr) : json(source.startAtUtf8)},
                  {"checks", jsonOfCheckExpressions(settings.checks)},
                  {"parameters", parametersOf(settings.parameters)},
                  {"hooks", hooksOf(settings.hooks)},
                  {"failIfSlowerPercent", settings.failIfSlower >= 0 ? json(settings.failIfSlower) : json(nullptr)}};
  // Only a plan of stages says so: a constant rate's export stays as it was.
  if (!settings.ratePlan.empty()) written["ratePlan"] = settings.ratePlan;
  // Written only when set, as is findRate below, so a reader has to take a missing key for off.
  if (settings.abortOnCheckSeconds > 0) written["abortOnCheckSeconds"] = settings.abortOnCheckSeconds;
  if (settings.findRate) written["findRate"] = true;
  return written;
}

// With --find-rate: the bracket the search ended with, the line that says
// it, and each level.
json jsonOfSearch(const RateSearch& search, const std::string& name) {
  // The levels keep the order of search.levels. A side of the bracket that the search did not find
  // is null, and so is broken for a level that names nothing.
  json levels = json::array();
  for (const RateLevel& level : search.levels) {
    levels.push_back({{"batch", level.batch},
                      {"rate", level.rate},
                      {"achieved", rounded(level.achieved)},
                      {"dropped", level.dropped},
                      {"holds", level.holds},
                      {"confirming", level.confirming},
                      {"broken", level.broken.empty() ? json(nullptr) : json(level.broken)}});
  }
  return {{"holdsAt", positiveOrNull(search.holdsAt)},
          {"breaksAt", positiveOrNull(search.breaksAt)},
          {"confirmed", search.confirmed},
          {"summary", capacityLine(search, name)},
          {"levels", levels}};
}

// ratio, least, most: null where a bound is unknown or unbounded.
json jsonOfCapacityComparison(const CapacityComparison& comparison, const std::string& baseline,
                              const std::string& candidate) {
  // Rounds before the test, so the test sees the number that would be written. An infinite bound
  // passes it, and the JSON library writes a number that is not finite as null.
  return {{"candidate", candidate},
          {"baseline", baseline},
          {"ratio", positiveOrNull(rounded(comparison.ratio))},
          {"least", positiveOrNull(rounded(comparison.least))},
          {"most", positiveOrNull(rounded(comparison.most))},
          {"order", capacityOrderName(comparison.order)},
          {"summary", capacityComparisonLine(comparison, baseline, candidate)}};
}

// One search as it was; candidates' searches each with its name, and each
// capacity against the first's.
json jsonOfSearches(const std::vector<RateSearch>& searches, const std::vector<std::string>& names) {
  // front() needs at least one search, which exportHeadOf makes sure of before it calls. If there
  // are not as many names as searches, they can't be matched, and the first search is written
  // alone and without a name.
  if (searches.size() == 1 || names.size() != searches.size()) return jsonOfSearch(searches.front(), "");
  json each = json::array();
  json comparisons = json::array();
  for (size_t c = 0; c < searches.size(); ++c) {
    // The name goes in twice: into the summary line that jsonOfSearch asks for, and as a key of
    // its own.
    json one = jsonOfSearch(searches[c], names[c]);
    one["candidate"] = names[c];
    each.push_back(one);
    // The first candidate is the baseline and is not compared with itself: three searches give two
    // comparisons, both against the first.
    if (c > 0)
      comparisons.push_back(jsonOfCapacityComparison(compareCapacities(searches[0], searches[c]), names[0], names[c]));
  }
  return {{"candidates", each}, {"comparison", comparisons}};
}

// With --repeat: how the batch totals spread, in ms; each total is whole.
json totalsOf(const Spread& spread) {
  // min and max are themselves two of the whole totals, so the cast loses nothing. The mean, the
  // deviation and the median can fall between whole numbers and are rounded instead.
  return {{"mean", rounded(spread.mean)},
          {"stddev", rounded(spread.stddev)},
          {"min", static_cast<uint64_t>(spread.min)},
          {"median", rounded(spread.median)},
          {"max", static_cast<uint64_t>(spread.max)}};
}

// names: the candidates', each row naming its own; empty without them.
json sweepOf(const std::vector<SweepRow>& rows, bool repeated, const std::vector<std::string>& names) {
  // No rows means no sweep, and the document then holds null under the key.
  if (rows.empty()) return nullptr;
  json sweep = json::array();
  for (const SweepRow& row : rows) {
    json fields = {{"parallel", row.parallelCount},
                   {"batches", row.batches},
                   {"totalMs", rounded(row.totalMs)},
                   {"runsPerSecond", rounded(row.runsPerSecond)},
                   {"speedup", rounded(row.speedup)},
                   {"efficiency", rounded(row.efficiency)},
                   {"medianMicros", rounded(row.medianMicros)},
                   {"p99Micros", row.p99Micros},
                   {"best", row.best}};
    // With a single round a row has one total behind it, which totalMs already gives, so the
    // spread is left out.
    if (repeated) fields["totalsMs"] = totalsOf(row.totals);
    // Without candidates names is empty, so the test fails for any index and the row gets no such
    // key.
    if (row.candidate < names.size()) fields["candidate"] = names[row.candidate];
    sweep.push_back(fields);
  }
  return sweep;
}

// metricCount and plan have to be those that the header was written with, or the rows would have
// other columns than the header names.
struct CsvWriter {
  ExportSink* sink;
  std::string prefix;    // batch, parallel, repeat
  size_t metricCount;    // the header's metric columns
  const RatePlan* plan;  // with a plan of stages, else null
};

// A session's own rows keep their times as measured, hence the shift of 0.
void writeCsvRunOfWorker(const RunRecord& record, void* context) {
  auto* writer = static_cast<CsvWriter*>(context);
  writeCsvRun(writer->sink, writer->prefix, record, 0, writer->metricCount, writer->plan);
}

}  // namespace

// Brings a measured batch into the form that jsonOfBatch and writeJsonBatchStart take. What is not
// set here, such as the shard fields, keeps its initial value.
ExportBatch exportBatchOf(const BatchResult& batch, size_t index, const ExportSource& source) {
  ExportBatch head{};
  head.index = index;
  head.parallel = batch.parallelCount;
  head.runsPerWorker = batch.runCount;
  head.repeat = batch.repeat;
  // Without candidates the list is empty and the index test fails. parameters then keeps its
  // initial value, and jsonOfBatch leaves the key out when that is null.
  if (batch.candidate < source.candidates.size()) head.parameters = source.candidates[batch.candidate];
  head.start = isoStamp(batch.start);
  head.end = isoStamp(batch.end);
  head.totalMs = batch.totalMs;
  head.wallMicros = batch.wallMicros;
  if (!source.settings->checks.empty()) head.checks = jsonOfChecks(batch.figures.checks);
  head.summary = batch.figures;
  head.abort = batch.abort;
  return head;
}

namespace {

// A Markdown code span that shows the text as it is, backticks included.
std::string codeSpan(const std::string& text) {
  // A code span closes at the first row of backticks as long as its fence, so the fence is one
  // longer than the longest row in the text. run counts the current row and falls back to 0 at any
  // other character.
  size_t longest = 0;
  for (size_t run = 0, i = 0; i < text.size(); ++i) {
    run = text[i] == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  std::string fence(longest + 1, '`');
  // A backtick at an end would lengthen the fence beside it. Both sides get a blank even if one
  // end needs it, since Markdown removes the blanks as a pair.
  bool pad = !text.empty() && (text.front() == '`' || text.back() == '`');
  return fence + (pad ? " " : "") + text + (pad ? " " : "") + fence;
}

// A bare pipe would open another cell and shift the rest of the row to the right.
std::string markdownCell(const std::string& text) {
  std::string cell;
  for (char c : text) cell += c == '|' ? std::string("\\|") : std::string(1, c);
  return cell;
}

// Keeps the part of failuresLine's text that stands in parentheses, leaving out the line's last
// character. In a line such as "1 failed (timeout)", 18 long with the parenthesis at 9, it takes
// 18 - 9 - 2 = 7 characters from 10 on: timeout.
std::string failuresCell(const BatchFigures& figures) {
  std::string line = failuresLine(figures);
  size_t open = line.find('(');
  return open == std::string::npos ? "none" : line.substr(open + 1, line.size() - open - 2);
}

}  // namespace

// Opens the local put to callers that add their own text to the same sink, so that text and the
// pieces written here stay in order.
void putExport(ExportSink* sink, const std::string& text) { put(sink, text); }

// Gives the checks as they were asked for, for the settings; how they came out is written with the
// batches by jsonOfChecks.
json jsonOfCheckExpressions(const std::vector<Check>& checks) {
  if (checks.empty()) return nullptr;
  json expressions = json::array();
  for (const Check& check : checks) expressions.push_back(check.expression);
  return expressions;
}

json jsonOfChecks(const std::vector<CheckResult>& results) {
  json checks = json::array();
  // Indexed by the operator's enum value, so the order of these strings has to follow the order of
  // the enumerators.
  const char* const ops[] = {"<", "<=", ">", ">=", "==", "!="};
  for (const CheckResult& result : results) {
    const Check& check = *result.check;
    // measured is null when the figure is not known, while pass is a plain true or false in either
    // case.
    checks.push_back({{"expression", check.expression},
                      {"figure", check.figure},
                      {"operator", ops[static_cast<int>(check.op)]},
                      {"limit", rounded(check.limit)},
                      {"measured", result.known ? json(rounded(result.measured)) : json(nullptr)},
                      {"unit", checkUnitName(check.unit)},
                      {"pass", result.pass}});
    // A check that was not judged stage by stage gets no stages key at all.
    if (result.stages.empty()) continue;
    json stages = json::array();
    for (const StageCheck& stage : result.stages) {
      // A stage that was not judged has null for both measured and pass, so false means a broken
      // check and not a stage that was passed over.
      stages.push_back({{"stage", stage.stage},
                        {"judged", stage.judged},
                        {"measured", stage.judged && stage.known ? json(rounded(stage.measured)) : json(nullptr)},
                        {"pass", stage.judged ? json(stage.pass) : json(nullptr)}});
    }
    // back() is still the entry pushed above, as nothing was added to the list in between.
    checks.back()["stages"] = stages;
  }
  return checks;
}

// The caller names the first column, batch or candidate, and fills the batch text of its rows to
// match.
std::string markdownOfChecks(const std::vector<CheckRow>& rows, const char* what) {
  std::string text = std::string("Checks:\n\n| ") + what + " | check | measured | result |\n|---:|---|---:|---|\n";
  for (const CheckRow& row : rows) {
    // In a code span a sign such as < or * in the expression is shown as typed and not taken for
    // markup.
    text += "| " + markdownCell(row.batch) + " | " + codeSpan(row.result.check->expression) + " | " +
            measuredText(row.result) + " | " + (row.result.pass ? "pass" : "**FAIL**") + " |\n";
    // The stages of a check follow right below it, named like "0, stage 2". One that was not
    // judged leaves its measured cell empty.
    for (const StageCheck& stage : row.result.stages) {
      // A failed stage is set in bold like a failed check; the wording of any other outcome is
      // left to stageVerdict.
      std::string verdict = stage.judged && !stage.pass ? "**FAIL**" : stageVerdict(stage);
      text += "| " + markdownCell(row.batch) + formatted(", stage %d", stage.stage) + " | " +
              codeSpan(row.result.check->expression) + " | " +
              (stage.judged ? measuredText(stageResult(row.result, stage)) : "") + " | " + verdict + " |\n";
    }
  }
  return text;
}

std::string markdownOfStages(const std::vector<NamedRate>& rates) {
  // Looks first whether any rate has stages. If none has, the result is empty text without a
  // heading, which a caller can append untested.
  bool any = false;
  for (const NamedRate& named : rates) any = any || !named.rate->stages.empty();
  if (!any) return {};
  std::string text =
      "\nStages (each run counted in the stage it was due in; achieved: the launches within its time):\n\n"
      "| batch | stage | from s | seconds | asked/s | achieved/s | due | started | late | dropped | response median ms "
      "| p99 ms | service median ms | p99 ms |\n"
      "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  for (const NamedRate& named : rates) {
    const RateSummary& rate = *named.rate;
    for (const StageSummary& stage : rate.stages) {
      // Equal rates at both ends are written as one number, 50.000; a changing rate as 10.000 to
      // 50.000.
      std::string asked = stage.fromRate == stage.toRate ? formatted("%.3f", stage.toRate)
                                                         : formatted("%.3f to %.3f", stage.fromRate, stage.toRate);
      // Either form makes four cells, closed by three bars here and the one added behind times, so
      // a stage without runs keeps the row's width.
      std::string times = stage.runs == 0
                              ? " | | | "
                              : formatted(" %s | %s | %s | %s ", millis(stage.response.medianMicros).c_str(),
                                          millis(static_cast<double>(stage.response.p99Micros)).c_str(),
                                          millis(stage.service.medianMicros).c_str(),
                                          millis(static_cast<double>(stage.service.p99Micros)).c_str());
      // The strings made in the argument list live until the whole expression is done, so the
      // pointers from c_str() hold during the call.
      text += formatted("| %s | %d | %.3f | %.3f | %s | %.3f | %llu | %llu | %llu | %s |", named.batch.c_str(),
                        stage.stage, stage.startSeconds, stage.seconds, asked.c_str(), stage.achieved,
                        static_cast<unsigned long long>(stage.due), static_cast<unsigned long long>(stage.runs),
                        static_cast<unsigned long long>(stage.lateCount),
                        rate.bounded ? std::to_string(stage.dropped).c_str() : "") +
              times + "|\n";
    }
  }
  return text;
}

// Has to follow the last piece of a document: it writes the tail that put still holds and reports
// any failure since the sink began.
bool finishExport(ExportSink* sink) { return finish(sink); }

// Keys appear in the order they are set. The fixed ones come first, then rate and noise where the
// batch has them, then metrics and metricFaults.
json jsonOfSummary(const BatchFigures& summary) {
  json failures = json::array();
  for (const Failure& failure : summary.failures) {
    // A time-out has no code, so null stands in its place.
    failures.push_back({{"kind", failureKindName(failure.kind)},
                        {"code", failure.kind == FailureKind::timeout ? json(nullptr) : json(failure.code)},
                        {"count", failure.count}});
  }
  json histogram = json::array();
  for (const Bin& bin : summary.histogram) {
    histogram.push_back({{"fromMicros", bin.fromMicros}, {"toMicros", bin.toMicros}, {"count", bin.count}});
  }
  json result = {{"runs", summary.runs},
                 {"failed", summary.failed},
                 {"failures", failures},
                 {"runsPerSecond", rounded(summary.runsPerSecond)},
                 {"runTimeMicros", timesOf(summary.runTime)},
                 {"succeeded", succeededOf(summary)},
                 {"cpuMicros",
                  {{"user", summary.userMicros},
                   {"system", summary.systemMicros},
                   {"meanPerRun", rounded(summary.cpuMeanPerRun)},
                   {"maxPerRun", summary.cpuMaxPerRun}}},
                 {"memoryKiB",
                  {{"meanPeak", summary.peakKnown ? json(rounded(summary.meanPeakKiB)) : json(nullptr)},
                   {"maxPeak", summary.peakKnown ? json(summary.maxPeakKiB) : json(nullptr)}}},
                 {"histogram", histogram}};
  if (summary.paced) result["rate"] = rateOf(summary.rate);
  // Taken out again when the figures come without it. Leaving null would say that no run failed,
  // as succeededOf uses it.
  if (summary.succeededAbsent) result.erase("succeeded");
  // A missing key means that noise was not judged for this batch, which differs from noise that
  // was judged with no flag fired.
  if (summary.noiseJudged) result["noise"] = jsonOfNoise(summary.noise);
  result["metrics"] = jsonOfMetrics(summary.metrics);
  const MetricFaults& faults = summary.metricFaults;
  // Written even when all four counts are 0, so a reader can count on the key.
  result["metricFaults"] = {{"badLines", faults.badLines},
                            {"badRuns", faults.badRuns},
                            {"cutRuns", faults.cutRuns},
                            {"notFileRuns", faults.notFileRuns}};
  return result;
}

// An array in either case: a batch without metrics has [] here and not null.
json jsonOfMetrics(const std::vector<MetricSummary>& metrics) {
  json list = json::array();
  for (const MetricSummary& metric : metrics) {
    json entry = {{"name", metric.name}, {"unit", metric.kind == MetricKind::time ? json("micros") : json(nullptr)}};
    // update merges the figures into entry itself, so they stand beside name and unit. The two
    // sets have no key in common, so nothing is overwritten.
    entry.update(figuresOf(metric.kind, metric.all));
    // Equal counts are taken to mean the same runs, whose figures would only repeat, and succeeded
    // is then null. With 10 runs of which 8 succeeded, both sets are given.
    bool apart = metric.succeeded.runs != metric.all.runs;
    entry["succeeded"] = apart ? figuresOf(metric.kind, metric.succeeded) : json(nullptr);
    list.push_back(entry);
  }
  return list;
}

// A flag that was not judged is null. One that was judged gives its numbers whether or not it
// fired, so the firing has to be read from the fired key.
json jsonOfNoise(const Noise& noise) {
  const OutlierFlag& outliers = noise.outliers;
  const WarmupFlag& warmup = noise.warmup;
  const SpreadFlag& spread = noise.spread;
  // rounded keeps three decimals, so the outliers' share is multiplied by 1000 first and divided
  // after, which keeps six: 0.0123456 becomes 12.3456, then 12.346, then 0.012346.
  return {
      {"fired", firedFlags(noise)},
      {"outliers", outliers.judged ? json{{"q1Micros", outliers.q1Micros},
                                          {"q3Micros", outliers.q3Micros},
                                          {"fenceMicros", outliers.fenceMicros},
                                          {"count", outliers.count},
                                          {"share", rounded(outliers.share * 1000) / 1000},
                                          {"meanShift", rounded(outliers.meanShift)}}
                                   : json(nullptr)},
      {"warmup", warmup.judged ? json{{"workers", warmup.workers},
                                      {"firstMedianMicros", rounded(warmup.firstMedianMicros)},
                                      {"laterMedianMicros", rounded(warmup.laterMedianMicros)},
                                      {"laterFenceMicros", warmup.laterFenceMicros},
                                      {"ratio", rounded(warmup.ratio)}}
                               : json(nullptr)},
      {"loadAverage",
       noise.load.judged ? json{{"atStart", rounded(noise.load.atStart)}, {"cores", noise.load.cores}} : json(nullptr)},
      {"spread", spread.judged ? json{{"q1Micros", spread.q1Micros},
                                      {"q3Micros", spread.q3Micros},
                                      {"medianMicros", rounded(spread.medianMicros)},
                                      {"iqrOverMedian", rounded(spread.iqrOverMedian)},
                                      {"bound", kSpreadBound}}
                               : json(nullptr)}};
}

// A count of 0 or an empty text means unknown and becomes null. The load averages need flags of
// their own, as 0 is a real value for an idle machine.
json jsonOfMachine(const MachineFacts& facts, const MachineLoad& start, bool endKnown, double atEnd) {
  auto textOrNull = [](const std::string& text) { return text.empty() ? json(nullptr) : json(text); };
  return {{"cores", facts.cores > 0 ? json(facts.cores) : json(nullptr)},
          {"usableCores", facts.usableCores > 0 ? json(facts.usableCores) : json(nullptr)},
          {"cpuModel", textOrNull(facts.cpuModel)},
          {"system", textOrNull(facts.system)},
          {"systemVersion", textOrNull(facts.systemVersion)},
          {"architecture", textOrNull(facts.architecture)},
          {"memoryKiB", facts.memoryKiB > 0 ? json(facts.memoryKiB) : json(nullptr)},
          {"loadAverageAtStart", start.known ? json(rounded(start.atStart)) : json(nullptr)},
          {"loadAverageAtEnd", endKnown ? json(rounded(atEnd)) : json(nullptr)}};
}

namespace {

// The fields before the batches, and those after them.
json leadingFields(const ExportHead& document) {
  // merged decides on which side of the batches the command, the settings, the skew, the
  // interruption and the machine stand. trailingFields makes the opposite choice from the same
  // flag, so the two have to change together, or a field would be written twice or not at all.
  json head = {{"format", "vellomat-export"},
               {"formatVersion", kFormatVersion},
               {"tool", {{"name", document.toolName}, {"version", kVersion}}},
               {"host", document.hasHost ? json(document.host) : json(nullptr)},
               {"label", document.hasLabel ? json(document.label) : json(nullptr)}};
  if (!document.merged) {
    head["command"] = {{"text", document.commandText}, {"words", document.words}};
    head["settings"] = document.settings;
    head["startSkewMicros"] = document.hasSkew ? json(document.skewMicros) : json(nullptr);
    head["interrupted"] = document.interrupted.empty() ? json(nullptr) : json(document.interrupted);
    head["machine"] = document.machine;
  }
  return head;
}

json trailingFields(const ExportHead& document) {
  json tail = json::object();
  if (document.merged) {
    tail["command"] = {{"text", document.commandText}, {"words", document.words}};
    tail["settings"] = document.settings;
    tail["startSkewMicros"] = document.hasSkew ? json(document.skewMicros) : json(nullptr);
    tail["interrupted"] = document.interrupted.empty() ? json(nullptr) : json(document.interrupted);
    tail["machine"] = document.machine;
  }
  tail["sweep"] = document.sweep;
  // extra adds nothing unless it is an object. Its keys come last, and one that tail already has
  // would take the new value in its old place.
  if (document.extra.is_object()) {
    for (const auto& [key, value] : document.extra.items()) tail[key] = value;
  }
  return tail;
}

}  // namespace

// Gives everything but the batches as one value, for a caller that doesn't stream the document.
// The keys come in the order in which writeJsonStart and writeJsonEnd write them.
json headOfDocument(const ExportHead& document) {
  json head = leadingFields(document);
  json tail = trailingFields(document);
  for (const auto& [key, value] : tail.items()) head[key] = value;
  return head;
}

// Leaves the document inside an open batches array, which writeJsonEnd closes. The head is never
// empty, so its dump ends in a line break and a brace, the two characters cut off here.
void writeJsonStart(ExportSink* sink, const ExportHead& document) {
  std::string text = dumped(leadingFields(document));
  put(sink, text.substr(0, text.size() - 2) + ",\n  \"batches\": [");
}

// Holds all of a batch but its runs, with the keys in the order of the assignments. shard, label,
// parameters and abortedBy are left out where they don't apply, while runsPerWorker stays and is
// null.
json jsonOfBatch(const ExportBatch& batch) {
  json head = json::object();
  if (batch.fromShard) {
    head["shard"] = batch.shard;
    head["label"] = batch.label;
  }
  head["index"] = batch.index;
  head["parallel"] = batch.parallel;
  // Under --duration the time, not a count, ended the runs.
  head["runsPerWorker"] = batch.runsPerWorker > 0 ? json(batch.runsPerWorker) : json(nullptr);
  head["repeat"] = batch.repeat;
  if (!batch.parameters.is_null()) head["parameters"] = batch.parameters;
  head["start"] = batch.start;
  head["end"] = batch.end;
  head["totalMs"] = batch.totalMs;
  head["wallMicros"] = batch.wallMicros;
  head["summary"] = jsonOfSummary(batch.summary);
  // Noise that comes as finished JSON replaces what jsonOfSummary made of the figures, or adds the
  // key if it made none. It has to come after summary is set.
  if (!batch.noise.is_null()) head["summary"]["noise"] = batch.noise;
  head["checks"] = batch.checks;
  // Only a batch that a broken check ended says so.
  if (batch.abort.aborted) {
    head["abortedBy"] = {{"check", batch.abort.check},
                         {"brokenSeconds", rounded(batch.abort.brokenSeconds)},
                         {"atSeconds", rounded(batch.abort.atSeconds)}};
  }
  return head;
}

// The caller keeps track of first: it decides the comma between batches. After this call the sink
// stands in the open runs array, and writeJsonBatchEnd has to follow.
void writeJsonBatchStart(ExportSink* sink, const ExportBatch& batch, bool first) {
  std::string text = dumped(jsonOfBatch(batch));
  // Two levels deeper, and left open for the runs.
  put(sink,
      (first ? "\n    " : ",\n    ") + indented(text.substr(0, text.size() - 2), "    ") + ",\n      \"runs\": [");
}

// Writes a record as one line, without any state of its own: the caller says whether it is the
// batch's first. A names list that is given takes precedence over the record's own, and values are
// matched to names by position.
void writeJsonRun(ExportSink* sink, const RunRecord& record, bool first, const std::vector<MetricName>* names) {
  const RunResult& result = record.result;
  const char* error = errorName(result);
  // The comma comes before a record and not after it, as the last record isn't known when it is
  // written.
  std::string line = first ? "\n        {\"worker\": " : ",\n        {\"worker\": ";
  line += std::to_string(record.worker);
  line += ", \"run\": " + std::to_string(record.run);
  line += ", \"startMicros\": " + std::to_string(record.startMicros);
  line += ", \"micros\": " + std::to_string(record.micros);
  // At most one of exit and signal is a number. A child killed by signal 9 has exit null and
  // signal 9, and one whose end is unknown has null for both.
  line += ", \"exit\": " + orNull(result.end == ChildEnd::exited, result.code);
  line += ", \"signal\": " + orNull(result.end == ChildEnd::signalled, result.code);
  line += error != nullptr ? std::string(", \"error\": \"") + error + "\"" : std::string(", \"error\": null");
  line += ", \"userMicros\": " + std::to_string(result.userMicroseconds);
  line += ", \"systemMicros\": " + std::to_string(result.systemMicroseconds);
  line += ", \"peakKiB\": " + orNull(result.peakKiB != kPeakUnknown, result.peakKiB);
  // A negative due time marks a run that was due at no time, and the key is left out.
  if (record.dueMicros >= 0) line += ", \"dueMicros\": " + std::to_string(record.dueMicros);
  // If the record has no list either, names stays null and the loop below does not start.
  if (names == nullptr) names = record.metricNames;
  json metrics = json::object();
  // A metric that the run did not report is NaN in its place and is skipped, as JSON has no NaN.
  // The test against the names' size covers a record with more values than there are names.
  for (size_t i = 0; names != nullptr && record.metrics != nullptr && i < record.metricCount; ++i) {
    double value = record.metrics[i];
    if (!std::isnan(value) && i < names->size()) metrics[(*names)[i].name] = metricValue((*names)[i].kind, value);
  }
  // dump without arguments writes no line breaks, which keeps the run on its one line.
  if (!metrics.empty()) line += ", \"metrics\": " + metrics.dump();
  put(sink, line + "}");
}

// anyRun tells an array that has lines, and closes on a line of its own, from an empty one that
// closes at once as [].
void writeJsonBatchEnd(ExportSink* sink, bool anyRun) { put(sink, anyRun ? "\n      ]\n    }" : "]\n    }"); }

// Closes the batches array and the document. anyBatch has to say whether a batch was written, as
// it chooses between closing on a new line and closing as []. Each field is dumped alone and moved
// in by one level.
void writeJsonEnd(ExportSink* sink, const ExportHead& document, bool anyBatch) {
  std::string text = anyBatch ? "\n  ]" : "]";
  // Kept in a variable because items() only refers to the value, which therefore has to outlive
  // the loop.
  json tail = trailingFields(document);
  for (const auto& [key, value] : tail.items())
    text += ",\n  " + json(key).dump() + ": " + indented(dumped(value), "  ");
  put(sink, text + "\n}\n");
}

std::string csvField(const std::string& text) {
  // Text without a comma, a quote or a line break needs no quoting and is returned unchanged.
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  // A quote within the field is doubled, so a"b,c becomes "a""b,c".
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// The optional columns stand where the rows have them: shard and label, and candidate, belong to
// the row's prefix, while stage follows dueMicros directly and the metrics end the row. A flag set
// here needs the matching part in the rows.
void writeCsvHeader(ExportSink* sink, bool mergedLayout, const std::vector<MetricName>& metrics, bool candidates,
                    bool stages) {
  std::string columns;
  for (const MetricName& metric : metrics) {
    columns += ",metric.";
    columns += metric.name;
  }
  put(sink, std::string(mergedLayout ? "shard,label," : "") + "batch,parallel,repeat," +
                (candidates ? "candidate," : "") +
                "worker,run,startMicros,micros,exit,signal,error,userMicros,systemMicros,peakKiB,dueMicros" +
                (stages ? ",stage" : "") + columns + "\n");
}

// Joins the parameters into one name, strings bare and other values as JSON text: cc with gcc and
// n with 4 give {cc=gcc n=4}. Anything but an object gives empty text without the braces.
std::string candidateNameOf(const json& parameters) {
  if (!parameters.is_object()) return {};
  std::string name;
  for (const auto& [key, value] : parameters.items()) {
    name += (name.empty() ? "" : " ") + key + "=" + (value.is_string() ? value.get<std::string>() : value.dump());
  }
  return "{" + name + "}";
}

// Sends csvRowOf's row to the sink; a caller that wants the text itself can call that function
// instead.
void writeCsvRun(ExportSink* sink, const std::string& prefix, const RunRecord& record, int64_t shiftMicros,
                 size_t metricCount, const RatePlan* plan) {
  put(sink, csvRowOf(prefix, record, shiftMicros, metricCount, plan));
}

// prefix has to end in a comma or be empty, as the worker follows it directly. shiftMicros moves
// the start and due times onto another zero point and leaves durations alone.
std::string csvRowOf(const std::string& prefix, const RunRecord& record, int64_t shiftMicros, size_t metricCount,
                     const RatePlan* plan) {
  std::string metrics;
  // A warm-up run, due at no time, is in no stage.
  if (plan != nullptr) {
    // The stage is looked up by the record's own due time, before any shift. A lone comma keeps
    // the column for a run that is in no stage.
    metrics = record.dueMicros >= 0 ? "," + std::to_string(planStageAt(*plan, static_cast<uint64_t>(record.dueMicros)))
                                    : std::string(",");
  }
  // Counts to the header's number of metrics, not the record's: with 3 columns and a record of 2
  // metrics, the third field is empty. A NaN leaves its field empty too.
  for (size_t i = 0; i < metricCount; ++i) {
    double value = record.metrics != nullptr && i < record.metricCount ? record.metrics[i] : std::nan("");
    metrics += ',';
    // The JSON library's number text reads back as the same double, where to_string would stop at
    // six decimals.
    if (!std::isnan(value)) metrics += json(value).dump();
  }
  const RunResult& result = record.result;
  const char* error = errorName(result);
  auto field = [](bool present, uint64_t value) { return present ? std::to_string(value) : std::string(); };
  // The start is made signed before the shift is added, so a negative shift works as a
  // subtraction: 500 with -200 gives 300. metrics comes last and begins with its own comma.
  return prefix + std::to_string(record.worker) + "," + std::to_string(record.run) + "," +
         std::to_string(static_cast<int64_t>(record.startMicros) + shiftMicros) + "," + std::to_string(record.micros) +
         "," + field(result.end == ChildEnd::exited, result.code) + "," +
         field(result.end == ChildEnd::signalled, result.code) + "," + (error != nullptr ? error : "") + "," +
         std::to_string(result.userMicroseconds) + "," + std::to_string(result.systemMicroseconds) + "," +
         field(result.peakKiB != kPeakUnknown, result.peakKiB) + "," +
         (record.dueMicros >= 0 ? std::to_string(record.dueMicros + shiftMicros) : std::string()) + metrics + "\n";
}

// settings, sweep and batches have to be set, as they are used untested; comparison,
// candidateSummaries and capacities may be null. The host and the label are marked as present even
// when they are empty, so they are written as text and not as null.
ExportHead exportHeadOf(const ExportSource& source) {
  ExportHead document{};
  document.toolName = source.toolName;
  document.hasHost = true;
  document.host = source.host;
  document.hasLabel = true;
  document.label = source.labelUtf8;
  document.commandText = source.commandUtf8;
  document.words = source.wordsUtf8;
  document.settings = settingsOf(source);
  // An empty start stamp means that no start was agreed on, so the skew is marked absent whatever
  // number it holds.
  document.hasSkew = !source.startAtUtf8.empty();
  document.skewMicros = source.startSkewMicros;
  document.interrupted = source.interrupted;
  document.machine = jsonOfMachine(source.machine, source.load, source.loadAtEndKnown, source.loadAtEnd);
  bool repeated = source.settings->repeat > 1;
  document.sweep = sweepOf(*source.sweep, repeated, source.candidateNames);
  // A sweep's rows hold their own; the totals of different counts, or of
  // different candidates, together mean nothing.
  if (repeated && source.sweep->empty() && !source.batches->empty() && source.candidateNames.size() < 2) {
    // Makes extra an object with this one key. The assignments below add to it, and where it is
    // still null the JSON library turns it into an object at the first key.
    document.extra = {{"totalsMs", totalsOf(source.totals)}};
  }
  if (source.comparison != nullptr) document.extra["comparison"] = jsonOfComparison(*source.comparison);
  // A null pointer and an empty list are treated alike: the document gets no candidates key.
  if (source.candidateSummaries != nullptr && !source.candidateSummaries->empty()) {
    document.extra["candidates"] = jsonOfCandidateSummaries(*source.candidateSummaries, source.candidates);
  }
  if (source.capacities != nullptr && !source.capacities->empty()) {
    document.extra["capacity"] = jsonOfSearches(*source.capacities, source.candidateNames);
  }
  return document;
}

// Builds the head once and uses it on both sides of the batches. A batch is turned into JSON when
// its turn comes and its runs are streamed, so the document is never held whole in memory.
bool writeJsonExport(ExportFile* file, const ExportSource& source) {
  ExportSink sink{file, {}, true};
  ExportHead document = exportHeadOf(source);
  writeJsonStart(&sink, document);
  for (size_t i = 0; i < source.batches->size(); ++i) {
    const BatchResult& batch = (*source.batches)[i];
    writeJsonBatchStart(&sink, exportBatchOf(batch, i, source), i == 0);
    // first starts true again for this batch. The names are the batch's own list, which lives in
    // source and so outlasts the loop over its workers.
    RunWriter writer{&sink, true, &batch.runs.metricNames};
    for (const WorkerRuns* worker : batch.runs.details) forEachRun(*worker, writeRunOfWorker, &writer);
    writeJsonBatchEnd(&sink, !writer.first);
  }
  writeJsonEnd(&sink, document, !source.batches->empty());
  return finish(&sink);
}

// A CSV header can't change once rows follow, so the metric, candidate and stage columns are
// settled before the first row.
bool writeCsvExport(ExportFile* file, const ExportSource& source) {
  ExportSink sink{file, {}, true};
  // The session's names only grow from batch to batch: the last has them all.
  std::vector<MetricName> names;
  if (!source.batches->empty()) names = source.batches->back().runs.metricNames;
  bool candidates = !source.candidates.empty();
  RatePlan plan{};
  // The plan's text is read again to look up stages in it. If that fails, staged is false and the
  // column is missing from the header and the rows alike.
  bool staged = !source.settings->ratePlan.empty() && readRatePlan(source.settings->ratePlan, &plan);
  writeCsvHeader(&sink, false, names, candidates, staged);
  for (size_t i = 0; i < source.batches->size(); ++i) {
    const BatchResult& batch = (*source.batches)[i];
    std::string prefix =
        std::to_string(i) + "," + std::to_string(batch.parallelCount) + "," + std::to_string(batch.repeat) + ",";
    // A parameter's value may hold a comma or a quote, so the name goes through csvField before it
    // joins the prefix.
    if (candidates && batch.candidate < source.candidates.size()) {
      prefix += csvField(candidateNameOf(source.candidates[batch.candidate])) + ",";
    }
    // names.size() is the header's count, also for an earlier batch that knew fewer metrics;
    // csvRowOf fills its row up with empty fields.
    CsvWriter writer{&sink, prefix, names.size(), staged ? &plan : nullptr};
    for (const WorkerRuns* worker : batch.runs.details) forEachRun(*worker, writeCsvRunOfWorker, &writer);
  }
  return finish(&sink);
}

// "Machine: 2 cores, Intel(R) Xeon(R) CPU @ 2.20GHz, Linux 6.1.0-28-cloud-amd64
// x86_64, 8153 MiB; load average 0.52 at start, 1.20 at end", what is known of it.
std::string machineLine(const ExportSource& source) {
  const MachineFacts& facts = source.machine;
  // Gathers the known facts first and joins them afterwards, so that an unknown one leaves no
  // stray comma.
  std::vector<std::string> parts;
  if (facts.cores > 0) parts.push_back(formatted("%u cores", facts.cores));
  if (!facts.cpuModel.empty()) parts.push_back(markdownCell(facts.cpuModel));
  // The system, its version and the architecture form one part with blanks between them, and any
  // of the three may be missing.
  std::string system = facts.system;
  for (const std::string* more : {&facts.systemVersion, &facts.architecture}) {
    if (!more->empty()) system += (system.empty() ? "" : " ") + *more;
  }
  if (!system.empty()) parts.push_back(markdownCell(system));
  // Written in whole MiB with the remainder cut off: 8348672 KiB gives 8153.
  if (facts.memoryKiB > 0)
    parts.push_back(formatted("%llu MiB", static_cast<unsigned long long>(facts.memoryKiB / 1024)));
  std::string line = "Machine: ";
  for (size_t i = 0; i < parts.size(); ++i) line += (i == 0 ? "" : ", ") + parts[i];
  // The load at the end is only mentioned beside a known load at the start.
  if (source.load.known) {
    line += formatted("; load average %.2f at start", source.load.atStart);
    if (source.loadAtEndKnown) line += formatted(", %.2f at end", source.loadAtEnd);
  } else {
    line += "; no load average on this system";
  }
  return line + "\n\n";
}

// Under the run times: what makes a batch's figures doubtful, nothing when
// every batch is clean.
void writeMarkdownNoise(ExportSink* sink, const ExportSource& source) {
  // Collected before anything is written, so the heading appears only when there is at least one
  // item.
  std::string items;
  for (size_t i = 0; i < source.batches->size(); ++i) {
    for (const std::string& line : noiseLines((*source.batches)[i].figures.noise)) {
      // What stands before the first colon in the line gives way to the batch's number, counted
      // from 0 as in the tables.
      items += formatted("- batch %zu: ", i) + line.substr(line.find(": ") + 2) + "\n";
    }
  }
  if (!items.empty()) put(sink, "\nNoise:\n\n" + items);
}

// With --rate: a table of the batches' starts against their due times.
void writeMarkdownRates(ExportSink* sink, const std::vector<BatchResult>& batches) {
  // The first batch decides for the others whether the table is written, and the lateness limit in
  // the heading is also read from it.
  if (batches.empty() || !batches.front().figures.paced) return;
  put(sink,
      formatted("\nRate, late starts (over %s ms after the due time) and response time (due to end):\n\n| batch "
                "| asked/s | achieved/s | late starts | lateness median ms | p99 ms | max ms | response median ms "
                "| p99 ms | max ms |\n|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n",
                millis(static_cast<double>(batches.front().figures.rate.lateAfterMicros)).c_str()));
  for (size_t i = 0; i < batches.size(); ++i) {
    const RateSummary& rate = batches[i].figures.rate;
    put(sink, formatted("| %zu | %.3f | %.3f | %llu | %s | %s | %s | %s | %s | %s |\n", i, rate.asked, rate.achieved,
                        static_cast<unsigned long long>(rate.lateCount), millis(rate.latenessMedianMicros).c_str(),
                        millis(static_cast<double>(rate.latenessP99Micros)).c_str(),
                        millis(static_cast<double>(rate.latenessMaxMicros)).c_str(),
                        millis(rate.response.medianMicros).c_str(),
                        millis(static_cast<double>(rate.response.p99Micros)).c_str(),
                        millis(static_cast<double>(rate.response.maxMicros)).c_str()));
  }
}

// With a plan of stages: a row a stage of each batch.
void writeMarkdownStages(ExportSink* sink, const std::vector<BatchResult>& batches) {
  std::vector<NamedRate> rates;
  // Holds pointers into batches, not copies, so the list is good only as long as they are. A batch
  // without stages adds no row, and if none has any the text put is empty.
  for (size_t i = 0; i < batches.size(); ++i) rates.push_back(NamedRate{std::to_string(i), &batches[i].figures.rate});
  put(sink, markdownOfStages(rates));
}

// batch is text and not a number, so that a second row of the same batch can be named "0 ok".
// Without runs, none goes into the second cell and six stay empty, which makes the eight cells of
// a full row.
void putRunTimesRow(ExportSink* sink, const std::string& batch, const RunTimes& times, const char* none) {
  if (times.runs == 0) {
    put(sink, "| " + batch + " | " + none + " | | | | | | |\n");
    return;
  }
  put(sink, formatted("| %s | %s | %s | %s | %s | %s | %s | %s |\n", batch.c_str(),
                      millis(static_cast<double>(times.minMicros)).c_str(), millis(times.medianMicros).c_str(),
                      millis(times.meanMicros).c_str(), millis(times.stddevMicros).c_str(),
                      millis(static_cast<double>(times.p90Micros)).c_str(),
                      millis(static_cast<double>(times.p99Micros)).c_str(),
                      millis(static_cast<double>(times.maxMicros)).c_str()));
}

// Times are held in microseconds and shown in milliseconds. The unit stands in the cell, because
// times and plain numbers share the table's columns.
std::string markdownValue(MetricKind kind, double value) {
  return kind == MetricKind::time ? millis(value) + " ms" : formatted("%g", value);
}

// Serves batches and stages alike, as the first cell is text made by the caller.
void putMetricRows(ExportSink* sink, const std::string& batch, const std::vector<MetricSummary>& metrics) {
  for (const MetricSummary& metric : metrics) {
    const MetricFigures& all = metric.all;
    put(sink, formatted("| %s | %s | %llu | %s | %s | %s | %s | %s |\n", batch.c_str(), metric.name.c_str(),
                        static_cast<unsigned long long>(all.runs), markdownValue(metric.kind, all.min).c_str(),
                        markdownValue(metric.kind, all.median).c_str(), markdownValue(metric.kind, all.p90).c_str(),
                        markdownValue(metric.kind, all.p99).c_str(), markdownValue(metric.kind, all.max).c_str()));
  }
}

// A row a metric of each batch, and of each of its stages; nothing when no
// run reported one.
void writeMarkdownMetrics(ExportSink* sink, const std::vector<BatchResult>& batches) {
  bool any = false;
  // Looks at the batches' own metrics before writing, so that no heading stands over an empty
  // table.
  for (const BatchResult& batch : batches) any = any || !batch.runs.metrics.empty();
  if (!any) return;
  put(sink,
      "\nMetrics the runs reported:\n\n| batch | metric | runs | min | median | p90 | p99 | max |\n"
      "|---:|---|---:|---:|---:|---:|---:|---:|\n");
  for (size_t i = 0; i < batches.size(); ++i) {
    putMetricRows(sink, std::to_string(i), batches[i].runs.metrics);
    // A batch without a plan has no stages here, so the loop needs no test of its own.
    for (const StageSummary& stage : batches[i].figures.rate.stages) {
      putMetricRows(sink, formatted("%zu, stage %d", i, stage.stage), stage.metrics);
    }
  }
}

// Writes the heading, the candidates if there are any, then a table for each group of figures, and
// the checks last. The tables name a batch by its position, which is how a reader joins them.
bool writeMarkdownExport(ExportFile* file, const ExportSource& source) {
  ExportSink sink{file, {}, true};
  double duration = source.settings->durationSeconds;
  std::string runs = duration > 0 ? formatted("runs started for %g s", duration)
                                  : std::to_string(source.runCount) + " runs per worker";
  put(&sink, "# " + source.toolName + " " + kVersion + "\n\nCommand: " + codeSpan(source.commandUtf8) + ", " + runs +
                 ", on " + markdownCell(source.host) + "\n\n" + machineLine(source));
  if (!source.interrupted.empty()) {
    put(&sink, "Interrupted by " + source.interrupted + ": the tables hold the runs measured before it.\n\n");
  }
  // Candidates lead with their own figures and the verdicts on them.
  const std::vector<CandidateSummary>* summaries = source.candidateSummaries;
  // Guards the uses of summaries below, since the pointer may be null.
  bool lead = summaries != nullptr && !summaries->empty();
  if (lead) {
    put(&sink, markdownOfCandidateSummaries(*summaries, source.settings->repeat, source.sweep->size() > 0));
    if (source.comparison != nullptr) put(&sink, markdownOfComparison(*source.comparison));
    put(&sink, "\nEach batch:\n\n");
  }
  put(&sink,
      "| batch | parallel | start (UTC) | total ms | runs | failed | failures | runs/s |\n"
      "|---:|---:|---|---:|---:|---:|---|---:|\n");
  for (size_t i = 0; i < source.batches->size(); ++i) {
    const BatchResult& batch = (*source.batches)[i];
    const BatchFigures& figures = batch.figures;
    put(&sink, formatted("| %zu | %d | %s | %u | %llu | %llu | %s | %.1f |\n", i, batch.parallelCount,
                         isoStamp(batch.start).c_str(), batch.totalMs, static_cast<unsigned long long>(figures.runs),
                         static_cast<unsigned long long>(figures.failed), failuresCell(figures).c_str(),
                         figures.runsPerSecond));
  }
  put(&sink,
      "\nRun times (ms):\n\n| batch | min | median | mean | stddev | p90 | p99 | max |\n"
      "|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (size_t i = 0; i < source.batches->size(); ++i) {
    const BatchFigures& figures = (*source.batches)[i].figures;
    // The row for all runs comes first even when none succeeded; the row for the successful ones
    // then says so in words.
    putRunTimesRow(&sink, std::to_string(i), figures.runTime, "no runs");
    // Quick refusals or slow time-outs move every figure of all runs: the
    // successful runs' own row follows, as the report and JSON give them.
    if (figures.failed > 0) putRunTimesRow(&sink, std::to_string(i) + " ok", figures.succeeded, "no successful runs");
  }
  writeMarkdownNoise(&sink, source);
  put(&sink,
      "\nChildren's CPU and memory:\n\n| batch | user ms | system ms | CPU ms per run, mean | max | peak KiB, mean | "
      "max |\n|---:|---:|---:|---:|---:|---:|---:|\n");
  for (size_t i = 0; i < source.batches->size(); ++i) {
    const BatchFigures& figures = (*source.batches)[i].figures;
    // Holds two cells in one text, so the known and the unknown case both fill the row.
    std::string peaks = figures.peakKnown ? formatted("%.0f | %llu", figures.meanPeakKiB,
                                                      static_cast<unsigned long long>(figures.maxPeakKiB))
                                          : "unknown | unknown";
    put(&sink,
        formatted("| %zu | %s | %s | %s | %s | %s |\n", i, millis(static_cast<double>(figures.userMicros)).c_str(),
                  millis(static_cast<double>(figures.systemMicros)).c_str(), millis(figures.cpuMeanPerRun).c_str(),
                  millis(static_cast<double>(figures.cpuMaxPerRun)).c_str(), peaks.c_str()));
  }
  writeMarkdownRates(&sink, *source.batches);
  writeMarkdownStages(&sink, *source.batches);
  writeMarkdownMetrics(&sink, *source.batches);
  bool repeated = source.settings->repeat > 1;
  // One line of totals makes sense only for repeats of the same work, so it needs more than one
  // batch, no sweep and fewer than two candidates. exportHeadOf applies a like rule to totalsMs.
  if (source.batches->size() > 1 && source.sweep->empty() && source.candidateNames.size() < 2) {
    const Spread& spread = source.totals;
    put(&sink,
        formatted("\nTotals of %zu batches: mean %.1f ms, stddev %.1f ms, min %.0f ms, median %.1f ms, max %.0f ms\n",
                  source.batches->size(), spread.mean, spread.stddev, spread.min, spread.median, spread.max));
  }
  if (!source.sweep->empty()) {
    // Repeated, each row has the spread of its totals after their mean.
    put(&sink, std::string("\nSweep:\n\n| parallel | total ms | ") +
                   (repeated ? "total min ms | total median ms | total max ms | " : "") +
                   "runs/s | speedup | efficiency | median ms | p99 ms |\n|---:|---:|" +
                   (repeated ? "---:|---:|---:|" : "") + "---:|---:|---:|---:|---:|\n");
    for (const SweepRow& row : *source.sweep) {
      // Has its leading blank and closing bar within it, so the row takes either three more cells
      // or none. The heading above tests the same flag, which keeps the columns in step.
      std::string spread = repeated
                               ? formatted(" %.0f | %.1f | %.0f |", row.totals.min, row.totals.median, row.totals.max)
                               : std::string();
      // An index beyond the names means that there are no candidates to tell apart, and the cell
      // holds the parallel count alone.
      std::string whose =
          row.candidate < source.candidateNames.size() ? codeSpan(source.candidateNames[row.candidate]) + " " : "";
      put(&sink, formatted("| %s%d%s | %.1f |%s %.1f | %.2f | %.2f | %s | %s |\n", whose.c_str(), row.parallelCount,
                           row.best ? " (best)" : "", row.totalMs, spread.c_str(), row.runsPerSecond, row.speedup,
                           row.efficiency, millis(row.medianMicros).c_str(),
                           millis(static_cast<double>(row.p99Micros)).c_str()));
    }
  }
  if (!source.candidateNames.empty()) {
    put(&sink, "\nCandidates:\n\n| batch | candidate |\n|---:|---|\n");
    for (size_t i = 0; i < source.batches->size(); ++i) {
      // The index is used as it is, so a session with candidate names has to give each batch a
      // valid one.
      put(&sink, formatted("| %zu | ", i) + codeSpan(source.candidateNames[(*source.batches)[i].candidate]) + " |\n");
    }
  }
  // When the candidates lead, the comparison already stands right after their table.
  if (source.comparison != nullptr && !lead) put(&sink, markdownOfComparison(*source.comparison));
  if (!source.settings->checks.empty()) {
    std::vector<CheckRow> rows;
    bool sweep = !source.sweep->empty();
    // lead stands first in the condition, so a null summaries is not looked into and the loop is
    // simply skipped.
    for (size_t i = 0; lead && i < summaries->size(); ++i) {
      const CandidateSummary& summary = (*summaries)[i];
      for (const CheckResult& result : summary.figures.checks) {
        rows.push_back(CheckRow{summaryRowName(summary, sweep), result});
      }
    }
    for (size_t i = 0; i < source.batches->size(); ++i) {
      for (const CheckResult& result : (*source.batches)[i].figures.checks) {
        // When the candidates lead, a batch adds a row only for a check that needs a rate; the
        // other checks are left to the candidates' rows.
        if (!lead || checkNeedsRate(*result.check)) {
          // The column is then headed candidate, so a batch is written as "batch 3" and not as a
          // bare 3.
          rows.push_back(CheckRow{lead ? "batch " + std::to_string(i) : std::to_string(i), result});
        }
      }
    }
    put(&sink, "\n" + markdownOfChecks(rows, lead ? "candidate" : "batch"));
  }
  return finish(&sink);
}

// parameters is indexed by the summary's candidate number. One without an entry has null there, so
// the key is in each entry.
json jsonOfCandidateSummaries(const std::vector<CandidateSummary>& summaries, const std::vector<json>& parameters) {
  json list = json::array();
  for (const CandidateSummary& summary : summaries) {
    json entry = {{"name", summary.name},
                  {"parameters", summary.candidate < parameters.size() ? parameters[summary.candidate] : json(nullptr)},
                  {"parallel", summary.parallel},
                  {"batches", summary.batches},
                  {"measured", summary.measured},
                  {"spreadMicros", rounded(summary.spreadMicros)}};
    // Puts the figures beside the candidate's own keys. The two sets share no key, so the merge
    // overwrites none.
    entry.update(jsonOfSummary(summary.figures));
    // Left out for a candidate without judged checks, instead of an empty list.
    if (!summary.figures.checks.empty()) entry["checks"] = jsonOfChecks(summary.figures.checks);
    list.push_back(entry);
  }
  return list;
}

std::string markdownOfCandidateSummaries(const std::vector<CandidateSummary>& summaries, int32_t rounds, bool sweep,
                                         bool throughput) {
  // One list of names for all candidates drives the heading, the separator line and the rows, so
  // the columns line up even when candidates reported different metrics.
  std::vector<std::string> metrics = summaryMetricNames(summaries);
  std::string text = formatted(
      "Candidates over %d rounds (\xC2\xB1: half of the runs lie this close to the median):\n\n"
      "| candidate | runs | failed | median ms | \xC2\xB1 ms | p99 ms |",
      rounds);
  if (throughput) text += " runs/s |";
  for (const std::string& metric : metrics) text += markdownCell(" " + metric) + " median |";
  // Six fixed columns, or seven with throughput. The loop below adds one for each metric, in step
  // with the heading.
  text += throughput ? "\n|---|---:|---:|---:|---:|---:|---:|" : "\n|---|---:|---:|---:|---:|---:|";
  for (size_t i = 0; i < metrics.size(); ++i) text += "---:|";
  text += "\n";
  for (const CandidateSummary& summary : summaries) {
    const BatchFigures& figures = summary.figures;
    text += "| " + codeSpan(summaryRowName(summary, sweep)) +
            formatted(" | %llu | %llu | ", static_cast<unsigned long long>(figures.runs),
                      static_cast<unsigned long long>(figures.failed));
    // Without runs the median, its spread and the p99 have nothing behind them, and the three
    // cells are filled with dashes.
    text += figures.runs == 0 ? std::string("- | - | - |")
                              : millis(figures.runTime.medianMicros) + " | " + millis(summary.spreadMicros) + " | " +
                                    millis(static_cast<double>(figures.runTime.p99Micros)) + " |";
    if (throughput) text += formatted(" %.1f |", figures.runsPerSecond);
    for (const std::string& metric : metrics) text += formatted(" %s |", summaryMetricText(summary, metric).c_str());
    text += "\n";
  }
  return text;
}
namespace {

// A line as printed under its verdict, without the indent.
std::string trimmedLine(const std::string& line) { return line.substr(line.find_first_not_of(' ')); }

// An empty name for the second figure means that there was none, and the result is null.
json secondJson(const CandidateVerdict& verdict) {
  if (verdict.secondFigure.empty()) return nullptr;
  const RoundsJudgement& judged = verdict.second;
  // CPU time is the one name told apart here; any other is written as wall.
  return {{"figure", verdict.secondFigure == "CPU time" ? "cpu" : "wall"},
          {"verdict", roundsVerdictName(judged.verdict)},
          {"rounds", judged.rounds},
          {"ratio", rounded(judged.ratio)},
          {"interval", judged.intervalKnown ? json::array({rounded(judged.low), rounded(judged.high)}) : json(nullptr)},
          {"noisePercent", rounded(judged.noisePercent)},
          {"heldBack", judged.heldBack},
          {"summary", trimmedLine(verdict.secondLine)}};
}

}  // namespace

// Most fields go in as judged, but a number that rests on nothing becomes null: ratio without
// rounds, interval and intervalLevel without a known interval, verdict for a pair that was not
// measured.
json jsonOfComparison(const SessionComparison& comparison) {
  json verdicts = json::array();
  for (const CandidateVerdict& verdict : comparison.verdicts) {
    const RoundsJudgement& judged = verdict.judgement;
    json ratios = json::array();
    // A ratio of 0 or less marks a round without one. null keeps its place in the list, so the
    // position still tells the round.
    for (double ratio : verdict.ratios) ratios.push_back(ratio > 0 ? json(rounded(ratio)) : json(nullptr));
    // detectablePercent is given only when the interval is known and the verdict is neither slower
    // nor faster; once a difference was found, the field is null.
    verdicts.push_back(
        {{"base", verdict.base},
         {"candidate", verdict.candidate},
         {"parallel", verdict.parallel},
         {"measured", verdict.measured},
         {"verdict", verdict.measured ? json(verdictName(verdict)) : json(nullptr)},
         {"rounds", judged.rounds},
         {"ratio", judged.rounds > 0 ? json(rounded(judged.ratio)) : json(nullptr)},
         {"interval", judged.intervalKnown ? json::array({rounded(judged.low), rounded(judged.high)}) : json(nullptr)},
         {"intervalLevel", judged.intervalKnown ? json(rounded(judged.level)) : json(nullptr)},
         {"noisePercent", rounded(judged.noisePercent)},
         {"detectablePercent",
          judged.intervalKnown && judged.verdict != RoundsVerdict::slower && judged.verdict != RoundsVerdict::faster
              ? json(rounded(judged.detectablePercent))
              : json(nullptr)},
         {"machineChanged", judged.machineChanged},
         {"heldBack", judged.heldBack},
         {"noise", verdict.noise},
         {"roundRatios", ratios},
         {"summary", verdict.line},
         {"runs", {{"base", verdict.baseRuns}, {"candidate", verdict.candidateRuns}}},
         {"succeeded", {{"base", verdict.baseSucceeded}, {"candidate", verdict.candidateSucceeded}}},
         {"second", secondJson(verdict)},
         {"disagreement", verdict.disagreement.empty() ? json(nullptr) : json(trimmedLine(verdict.disagreement))}});
  }
  // The seed has a flag of its own, as 0 could be a seed. The two times take 0 or less for not
  // known or not set.
  return {{"rounds", comparison.rounds},
          {"order", comparison.order},
          {"seed", comparison.seeded ? json(comparison.seed) : json(nullptr)},
          {"seconds", comparison.seconds > 0 ? json(rounded(comparison.seconds)) : json(nullptr)},
          {"maxSeconds", comparison.maxSeconds > 0 ? json(comparison.maxSeconds) : json(nullptr)},
          {"stop", roundsStopName(comparison.stop)},
          {"sideBySide", comparison.sideBySide},
          {"judged", comparison.judged},
          {"verdicts", verdicts}};
}

std::string markdownOfComparison(const SessionComparison& comparison) {
  // Without verdicts the result is empty, so neither the heading nor an empty table is written.
  if (comparison.verdicts.empty()) return {};
  std::string order = comparison.order;
  if (comparison.seeded) order += formatted(" (seed %llu)", static_cast<unsigned long long>(comparison.seed));
  std::string seconds = comparison.seconds > 0 ? formatted(" in %.1f s", comparison.seconds) : std::string();
  // A session that ran its fixed number of rounds needs no word on why it stopped; any other
  // reason is named after the round count.
  std::string stop = comparison.stop == RoundsStop::fixed
                         ? std::string()
                         : std::string(", stopped: ") + roundsStopName(comparison.stop);
  // seconds and stop bring their own leading blank or comma, so the sentence reads on when either
  // is empty.
  std::string text = formatted("\nComparison over %zu rounds", comparison.rounds) + seconds +
                     ", the candidates' order " + order + " each round" + stop + ":\n\n";
  text +=
      "| parallel | candidate | base | verdict | ratio | interval | noise % | noise flags |\n"
      "|---:|---|---|---|---:|---|---:|---|\n";
  for (const CandidateVerdict& verdict : comparison.verdicts) {
    const RoundsJudgement& judged = verdict.judgement;
    // Collects the flags into one cell with commas between them; it stays empty when none was
    // raised.
    std::string flags;
    for (const std::string& flag : verdict.noise) flags += (flags.empty() ? "" : ", ") + flag;
    // A missing ratio or interval leaves its cell empty but keeps the bars, so all rows have eight
    // cells.
    text += formatted("| %d | ", verdict.parallel) + codeSpan(verdict.candidate) + " | " + codeSpan(verdict.base) +
            " | " + (verdict.measured ? verdictName(verdict) : "not measured") + " | " +
            (judged.rounds > 0 ? formatted("%.3f", judged.ratio) : std::string()) + " | " +
            (judged.intervalKnown ? formatted("[%.3f, %.3f]", judged.low, judged.high) : std::string()) + " | " +
            formatted("%.1f", judged.noisePercent) + " | " + flags + " |\n";
  }
  // The blank line ends the table before the list begins.
  text += "\n";
  for (const CandidateVerdict& verdict : comparison.verdicts) {
    text += "- " + markdownCell(verdict.line) + "\n";
    // The two further lines of a verdict become nested items below it. Empty ones are skipped
    // first, because trimmedLine needs a character that is not a blank to start from.
    for (const std::string* line : {&verdict.secondLine, &verdict.disagreement}) {
      if (!line->empty()) text += "  - " + markdownCell(trimmedLine(*line)) + "\n";
    }
  }
  return text;
}
