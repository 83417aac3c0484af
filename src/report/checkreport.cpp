// The checks as text: the measured values and the table printed after
// the report; see check.h.

#include <algorithm>

#include "report/report.h"
#include "stats/check.h"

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

std::vector<std::string> checkTable(const std::vector<CheckRow>& rows, const char* what) {
  if (rows.empty()) return {std::string("Checks: no ") + what + " to judge"};
  size_t failed = 0;
  std::vector<std::vector<std::string>> cells = {{what, "check", "measured", "result"}};
  for (const CheckRow& row : rows) {
    failed += row.result.pass ? 0 : 1;
    cells.push_back(
        {row.batch, row.result.check->expression, measuredText(row.result), row.result.pass ? "pass" : "FAIL"});
  }
  std::vector<size_t> widths(4, 0);
  for (const auto& line : cells) {
    for (size_t c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], line[c].size());
  }
  std::vector<std::string> lines = {failed == 0 ? formatted("Checks: all %zu passed", rows.size())
                                                : formatted("Checks: %zu of %zu failed", failed, rows.size())};
  for (const auto& line : cells) {
    std::string text;
    for (size_t c = 0; c < line.size(); ++c) {
      // The measured value lines up on the right, the rest on the left.
      std::string pad(widths[c] - line[c].size(), ' ');
      text += "  " + (c == 2 ? pad + line[c] : line[c] + (c + 1 < line.size() ? pad : ""));
    }
    lines.push_back(text);
  }
  return lines;
}
