// vellomat-merge: one report from the JSON exports of shards; see merge.h.

#include "merge/merge.h"

namespace {

void printLine(const std::string& line) {
  std::string text = line + "\n";
  writeStandardOutput(text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
  MergeOptions options = readMergeOptions(readArguments(argc, argv));
  MergeOutputs outputs = openOutputs(options);
  startOutputs(&outputs);
  Merged merged = readShards(options, &outputs);
  summarizeMerge(&merged);
  bool passed = checkMerge(options, &merged, &outputs);
  std::vector<std::string> report = mergeReport(merged, options.stats);
  std::vector<std::string> checks = mergeCheckTable(merged);
  report.insert(report.end(), checks.begin(), checks.end());
  for (const std::string& line : report) printLine(line);
  finishOutputs(&merged, &outputs, report);
  exitProgram(passed ? 0 : 4);
}
