// Exports of --find-rate compared: each level of a search is a batch at
// its own rate, so a search's batches are never paired with another's as
// loads; what compares is the answer, each search's bracket, by the same
// rule as the candidates of one search (stats/ratesearch.h).
#pragma once

#include <string>
#include <vector>

#include "compare/compare.h"
#include "model/capacity.h"

// Whether the export holds a search (its settings say findRate).
bool isSearch(const CompareInput& input);

// Why the inputs cannot be compared as searches: one is and another is
// not, one searched candidates (the export compares them itself), or an
// output file was asked for; empty when they can.
std::string unlikeSearches(const std::vector<CompareInput>& inputs, const CompareOptions& options);

// The search as the export holds it: its bracket, whether it was
// confirmed, and as many levels as it measured.
RateSearch searchOf(const CompareInput& input);

// Each search's answer, then each NEW's capacity against BASE's.
std::vector<std::string> capacityReport(const std::vector<CompareInput>& inputs);

// Prints the searches' report and, with --fail-if-slower, its gate: the
// status, 4 when the gate failed.
int reportSearches(const std::vector<CompareInput>& inputs, const CompareOptions& options);

// --fail-if-slower: a line for each NEW whose whole bracket of the ratio
// lies more than percent below BASE's capacity.
std::vector<std::string> lowerCapacityLines(const std::vector<CompareInput>& inputs, double percent);
