// vellomat-merge: one report from the JSON exports of shards; see merge.h.

#include "merge/merge.h"

#include "report/printing.h"

// Opens the outputs before reading the shards, so that batches are copied across as they come,
// then sums up the union for the checks, the report and the exports' ends.
int main(int argc, char** argv) {
  prepareFileProgram();
  MergeOptions options = readMergeOptions(readArguments(argc, argv));
  MergeOutputs outputs = openOutputs(options);
  startOutputs(&outputs);
  Merged merged = readShards(options, &outputs);
  summarizeMerge(&merged);
  bool passed = checkMerge(options, &merged, &outputs);
  std::vector<std::string> report = mergeReport(merged, options.stats);
  std::vector<std::string> checks = mergeCheckTable(merged);
  report.insert(report.end(), checks.begin(), checks.end());
  printReportLines(report);
  finishOutputs(&merged, &outputs, report);
  // When checkMerge returns false the status is 4, but the report is still printed and the outputs
  // finished first.
  endAfterReport("vellomat-merge", passed ? 0 : 4);
}
