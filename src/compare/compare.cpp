// vellomat-compare: NEW against BASE, batch by batch; see compare.h.

#include "compare/compare.h"

#include "report/printing.h"

namespace {

void printLine(const std::string& line) {
  std::string text = line + "\n";
  writeStandardOutput(text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
  prepareFileProgram();
  CompareOptions options = readCompareOptions(readArguments(argc, argv));
  CompareOutputs outputs = openCompareOutputs(options);
  std::vector<CompareInput> inputs = readInputs(options, &outputs);
  std::vector<Comparison> comparisons = compareInputs(inputs, options.alpha);
  for (const std::string& line : comparisonReport(comparisons, options.alpha)) printLine(line);
  std::vector<std::string> failed;
  if (options.failIfSlower) failed = slowerLines(comparisons, options.slowerPercent);
  for (const std::string& line : failed) printLine(line);
  writeCompareOutputs(comparisons, options.alpha, &outputs);
  int status = failed.empty() ? 0 : 4;
  if (options.failIfSlower && !judgedAny(comparisons)) {
    complain("--fail-if-slower judged nothing: no pair of batches with runs on both sides");
    status = 3;
  }
  endAfterReport("vellomat-compare", status);
}
