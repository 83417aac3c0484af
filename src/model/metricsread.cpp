// Reading a run's own figures; see metricsread.h.

#include "model/metricsread.h"

#include <cmath>
#include <cstdlib>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The result is a view into the same bytes, so it lives only as long as they do. A line feed isn't
// a blank here; readMetricLines has split on it before.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The length of the decimal at the start of text: sign, digits, fraction,
// exponent; 0 when there is none. No "inf", "nan" or hexadecimal.
size_t decimalLength(std::string_view text) {
  size_t at = 0;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
  size_t digits = 0;
  while (at < text.size() && isDigit(text[at])) ++at, ++digits;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && isDigit(text[at])) ++at, ++digits;
  }
  // Digits on both sides of the point count together, so "5." and ".5" pass while "-" and "."
  // don't.
  if (digits == 0) return 0;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    size_t exponent = at + 1;
    if (exponent < text.size() && (text[exponent] == '-' || text[exponent] == '+')) ++exponent;
    size_t first = exponent;
    while (exponent < text.size() && isDigit(text[exponent])) ++exponent;
    // An exponent counts only with a digit in it: "2e" has length 1, and the "e" left over then
    // fails as a unit in readMetricValue.
    if (exponent > first) at = exponent;
  }
  return at;
}

struct Unit {
  std::string_view name;
  double micros;
};

constexpr Unit kTimeUnits[] = {{"ns", 1e-3}, {"us", 1}, {"ms", 1e3}, {"s", 1e6}};

}  // namespace

std::string metricNameProblem(std::string_view name) {
  std::string quoted(1, '"');
  // Quotes at most 64 characters, so a huge name can't swell the message.
  quoted.append(name.substr(0, kMetricNameMost));
  quoted += '"';
  if (name.empty()) return "a metric needs a name";
  if (name.size() > kMetricNameMost) return quoted + "...: a name holds at most 64 characters";
  if (!isLetter(name.front())) return quoted + ": a name begins with a letter";
  for (char c : name) {
    if (!isLetter(c) && !isDigit(c) && c != '_' && c != '-' && c != '.') {
      return quoted + ": a name holds only letters, digits, '_', '-' and '.'";
    }
  }
  return {};
}

// Writes to kind and value only when it returns true.
bool readMetricValue(std::string_view text, MetricKind* kind, double* value) {
  text = trimmed(text);
  size_t length = decimalLength(text);
  if (length == 0) return false;
  // The decimal is copied: strtod needs its end, and the line has none.
  std::string decimal(text.substr(0, length));
  double number = std::strtod(decimal.c_str(), nullptr);
  // A decimal too large for a double, such as 1e999, comes back from strtod as infinity.
  if (!std::isfinite(number)) return false;
  std::string_view unit = trimmed(text.substr(length));
  if (unit.empty()) {
    *kind = MetricKind::number;
    *value = number;
    return true;
  }
  for (const Unit& known : kTimeUnits) {
    if (unit != known.name) continue;
    double micros = number * known.micros;
    // A finite number can still overflow here: 1e308 s times 1e6 is infinite.
    if (number < 0 || !std::isfinite(micros)) return false;
    *kind = MetricKind::time;
    *value = micros;
    return true;
  }
  return false;
}

// Appends to lines without clearing them. The views it stores point into bytes, which must outlive
// them.
void readMetricLines(std::string_view bytes, MetricLines* lines) {
  while (!bytes.empty()) {
    size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    // Without a line feed, end + 1 would wrap to 0, nothing would be removed and the loop would
    // never end.
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    std::string_view content = trimmed(line);
    if (content.empty()) continue;
    size_t blank = 0;
    while (blank < content.size() && !isBlank(content[blank])) ++blank;
    std::string_view name = content.substr(0, blank);
    // Takes off the carriage return of a CRLF line end; other blanks stay, as the line is kept as
    // written.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    MetricReading reading{line, name, MetricKind::number, 0};
    // The content is trimmed, so a name reaching its end has no value after it.
    if (blank == content.size() || !metricNameProblem(name).empty() ||
        !readMetricValue(content.substr(blank), &reading.kind, &reading.value)) {
      lines->bad.push_back(line);
      continue;
    }
    lines->readings.push_back(reading);
  }
}

// A time is "us" whatever unit its line used, since readMetricValue has converted it: "11.2ms" is
// held as 11200.
const char* metricUnitName(MetricKind kind) { return kind == MetricKind::time ? "us" : ""; }
