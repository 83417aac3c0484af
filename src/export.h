// The exports: everything the report shows, as JSON (every run's time and
// status too), CSV (a row per batch) and Markdown (a table per batch and
// the sweep).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report.h"

struct ExportSource {
  std::string commandUtf8;  // the command text, as UTF-8
  int32_t parallelCount;
  int32_t runCount;
  const std::vector<BatchResult>* batches;
  const std::vector<SweepRow>* sweep;  // empty without --sweep
  std::string labelUtf8;               // --label, or the name the engine gives the shard
  std::string hostUtf8;
  std::string startAtUtf8;  // --start-at's instant as an ISO 8601 UTC stamp; empty without it
  int64_t startSkewMicros;  // how late the first batch started after that instant
};

// Text that is not valid UTF-8 is exported with U+FFFD in place of each
// byte that does not decode.
std::string jsonExport(const ExportSource& source);
std::string csvExport(const ExportSource& source);
std::string markdownExport(const ExportSource& source);
