// Fuzzes the reader of the lines a run reports: any bytes are read or
// counted as bad, never a crash; every line is one or the other; a good
// line's name is one the exports can hold and its value is finite; and
// the bytes read whole or line by line give the same readings.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/metricsread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  MetricLines whole;
  readMetricLines(bytes, &whole);
  size_t lines = 0;
  MetricLines pieces;
  while (!bytes.empty()) {
    size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    readMetricLines(line, &pieces);
    ++lines;
  }
  if (whole.readings.size() + whole.bad.size() > lines) std::abort();
  if (whole.readings.size() != pieces.readings.size() || whole.bad.size() != pieces.bad.size()) std::abort();
  for (size_t i = 0; i < whole.readings.size(); ++i) {
    const MetricReading& reading = whole.readings[i];
    if (!metricNameProblem(reading.name).empty() || !std::isfinite(reading.value)) std::abort();
    if (reading.kind == MetricKind::time && reading.value < 0) std::abort();
    if (reading.name != pieces.readings[i].name || reading.value != pieces.readings[i].value) std::abort();
  }
  return 0;
}
