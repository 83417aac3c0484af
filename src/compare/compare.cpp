// vellomat-compare: NEW against BASE, batch by batch; see compare.h.

#include "compare/compare.h"

#include "compare/comparecapacity.h"
#include "report/printing.h"

// Opens the output files before any export is read, so a path that cannot be written ends the
// program early. Inputs that are searches are reported by their brackets, all others as paired
// batches, with the gate's lines after the report.
int main(int argc, char** argv) {
  prepareFileProgram();
  CompareOptions options = readCompareOptions(readArguments(argc, argv));
  CompareOutputs outputs = openCompareOutputs(options);
  std::vector<CompareInput> inputs = readInputs(options, &outputs);
  if (isSearch(inputs.front())) endAfterReport("vellomat-compare", reportSearches(inputs, options));
  std::vector<Comparison> comparisons = compareInputs(inputs, options);
  printReportLines(comparisonReport(comparisons, options.alpha));
  std::vector<std::string> failed;
  if (options.failIfSlower) failed = slowerLines(comparisons, options.slowerPercent);
  printReportLines(failed);
  writeCompareOutputs(comparisons, options.alpha, &outputs);
  int status = failed.empty() ? 0 : 4;
  // Comes after the status is chosen, so 3 replaces whatever the failed lines gave.
  if (options.failIfSlower && !judgedAny(comparisons)) {
    complain("--fail-if-slower judged nothing: no pair of batches with runs on both sides");
    status = 3;
  }
  endAfterReport("vellomat-compare", status);
}
