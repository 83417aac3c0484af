// The exports, each written straight into its file at the end: JSON holds
// everything (every run's record too), CSV a row per run, Markdown the
// report's summary tables. doc/export-format.md describes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"
#include "report.h"

struct ExportSource {
  std::string toolName;                // the program that measured
  std::string host;                    // the machine's name
  std::string commandUtf8;             // the command as echoed, without its trailing blank
  std::vector<std::string> wordsUtf8;  // the command's words
  const Measures* measures;
  int32_t parallelCount;  // without a sweep
  int32_t runCount;
  const std::vector<BatchResult>* batches;
  const std::vector<SweepRow>* sweep;  // empty without --sweep
  std::string labelUtf8;               // --label, or the name the engine gives the shard
  std::string startAtUtf8;             // --start-at's instant as an ISO 8601 UTC stamp; empty without it
  int64_t startSkewMicros;             // how late the first batch started after that instant
  std::string interrupted = {};        // the signal that cut the session short ("SIGINT"); empty when complete
};

// Each returns false when the file could not be written whole.
bool writeJsonExport(ExportFile* file, const ExportSource& source);
bool writeCsvExport(ExportFile* file, const ExportSource& source);
bool writeMarkdownExport(ExportFile* file, const ExportSource& source);
