// The checks as text: the measured values and the table printed after
// the report; see check.h.

#include <algorithm>

#include "report/report.h"
#include "stats/check.h"

// Turns check results into text: single measured values, unit names, and the table of verdicts.
// checkTable collects its cells first, a heading line, a line for a row and one for each of its
// stages, then measures the columns, and then joins the padded cells under a summary line.
// Measured cells come from measuredText, for a stage through the result that stageResult makes of
// it. The check pointer in a result is followed without a test, so each row given to checkTable
// must have one.
std::string measuredText(const CheckResult& result) {
  if (!result.known) return "none";
  switch (result.check->unit) {
    case CheckUnit::micros:
      return millis(result.measured) + " ms";
    case CheckUnit::percent:
      return formatted("%.4g %%", result.measured);
    case CheckUnit::count:
      return formatted("%.0f", result.measured);
    case CheckUnit::perSecond:
      return formatted("%.1f runs/s", result.measured);
    case CheckUnit::number:
      return formatted("%g", result.measured);
  }
  return {};
}

// The switch has no default; a value outside the enumerators falls through to the empty string.
const char* checkUnitName(CheckUnit unit) {
  switch (unit) {
    case CheckUnit::micros:
      return "micros";
    case CheckUnit::percent:
      return "percent";
    case CheckUnit::count:
      return "runs";
    case CheckUnit::perSecond:
      return "runs/s";
    case CheckUnit::number:
      return "number";
  }
  return "";
}

namespace {

// "; each stage: 5 passed, 1 failed, 2 not judged", or nothing without stages.
std::string stagesCount(const std::vector<CheckRow>& rows) {
  // Slots 0, 1 and 2 match the order of names below. A stage not judged goes to slot 2 before its
  // pass flag is looked at.
  size_t counts[3] = {0, 0, 0};
  for (const CheckRow& row : rows) {
    for (const StageCheck& stage : row.result.stages) ++counts[!stage.judged ? 2 : stage.pass ? 0 : 1];
  }
  if (counts[0] + counts[1] + counts[2] == 0) return {};
  std::string text = "; each stage:";
  const char* names[] = {"passed", "failed", "not judged"};
  // Changes to a comma after the first count shown, so a zero count leaves no stray comma.
  const char* separator = " ";
  for (int i = 0; i < 3; ++i) {
    if (counts[i] == 0) continue;
    text += formatted("%s%zu %s", separator, counts[i], names[i]);
    separator = ", ";
  }
  return text;
}

}  // namespace

std::vector<std::string> checkTable(const std::vector<CheckRow>& rows, const char* what) {
  if (rows.empty()) return {std::string("Checks: no ") + what + " to judge"};
  size_t failed = 0;
  std::vector<std::vector<std::string>> cells = {{what, "check", "measured", "result"}};
  for (const CheckRow& row : rows) {
    // Only the row's own verdict counts here; failed stages show up in the summary through
    // stagesCount alone.
    failed += row.result.pass ? 0 : 1;
    cells.push_back(
        {row.batch, row.result.check->expression, measuredText(row.result), row.result.pass ? "pass" : "FAIL"});
    for (const StageCheck& stage : row.result.stages) {
      cells.push_back({formatted("  stage %d", stage.stage), row.result.check->expression,
                       stage.judged ? measuredText(stageResult(row.result, stage)) : "", stageVerdict(stage)});
    }
  }
  // One width for each of the four columns; a line with more cells would write past the end. The
  // heading is measured too, so the subtraction for the padding cannot go below zero.
  std::vector<size_t> widths(4, 0);
  for (const auto& line : cells) {
    for (size_t c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], line[c].size());
  }
  std::vector<std::string> lines = {(failed == 0 ? formatted("Checks: all %zu passed", rows.size())
                                                 : formatted("Checks: %zu of %zu failed", failed, rows.size())) +
                                    stagesCount(rows)};
  for (const auto& line : cells) {
    std::string text;
    for (size_t c = 0; c < line.size(); ++c) {
      // The measured value lines up on the right, the rest on the left.
      std::string pad(widths[c] - line[c].size(), ' ');
      // With a width of 8, "12 ms" gets three blanks before it in column 2 and after it elsewhere.
      // The last column gets none.
      text += "  " + (c == 2 ? pad + line[c] : line[c] + (c + 1 < line.size() ? pad : ""));
    }
    lines.push_back(text);
  }
  return lines;
}
