// The one reader of what a run reports about itself: lines "NAME VALUE"
// that the run (or any process it started) appends to the file named by
// VELLOMAT_METRICS, and figures taken from its standard output by
// --metric NAME=REGEX.
//
// A line is a name, blanks, a value and nothing else but blanks; a value is
// a decimal (a sign, digits, a fraction, an exponent) with an optional unit
// after it, blanks allowed between them: "ns", "us", "ms" or "s" make it a
// time, none a plain number. Empty lines are skipped; any other line that is
// not of that form is bad, never read as 0. Several lines of one name in one
// run add up: a run that makes three requests reports their total time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/metrics.h"

// What is read of one run at most: a run that writes a gigabyte costs no
// more than this, and what lies past it is counted as cut, not read.
constexpr size_t kMetricBytesPerRun = 64 * 1024;

// A name is 1 to 64 of A-Z a-z 0-9 _ - . and begins with a letter: what
// a CSV header, a JSON key and a check's figure hold as they are.
constexpr size_t kMetricNameMost = 64;

// Why the text cannot be a metric's name, such as "\"a b\": a name holds
// only letters, digits, '_', '-' and '.'"; empty when it can.
std::string metricNameProblem(std::string_view name);

// Reads a value such as "11.2ms", "0.0112 s" or "42". False when it is not
// one (a time that is negative or not finite is not one either).
bool readMetricValue(std::string_view text, MetricKind* kind, double* value);

struct MetricReading {
  std::string_view line;  // the line as written, into the bytes read
  std::string_view name;
  MetricKind kind;
  double value;
};

// The lines of one run: each good line, and the bad ones as they stand
// (without their line end).
struct MetricLines {
  std::vector<MetricReading> readings;
  std::vector<std::string_view> bad;
};

// Reads the bytes line by line; a last line without its line feed counts.
void readMetricLines(std::string_view bytes, MetricLines* lines);

// "ns", "us", "ms", "s" as a value's unit would be written: "us" for a
// time, "" for a plain number.
const char* metricUnitName(MetricKind kind);
