// The merged CSV: its rows wait in a scratch file until the last shard is
// read, then follow the header, each padded to every metric column; see
// merge.h.

#include <cmath>

#include "merge/merge.h"

namespace {

// Rows wait in memory up to this many bytes before they go to the file.
constexpr size_t kRowBuffer = 65536;

void flushRows(CsvRows* rows) {
  if (rows->buffer.empty()) return;
  rows->ok = writeScratchFile(rows->scratch, rows->buffer.data(), rows->buffer.size()) && rows->ok;
  rows->buffer.clear();
}

}  // namespace

bool openCsvRows(CsvRows* rows) {
  rows->scratch = openScratchFile();
  rows->ok = rows->scratch != nullptr;
  return rows->ok;
}

void takeCsvColumns(CsvRows* rows, const std::vector<MetricSummary>& batch, std::vector<int>* places) {
  size_t before = rows->metrics.size();
  for (const MetricSummary& metric : batch) {
    bool known = false;
    for (const MetricName& name : rows->metrics) known = known || name.name == metric.name;
    if (!known) rows->metrics.push_back(MetricName{metric.name, metric.kind});
  }
  if (rows->metrics.size() != before || rows->stretches.empty()) {
    rows->stretches.push_back(CsvStretch{rows->metrics.size(), 0});
  }
  places->clear();
  for (const MetricName& name : rows->metrics) {
    int place = -1;
    for (size_t i = 0; i < batch.size() && place < 0; ++i) {
      if (batch[i].name == name.name) place = static_cast<int>(i);
    }
    places->push_back(place);
  }
}

void putCsvRow(CsvRows* rows, const std::string& prefix, const RunRecord& run, int64_t shiftMicros,
               const std::vector<int>& places) {
  std::vector<double>& values = rows->values;
  values.assign(places.size(), std::nan(""));
  for (size_t i = 0; i < places.size(); ++i) {
    auto place = static_cast<size_t>(places[i]);
    if (places[i] >= 0 && run.metrics != nullptr && place < run.metricCount) values[i] = run.metrics[place];
  }
  RunRecord row = run;
  row.metrics = values.data();
  row.metricCount = values.size();
  rows->buffer += csvRowOf(prefix, row, shiftMicros, values.size(), rows->staged ? &rows->plan : nullptr);
  ++rows->stretches.back().rows;
  if (rows->buffer.size() >= kRowBuffer) flushRows(rows);
}

void writeCsvRows(CsvRows* rows, ExportSink* csv) {
  writeCsvHeader(csv, true, rows->metrics, rows->candidates, rows->staged);
  flushRows(rows);
  if (!rows->ok || !rewindScratchFile(rows->scratch)) {
    rows->ok = false;
    return;
  }
  size_t stretch = 0;
  uint64_t row = 0;  // of the stretch
  // A line feed ends a row only outside quotes: a label may hold one.
  bool quoted = false;
  std::vector<char> chunk(kRowBuffer);
  std::string text;
  for (int64_t got = 0; (got = readInputFile(rows->scratch, chunk.data(), chunk.size())) != 0;) {
    if (got < 0) {
      rows->ok = false;
      return;
    }
    text.clear();
    for (int64_t i = 0; i < got; ++i) {
      char c = chunk[static_cast<size_t>(i)];
      if (c == '"') quoted = !quoted;
      if (c == '\n' && !quoted) {
        while (stretch < rows->stretches.size() && row == rows->stretches[stretch].rows) {
          ++stretch;
          row = 0;
        }
        if (stretch < rows->stretches.size()) text.append(rows->metrics.size() - rows->stretches[stretch].metrics, ',');
        ++row;
      }
      text += c;
    }
    putExport(csv, text);
  }
  closeInputFile(rows->scratch);
  rows->scratch = nullptr;
}
