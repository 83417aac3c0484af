// The exports; see export.h.

#include "export.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace {

// Turns a session's batches into JSON, CSV or Markdown text and writes it to a file. The three
// exporters at the end share one path: text goes through put into a Sink, flush hands it to
// writeExportFile in pieces, and finish tells whether the whole file was written. JSON and CSV
// visit the run records through forEachRun, whose callback gets its state by a context pointer.
// The JSON document is joined from dumped fragments that are cut open before their closing brace,
// so the order of the put calls is what makes it well formed.
constexpr int kFormatVersion = 2;
constexpr const char* kVersion = "1.0";

using json = nlohmann::ordered_json;

// What goes to a file, gathered in pieces of a useful size.
struct Sink {
  // Borrowed from the caller: nothing here opens or closes it.
  ExportFile* file;
  std::string buffer;
  // Starts true and turns false at the first write that fails. flush tests it before it writes, so
  // it can't become true again.
  bool ok;
};

// The buffer is emptied even after a failed write, so a broken export runs on to its end without
// piling up memory, and the failure shows in finish. An empty buffer makes no write call.
void flush(Sink* sink) {
  if (sink->ok && !sink->buffer.empty())
    sink->ok = writeExportFile(sink->file, sink->buffer.data(), sink->buffer.size());
  sink->buffer.clear();
}

// Appends first and tests the size after, so a piece can be larger than 65536 bytes: 65000 held
// and 1000 added go out as one write of 66000.
void put(Sink* sink, const std::string& text) {
  sink->buffer += text;
  if (sink->buffer.size() >= 65536) flush(sink);
}

// The last call of an exporter. Without it the tail below 65536 bytes would stay in the buffer,
// and a failed last write would go unseen.
bool finish(Sink* sink) {
  flush(sink);
  return sink->ok;
}

// Three decimals, so that no float noise reaches a reader.
double rounded(double value) { return std::round(value * 1000) / 1000; }

// Gives null, not zeros, when no run was measured, so that a reader can't take a missing figure
// for a time of 0.
json timesOf(const RunTimes& times) {
  if (times.runs == 0) return nullptr;
  // The JSON library makes an object of a braced list of pairs that each begin with a string, and
  // ordered_json keeps the keys in the order written here.
  return {{"min", times.minMicros},
          {"median", rounded(times.medianMicros)},
          {"mean", rounded(times.meanMicros)},
          {"stddev", rounded(times.stddevMicros)},
          {"p90", times.p90Micros},
          {"p99", times.p99Micros},
          {"max", times.maxMicros}};
}

// For settings in which 0 stands for not set: 0 or less becomes null, 2.5 stays 2.5.
json positiveOrNull(double value) { return value > 0 ? json(value) : json(nullptr); }

// With --rate: the achieved rate, the late starts and the response times.
json rateOf(const RateSummary& rate) {
  // dropped is null for a rate without a bound, which a count of 0 would not tell from a bounded
  // rate that dropped nothing.
  return {{"asked", rate.asked},
          {"achieved", rounded(rate.achieved)},
          {"late",
           {{"count", rate.lateCount},
            {"medianMicros", rate.latenessMedianMicros},
            {"p99Micros", rate.latenessP99Micros},
            {"maxMicros", rate.latenessMaxMicros}}},
          {"responseMicros", timesOf(rate.response)},
          {"dropped", rate.bounded ? json(rate.dropped) : json(nullptr)}};
}

// Over the runs whose peak is known; null where none is.
json memoryOf(const BatchRuns& runs, uint64_t count) {
  // The min keeps the unsigned subtraction from wrapping below zero. With 10 runs and 3 unknown
  // peaks 7 are known; with more unknown peaks than runs the result is 0 and both figures become
  // null.
  uint64_t known = count - std::min(runs.peaksUnknown, count);
  if (known == 0) return {{"meanPeak", nullptr}, {"maxPeak", nullptr}};
  // Divides by the known peaks alone: a sum of 7000 KiB over 7 known peaks of 10 runs gives 1000,
  // not 700.
  return {{"meanPeak", rounded(static_cast<double>(runs.peakKiBSum) / static_cast<double>(known))},
          {"maxPeak", runs.peakKiBMax}};
}

// Works a batch's figures out from its raw run times and counters. The two lists start as
// json::array(), so that a batch without failures or bins writes [] and not null.
json summaryOf(const BatchResult& batch) {
  const BatchRuns& runs = batch.runs;
  RunTimes times = summarizeRunTimes(runs.micros);
  json failures = json::array();
  for (const Failure& failure : runs.failures) {
    // A time-out has no code of its own to give, so the field is null; the other kinds keep
    // theirs.
    failures.push_back({{"kind", failureKindName(failure.kind)},
                        {"code", failure.kind == FailureKind::timeout ? json(nullptr) : json(failure.code)},
                        {"count", failure.count}});
  }
  json histogram = json::array();
  for (const Bin& bin : histogramOf(runs.micros, kHistogramBins)) {
    histogram.push_back({{"fromMicros", bin.fromMicros}, {"toMicros", bin.toMicros}, {"count", bin.count}});
  }
  // At least 1, so that a batch without runs doesn't divide by zero in the mean CPU time.
  double count = static_cast<double>(std::max<uint64_t>(times.runs, 1));
  json summary = {{"runs", times.runs},
                  {"failed", runs.failed},
                  {"failures", failures},
                  {"runsPerSecond", rounded(runsPerSecond(times.runs, batch.wallMicros))},
                  {"runTimeMicros", timesOf(times)},
                  {"cpuMicros",
                   {{"user", runs.userMicros},
                    {"system", runs.systemMicros},
                    {"meanPerRun", rounded(static_cast<double>(runs.userMicros + runs.systemMicros) / count)},
                    {"maxPerRun", runs.maxCpuMicros}}},
                  {"memoryKiB", memoryOf(runs, times.runs)},
                  {"histogram", histogram}};
  // Added after the other keys, so it stands last, and it is absent rather than null for a batch
  // without a rate.
  if (batch.paced) summary["rate"] = rateOf(batch.rate);
  return summary;
}

// Makes text for a JSON line that is joined by hand: bare digits or the bare word null, both
// without quotes.
std::string orNull(bool present, uint64_t value) { return present ? std::to_string(value) : "null"; }

// The time-out is tested first, so it wins when the child's end is unknown as well. A null pointer
// means no error of these two kinds; a run that ended with a failing code gets it too, and tells
// its code in exit or signal.
const char* errorName(const RunResult& result) {
  if (result.timedOut) return "timeout";
  return result.end == ChildEnd::unknown ? "wait" : nullptr;
}

// Carries what must be remembered from one record to the next through forEachRun's untyped
// context.
struct RunWriter {
  Sink* sink;
  // True until the batch's first record is written. It decides the comma before a record and,
  // after the last one, how the array is closed.
  bool first;
};

// Formats a record as one line. The comma goes in front, since the callback can't know which
// record is the last. Of exit and signal at most one is a number: a child that exited with code 3
// has exit 3 and signal null. The three slots for error put quotes around a name but none around
// null.
void writeJsonRun(const RunRecord& record, void* context) {
  auto* writer = static_cast<RunWriter*>(context);
  const RunResult& result = record.result;
  const char* error = errorName(result);
  std::string line = formatted(
      "%s\n        {\"worker\": %d, \"run\": %llu, \"startMicros\": %llu, \"micros\": %llu, \"exit\": %s, \"signal\": "
      "%s, "
      "\"error\": %s%s%s, \"userMicros\": %llu, \"systemMicros\": %llu, \"peakKiB\": %s",
      writer->first ? "" : ",", record.worker, static_cast<unsigned long long>(record.run),
      static_cast<unsigned long long>(record.startMicros), static_cast<unsigned long long>(record.micros),
      orNull(result.end == ChildEnd::exited, result.code).c_str(),
      orNull(result.end == ChildEnd::signalled, result.code).c_str(), error != nullptr ? "\"" : "",
      error != nullptr ? error : "null", error != nullptr ? "\"" : "",
      static_cast<unsigned long long>(result.userMicroseconds),
      static_cast<unsigned long long>(result.systemMicroseconds),
      orNull(result.peakKiB != kPeakUnknown, result.peakKiB).c_str());
  // The object is still open at this point, so the key can follow. A negative due time means that
  // the run had none.
  if (record.dueMicros >= 0) line += formatted(", \"dueMicros\": %lld", static_cast<long long>(record.dueMicros));
  put(writer->sink, line + "}");
  writer->first = false;
}

// Writes null where another setting takes a value's place: parallel under a sweep, runsPerWorker
// under a duration. A discarded output is the string null in quotes, which is not the same as
// JSON's null.
json settingsOf(const ExportSource& source) {
  const Measures& measures = *source.measures;
  return {{"parallel", measures.sweep.empty() ? json(source.parallelCount) : json(nullptr)},
          {"runsPerWorker", measures.durationSeconds > 0 ? json(nullptr) : json(source.runCount)},
          {"repeat", measures.repeat},
          {"warmupRuns", measures.warmup},
          {"sweep", measures.sweep.empty() ? json(nullptr) : json(measures.sweep)},
          {"output", measures.output == ChildOutput::inherit   ? "inherit"
                     : measures.output == ChildOutput::discard ? "null"
                                                               : "file"},
          {"rate", positiveOrNull(measures.rate)},
          {"durationSeconds", positiveOrNull(measures.durationSeconds)},
          {"timeoutSeconds", positiveOrNull(measures.timeoutSeconds)},
          {"startAt", source.startAtUtf8.empty() ? json(nullptr) : json(source.startAtUtf8)}};
}

// Gives null for no rows, since the caller writes the sweep key in either case and needs a value
// for it.
json sweepOf(const std::vector<SweepRow>& rows) {
  if (rows.empty()) return nullptr;
  json sweep = json::array();
  for (const SweepRow& row : rows) {
    sweep.push_back({{"parallel", row.parallelCount},
                     {"batches", row.batches},
                     {"totalMs", rounded(row.totalMs)},
                     {"runsPerSecond", rounded(row.runsPerSecond)},
                     {"speedup", rounded(row.speedup)},
                     {"efficiency", rounded(row.efficiency)},
                     {"medianMicros", rounded(row.medianMicros)},
                     {"p99Micros", row.p99Micros},
                     {"best", row.best}});
  }
  return sweep;
}

// Writes a batch in three steps: its dumped fields without the closing brace, the runs streamed
// into an array, then the closing brackets. The index also decides the leading comma, so the first
// batch written has to have index 0.
void writeJsonBatch(Sink* sink, const BatchResult& batch, size_t index) {
  // Under --duration the time, not a count, ends the runs.
  json perWorker = batch.runCount > 0 ? json(batch.runCount) : json(nullptr);
  json head = {{"index", index},           {"parallel", batch.parallelCount}, {"runsPerWorker", perWorker},
               {"repeat", batch.repeat},   {"start", isoStamp(batch.start)},  {"end", isoStamp(batch.end)},
               {"totalMs", batch.totalMs}, {"wallMicros", batch.wallMicros},  {"summary", summaryOf(batch)}};
  // Bytes that are not valid UTF-8 are replaced; by default dump would throw on them and leave the
  // file half written.
  std::string text = head.dump(2, ' ', false, json::error_handler_t::replace);
  // Indented two levels deeper, and left open for the runs.
  std::string indented;
  // The dump ends in a line break and a brace, the two characters cut off here. Line breaks inside
  // strings are escaped in a dump, so those met here are layout and can take four more blanks.
  for (char c : text.substr(0, text.size() - 2)) indented += c == '\n' ? std::string("\n    ") : std::string(1, c);
  put(sink, (index == 0 ? "\n    " : ",\n    ") + indented + ",\n      \"runs\": [");
  // A fresh writer for the batch, since its first record must have no comma before it.
  RunWriter writer{sink, true};
  for (const WorkerRuns* worker : batch.runs.details) forEachRun(*worker, writeJsonRun, &writer);
  // first is still true when no record came, and the array then closes at once as [].
  put(sink, writer.first ? "]\n    }" : "\n      ]\n    }");
}

struct CsvWriter {
  Sink* sink;
  std::string prefix;  // batch, parallel, repeat
};

// The fields follow the header in writeCsvExport, so the two have to change together. What JSON
// gives as null is an empty field with its comma kept: exit code 3 and 1200 user microseconds read
// 3,,,1200.
void writeCsvRun(const RunRecord& record, void* context) {
  auto* writer = static_cast<CsvWriter*>(context);
  const RunResult& result = record.result;
  const char* error = errorName(result);
  auto field = [](bool present, uint64_t value) { return present ? std::to_string(value) : std::string(); };
  put(writer->sink, writer->prefix +
                        formatted("%d,%llu,%llu,%llu,", record.worker, static_cast<unsigned long long>(record.run),
                                  static_cast<unsigned long long>(record.startMicros),
                                  static_cast<unsigned long long>(record.micros)) +
                        field(result.end == ChildEnd::exited, result.code) + "," +
                        field(result.end == ChildEnd::signalled, result.code) + "," + (error != nullptr ? error : "") +
                        formatted(",%llu,%llu,", static_cast<unsigned long long>(result.userMicroseconds),
                                  static_cast<unsigned long long>(result.systemMicroseconds)) +
                        field(result.peakKiB != kPeakUnknown, result.peakKiB) + "," +
                        (record.dueMicros >= 0 ? std::to_string(record.dueMicros) : std::string()) + "\n");
}

// A Markdown code span that shows the text as it is, backticks included.
std::string codeSpan(const std::string& text) {
  // A code span ends at a row of backticks as long as the one that opened it. The longest row in
  // the text is therefore measured, and the fence gets one more: three for a text with two in a
  // row.
  size_t longest = 0;
  for (size_t run = 0, i = 0; i < text.size(); ++i) {
    run = text[i] == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  std::string fence(longest + 1, '`');
  // A backtick at either end would merge with the fence. Markdown takes the pair of blanks away
  // again when it shows the span.
  bool pad = !text.empty() && (text.front() == '`' || text.back() == '`');
  return fence + (pad ? " " : "") + text + (pad ? " " : "") + fence;
}

// A bare pipe would end the table cell, so a|b is written as a\|b.
std::string markdownCell(const std::string& text) {
  std::string cell;
  for (char c : text) cell += c == '|' ? std::string("\\|") : std::string(1, c);
  return cell;
}

// Takes what stands between the first opening parenthesis and the line's last character. In a line
// such as "3 failed (exit 1)", 17 long with the parenthesis at 9, that is the 6 characters from 10
// on: exit 1.
std::string failuresCell(const BatchRuns& runs) {
  std::string line = failuresLine(runs);
  size_t open = line.find('(');
  return open == std::string::npos ? "none" : line.substr(open + 1, line.size() - open - 2);
}

}  // namespace

// Puts the batches array where the closing brace of the dumped head stood, streams the batches
// into it, and adds sweep and the final brace by hand.
bool writeJsonExport(ExportFile* file, const ExportSource& source) {
  Sink sink{file, {}, true};
  json head = {{"format", "vellomat-export"},
               {"formatVersion", kFormatVersion},
               {"tool", {{"name", source.toolName}, {"version", kVersion}}},
               {"host", source.host},
               {"label", source.labelUtf8},
               {"command", {{"text", source.commandUtf8}, {"words", source.wordsUtf8}}},
               {"settings", settingsOf(source)},
               {"startSkewMicros", source.startAtUtf8.empty() ? json(nullptr) : json(source.startSkewMicros)},
               {"interrupted", source.interrupted.empty() ? json(nullptr) : json(source.interrupted)}};
  std::string text = head.dump(2, ' ', false, json::error_handler_t::replace);
  put(&sink, text.substr(0, text.size() - 2) + ",\n  \"batches\": [");
  for (size_t i = 0; i < source.batches->size(); ++i) writeJsonBatch(&sink, (*source.batches)[i], i);
  // An empty array closes on its own line's end as []. Without a sweep the dumped value is the
  // word null.
  put(&sink, std::string(source.batches->empty() ? "]" : "\n  ]") + ",\n  \"sweep\": " +
                 sweepOf(*source.sweep).dump(2, ' ', false, json::error_handler_t::replace) + "\n}\n");
  return finish(&sink);
}

// The batch column is the position in source.batches counted from 0, the same number as index in
// the JSON export.
bool writeCsvExport(ExportFile* file, const ExportSource& source) {
  Sink sink{file, {}, true};
  put(&sink,
      "batch,parallel,repeat,worker,run,startMicros,micros,exit,signal,error,userMicros,systemMicros,peakKiB,"
      "dueMicros\n");
  for (size_t i = 0; i < source.batches->size(); ++i) {
    const BatchResult& batch = (*source.batches)[i];
    CsvWriter writer{&sink, formatted("%zu,%d,%d,", i, batch.parallelCount, batch.repeat)};
    for (const WorkerRuns* worker : batch.runs.details) forEachRun(*worker, writeCsvRun, &writer);
  }
  return finish(&sink);
}

// With --rate: a table of the batches' starts against their due times.
void writeMarkdownRates(Sink* sink, const std::vector<BatchResult>& batches) {
  // The first batch speaks for the others: a session's batches are taken to be paced together or
  // not at all.
  if (batches.empty() || !batches.front().paced) return;
  put(sink,
      "\nRate, late starts and response time (due to end):\n\n| batch | asked/s | achieved/s | late starts | lateness "
      "median ms | p99 ms | max ms | response median ms | p99 ms | max ms |\n"
      "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (size_t i = 0; i < batches.size(); ++i) {
    const RateSummary& rate = batches[i].rate;
    put(sink, formatted("| %zu | %.3f | %.3f | %llu | %s | %s | %s | %s | %s | %s |\n", i, rate.asked, rate.achieved,
                        static_cast<unsigned long long>(rate.lateCount),
                        millis(static_cast<double>(rate.latenessMedianMicros)).c_str(),
                        millis(static_cast<double>(rate.latenessP99Micros)).c_str(),
                        millis(static_cast<double>(rate.latenessMaxMicros)).c_str(),
                        millis(rate.response.medianMicros).c_str(),
                        millis(static_cast<double>(rate.response.p99Micros)).c_str(),
                        millis(static_cast<double>(rate.response.maxMicros)).c_str()));
  }
}

// Makes one pass over the batches for each table, so the number in the first column is what ties a
// batch's rows together.
bool writeMarkdownExport(ExportFile* file, const ExportSource& source) {
  Sink sink{file, {}, true};
  double duration = source.measures->durationSeconds;
  std::string runs = duration > 0 ? formatted("runs started for %g s", duration)
                                  : std::to_string(source.runCount) + " runs per worker";
  put(&sink, "# " + source.toolName + " " + kVersion + "\n\nCommand: " + codeSpan(source.commandUtf8) + ", " + runs +
                 ", on " + markdownCell(source.host) + "\n\n");
  if (!source.interrupted.empty()) {
    put(&sink, "Interrupted by " + source.interrupted + ": the tables hold the runs measured before it.\n\n");
  }
  put(&sink,
      "| batch | parallel | start (UTC) | total ms | runs | failed | failures | runs/s |\n"
      "|---:|---:|---|---:|---:|---:|---|---:|\n");
  for (size_t i = 0; i < source.batches->size(); ++i) {
    const BatchResult& batch = (*source.batches)[i];
    put(&sink, formatted("| %zu | %d | %s | %u | %zu | %llu | %s | %.1f |\n", i, batch.parallelCount,
                         isoStamp(batch.start).c_str(), batch.totalMs, batch.runs.micros.size(),
                         static_cast<unsigned long long>(batch.runs.failed), failuresCell(batch.runs).c_str(),
                         runsPerSecond(batch.runs.micros.size(), batch.wallMicros)));
  }
  put(&sink,
      "\nRun times (ms):\n\n| batch | min | median | mean | stddev | p90 | p99 | max |\n"
      "|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (size_t i = 0; i < source.batches->size(); ++i) {
    RunTimes times = summarizeRunTimes((*source.batches)[i].runs.micros);
    if (times.runs == 0) {
      // Fills all eight cells, so the row keeps the table's width.
      put(&sink, formatted("| %zu | no runs | | | | | | |\n", i));
      continue;
    }
    put(&sink, formatted("| %zu | %s | %s | %s | %s | %s | %s | %s |\n", i,
                         millis(static_cast<double>(times.minMicros)).c_str(), millis(times.medianMicros).c_str(),
                         millis(times.meanMicros).c_str(), millis(times.stddevMicros).c_str(),
                         millis(static_cast<double>(times.p90Micros)).c_str(),
                         millis(static_cast<double>(times.p99Micros)).c_str(),
                         millis(static_cast<double>(times.maxMicros)).c_str()));
  }
  put(&sink,
      "\nChildren's CPU and memory:\n\n| batch | user ms | system ms | CPU ms per run, mean | max | peak KiB, mean | "
      "max |\n|---:|---:|---:|---:|---:|---:|---:|\n");
  for (size_t i = 0; i < source.batches->size(); ++i) {
    const BatchRuns& runs = (*source.batches)[i].runs;
    double count = static_cast<double>(std::max<size_t>(runs.micros.size(), 1));
    // The same guarded subtraction as in memoryOf. When no peak is known, one text fills both
    // cells of the row.
    uint64_t known = runs.micros.size() - std::min<uint64_t>(runs.peaksUnknown, runs.micros.size());
    std::string peaks =
        known == 0 ? "unknown | unknown"
                   : formatted("%.0f | %llu", static_cast<double>(runs.peakKiBSum) / static_cast<double>(known),
                               static_cast<unsigned long long>(runs.peakKiBMax));
    put(&sink, formatted("| %zu | %s | %s | %s | %s | %s |\n", i, millis(static_cast<double>(runs.userMicros)).c_str(),
                         millis(static_cast<double>(runs.systemMicros)).c_str(),
                         millis(static_cast<double>(runs.userMicros + runs.systemMicros) / count).c_str(),
                         millis(static_cast<double>(runs.maxCpuMicros)).c_str(), peaks.c_str()));
  }
  writeMarkdownRates(&sink, *source.batches);
  // A single batch has no spread, and the batches of a sweep run at different parallel counts, so
  // neither gets this line.
  if (source.batches->size() > 1 && source.sweep->empty()) {
    std::vector<double> totals;
    for (const BatchResult& batch : *source.batches) totals.push_back(batch.totalMs);
    Spread spread = spreadOf(totals);
    put(&sink, formatted("\nTotals of %zu batches: mean %.1f ms, stddev %.1f ms, min %.0f ms, max %.0f ms\n",
                         totals.size(), spread.mean, spread.stddev, spread.min, spread.max));
  }
  if (!source.sweep->empty()) {
    put(&sink,
        "\nSweep:\n\n| parallel | total ms | runs/s | speedup | efficiency | median ms | p99 ms |\n"
        "|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const SweepRow& row : *source.sweep) {
      put(&sink, formatted("| %d%s | %.1f | %.1f | %.2f | %.2f | %s | %s |\n", row.parallelCount,
                           row.best ? " (best)" : "", row.totalMs, row.runsPerSecond, row.speedup, row.efficiency,
                           millis(row.medianMicros).c_str(), millis(static_cast<double>(row.p99Micros)).c_str()));
    }
  }
  return finish(&sink);
}
