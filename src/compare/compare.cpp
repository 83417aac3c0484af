// vellomat-compare: NEW against BASE, batch by batch; see compare.h.

#include "compare/compare.h"

namespace {

void printLine(const std::string& line) {
  std::string text = line + "\n";
  writeStandardOutput(text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
  CompareOptions options = readCompareOptions(readArguments(argc, argv));
  CompareOutputs outputs = openCompareOutputs(options);
  std::vector<CompareInput> inputs = readInputs(options, &outputs);
  std::vector<Comparison> comparisons = compareInputs(inputs, options.alpha);
  for (const std::string& line : comparisonReport(comparisons, options.alpha)) printLine(line);
  writeCompareOutputs(comparisons, options.alpha, &outputs);
  exitProgram(options.failIfSlower && slowerThan(comparisons, options.slowerPercent) ? 4 : 0);
}
