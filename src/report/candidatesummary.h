// Each candidate's own figures over all its rounds, the first thing a
// session of candidates answers with: a row a candidate (and parallel
// count, in a sweep) of runs, failures, the median with its spread, p99
// and each metric's median, before the verdicts that compare them. The
// text report, the exports and the page all read these rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/report.h"
#include "stats/check.h"
#include "stats/figures.h"

struct CandidateSummary {
  std::string name;  // "{cc=gcc}"
  size_t candidate;  // its place among the candidates, from 0
  int32_t parallel;
  uint64_t batches;
  bool measured;         // false when a hook stopped it
  BatchFigures figures;  // over every run of its batches; its checks judged on them
  double spreadMicros;   // half of the runs lie this close to the median
};

// names and measured: the candidates', in order; counts: the parallel
// counts; checks: judged on each row's figures, but for those of a rate
// (response times, late starts), which only each batch has.
std::vector<CandidateSummary> summarizeCandidates(const std::vector<BatchResult>& batches,
                                                  const std::vector<std::string>& names,
                                                  const std::vector<bool>& measured, const std::vector<int32_t>& counts,
                                                  const std::vector<Check>& checks);

// The heading and the table, columns aligned; sweep: rows name their
// parallel count; throughput: a column of each row's runs per second, for
// shards merged, whose runs per second are those of all shards together.
std::vector<std::string> candidateTable(const std::vector<CandidateSummary>& rows, int32_t rounds, bool sweep,
                                        bool throughput = false);

// --stats with candidates: each candidate's figures over its rounds, as a
// batch's would print.
std::vector<std::string> candidateStatsReport(const std::vector<CandidateSummary>& summaries, bool sweep);

// A row's name in the tables: "{cc=gcc}", in a sweep "{cc=gcc} -p 4".
std::string summaryRowName(const CandidateSummary& row, bool sweep);

// Each metric's name in the rows' order of first report, for the columns.
std::vector<std::string> summaryMetricNames(const std::vector<CandidateSummary>& rows);

// A metric's median as the table shows it: "0.290 ms", "1200"; "-" where
// the row's runs did not report it.
std::string summaryMetricText(const CandidateSummary& row, const std::string& metric);
