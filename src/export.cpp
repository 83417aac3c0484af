// The exports; see export.h.

#include "export.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace {

constexpr const char* kVersion = "1.0";

using nlohmann::json;

json timesOf(const RunTimes& times) {
  return {{"min", times.minMs}, {"median", times.medianMs}, {"mean", times.meanMs}, {"stddev", times.stddevMs},
          {"p90", times.p90Ms}, {"p99", times.p99Ms},       {"max", times.maxMs}};
}

json batchOf(const BatchResult& batch) {
  RunTimes times = summarizeRunTimes(batch.runs.micros);
  json failures = json::array();
  for (const Failure& failure : batch.runs.failures) {
    failures.push_back(
        {{"kind", failure.signalled ? "signal" : "exit"}, {"code", failure.code}, {"count", failure.count}});
  }
  json histogram = json::array();
  for (const Bin& bin : histogramOf(batch.runs.micros, kHistogramBins)) {
    histogram.push_back({{"fromMs", bin.fromMs}, {"toMs", bin.toMs}, {"count", bin.count}});
  }
  json runTimes = json::array();
  for (uint32_t micros : batch.runs.micros) runTimes.push_back(micros / 1000.0);
  return {{"parallel", batch.parallelCount},
          {"runsPerWorker", batch.runCount},
          {"start", isoStamp(batch.start)},
          {"end", isoStamp(batch.end)},
          {"totalMs", batch.totalMs},
          {"runs", times.runs},
          {"failed", batch.runs.failed},
          {"failures", failures},
          {"runsPerSecond", runsPerSecond(times.runs, batch.wallMicros)},
          {"runTimeMs", timesOf(times)},
          {"userCpuMs", batch.runs.userMicros / 1000.0},
          {"systemCpuMs", batch.runs.systemMicros / 1000.0},
          {"histogram", histogram},
          {"runTimesMs", runTimes},
          {"statuses", batch.runs.statuses}};
}

std::vector<double> totalsOf(const std::vector<BatchResult>& batches) {
  std::vector<double> totals;
  for (const BatchResult& batch : batches) totals.push_back(batch.totalMs);
  return totals;
}

// A CSV field in double quotes, with its quotes doubled.
std::string quoted(const std::string& text) {
  std::string field = "\"";
  for (char c : text) field += c == '"' ? std::string("\"\"") : std::string(1, c);
  return field + "\"";
}

std::string number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

}  // namespace

std::string jsonExport(const ExportSource& source) {
  json batches = json::array();
  for (const BatchResult& batch : *source.batches) batches.push_back(batchOf(batch));
  Spread totals = spreadOf(totalsOf(*source.batches));
  json sweep = json::array();
  for (const SweepRow& row : *source.sweep) {
    sweep.push_back({{"parallel", row.parallelCount},
                     {"totalMs", row.totalMs},
                     {"runsPerSecond", row.runsPerSecond},
                     {"speedup", row.speedup},
                     {"efficiency", row.efficiency},
                     {"medianMs", row.medianMs},
                     {"p99Ms", row.p99Ms},
                     {"best", row.best}});
  }
  json document = {
      {"tool", "Vellomat"},
      {"version", kVersion},
      {"command", source.commandUtf8},
      {"parallel", source.parallelCount},
      {"runsPerWorker", source.runCount},
      {"batches", batches},
      {"totals", {{"meanMs", totals.mean}, {"stddevMs", totals.stddev}, {"minMs", totals.min}, {"maxMs", totals.max}}},
      {"sweep", sweep}};
  return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string csvExport(const ExportSource& source) {
  std::string csv =
      "tool,version,command,parallel,runs_per_worker,start,end,total_ms,runs,failed,runs_per_second,min_ms,"
      "median_ms,mean_ms,stddev_ms,p90_ms,p99_ms,max_ms,user_cpu_ms,system_cpu_ms\n";
  for (const BatchResult& batch : *source.batches) {
    RunTimes times = summarizeRunTimes(batch.runs.micros);
    csv += std::string("Vellomat,") + kVersion + "," + quoted(source.commandUtf8) + "," +
           std::to_string(batch.parallelCount) + "," + std::to_string(batch.runCount) + "," + isoStamp(batch.start) +
           "," + isoStamp(batch.end) + "," + std::to_string(batch.totalMs) + "," + std::to_string(times.runs) + "," +
           std::to_string(batch.runs.failed) + "," + number(runsPerSecond(times.runs, batch.wallMicros)) + "," +
           number(times.minMs) + "," + number(times.medianMs) + "," + number(times.meanMs) + "," +
           number(times.stddevMs) + "," + number(times.p90Ms) + "," + number(times.p99Ms) + "," + number(times.maxMs) +
           "," + number(batch.runs.userMicros / 1000.0) + "," + number(batch.runs.systemMicros / 1000.0) + "\n";
  }
  return csv;
}

std::string markdownExport(const ExportSource& source) {
  std::string command;
  for (char c : source.commandUtf8) command += c == '`' ? std::string("'") : std::string(1, c);
  std::string text =
      std::string("# Vellomat ") + kVersion + "\n\nCommand: `" + command + "`, " + std::to_string(source.runCount) +
      " runs per worker\n\n" +
      "| parallel | start (UTC) | total ms | runs | failed | runs/s | min ms | median ms | mean ms | "
      "σ ms | p90 ms | p99 ms | max ms |\n|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  for (const BatchResult& batch : *source.batches) {
    RunTimes times = summarizeRunTimes(batch.runs.micros);
    text += "| " + std::to_string(batch.parallelCount) + " | " + isoStamp(batch.start) + " | " +
            std::to_string(batch.totalMs) + " | " + std::to_string(times.runs) + " | " +
            std::to_string(batch.runs.failed) + " | " + number(runsPerSecond(times.runs, batch.wallMicros)) + " | " +
            number(times.minMs) + " | " + number(times.medianMs) + " | " + number(times.meanMs) + " | " +
            number(times.stddevMs) + " | " + number(times.p90Ms) + " | " + number(times.p99Ms) + " | " +
            number(times.maxMs) + " |\n";
  }
  if (!source.sweep->empty()) {
    text +=
        "\n| parallel | total ms | runs/s | speedup | efficiency | median ms | p99 ms |\n"
        "|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const SweepRow& row : *source.sweep) {
      text += "| " + std::to_string(row.parallelCount) + (row.best ? " (best)" : "") + " | " + number(row.totalMs) +
              " | " + number(row.runsPerSecond) + " | " + number(row.speedup) + " | " + number(row.efficiency) + " | " +
              number(row.medianMs) + " | " + number(row.p99Ms) + " |\n";
    }
  }
  return text;
}
