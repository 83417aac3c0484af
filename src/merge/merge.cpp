// vellomat-merge: one report from the JSON exports of shards; see merge.h.

#include "merge/merge.h"

#include "report/printing.h"

namespace {

void printLine(const std::string& line) {
  std::string text = line + "\n";
  writeStandardOutput(text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
  prepareFileProgram();
  MergeOptions options = readMergeOptions(readArguments(argc, argv));
  MergeOutputs outputs = openOutputs(options);
  startOutputs(&outputs);
  Merged merged = readShards(options, &outputs);
  summarizeMerge(&merged);
  bool passed = checkMerge(options, &merged, &outputs);
  for (const std::string& line : mergeReport(merged, options.stats)) printLine(line);
  for (const std::string& line : mergeCheckTable(merged)) printLine(line);
  finishOutputs(merged, &outputs);
  endAfterReport("vellomat-merge", passed ? 0 : 4);
}
