// Thresholds on a batch's figures (--check EXPR), as CI wants them: each
// a figure, a comparison and a value, as median<20ms, failed<1% or
// runs/s>=500. Reading an expression and judging a batch by it are pure
// functions of the text and of the batch's summary; nothing here prints.
//
// The grammar, blanks allowed between the parts:
//   check  = figure op value
//   figure = ["ok."] times | "failed" | "late" | "runs" | "runs/s"
//          | ["ok."] "metric." NAME "." ("runs" | "min" | "median" | "p50" | "mean" | "p90" | "p99" | "max")
//   times  = ["response."] ("min" | "median" | "p50" | "mean" | "stddev" | "p90" | "p99" | "max")
//   op     = "<" | "<=" | ">" | ">=" | "==" | "!="
//   value  = decimal unit, where a time takes "us", "ms" or "s"; failed
//            and late a whole count, or a share of the runs with "%"; runs
//            a whole count; runs/s a plain decimal.
// "ok." takes the successful runs alone; "response." the time from each
// run's due time to its end, and like late, only with --rate. "metric."
// takes a figure the runs reported themselves: a time metric's value needs
// a time unit, a plain one's none; "runs" counts the runs that reported it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/metrics.h"
#include "model/settings.h"
#include "model/times.h"

struct BatchFigures;

// Reads one expression. Returns an empty text, or why it is not one (a
// phrase without the expression, such as "unknown unit \"zs\"").
std::string parseCheck(const std::string& text, Check* check);

// Reads a figure's name alone, as a check names it before its operator
// ("ok.p99", "metric.request.median"), for what judges a figure without a
// threshold. Returns an empty text, or why it is not one.
std::string parseCheckFigure(const std::string& name, Check* check);

// True when the figure exists only for runs due at a rate (--rate).
bool checkNeedsRate(const Check& check);

// A stage the plan makes fewer runs due in than this is not judged: its
// percentiles would be its few runs' own times, and a stage at a rate of
// zero has none to judge. The plan decides it, not the runs: a stage
// whose due runs never started is judged, and fails.
constexpr uint64_t kStageRunsToJudge = 10;

// A check judged over the runs due within one stage of a plan of rates.
struct StageCheck {
  int32_t stage;  // its place in the plan, from 1
  bool judged;    // false: the plan made fewer than kStageRunsToJudge runs due in it
  bool known;
  double measured;
  bool pass;
};

struct CheckResult {
  const Check* check;
  bool known;       // false: the batch has no such value (no runs, no successful one, no such metric)
  double measured;  // in the check's unit
  bool pass;        // a figure without a value fails
  // With a plan of rates, the same check over each stage's runs. The
  // batch's own result alone decides whether the checks passed.
  std::vector<StageCheck> stages = {};
};

CheckResult evaluateCheck(const Check& check, const BatchFigures& summary);

// ---------------------------------------------------------- the text ----

// The measured value as the table shows it: "5.123 ms", "0.5 %", "none".
std::string measuredText(const CheckResult& result);

// "micros", "percent", "runs", "runs/s" or "number", as the exports name the unit.
const char* checkUnitName(CheckUnit unit);

// The check's result over one stage, as measuredText and the tables take it.
CheckResult stageResult(const CheckResult& result, const StageCheck& stage);

// "pass", "FAIL" or "not judged".
const char* stageVerdict(const StageCheck& stage);

// One check of one batch, as the table lists it; with a plan of rates, a
// row a stage follows it.
struct CheckRow {
  std::string batch;  // "-p 8", "-p 2, batch 3 of 6", "merged"
  CheckResult result;
};

// "Checks: 1 of 2 failed" and a line a check, columns aligned; what: the
// first column's heading, what each row judged ("batch", "candidate").
std::vector<std::string> checkTable(const std::vector<CheckRow>& rows, const char* what = "batch");

// A metric's figure of the named statistic; its largest for a statistic it
// does not hold.
double metricFigure(const MetricFigures& figures, CheckStat stat);
// A figure of the run times, in microseconds; a stat the run times do not
// have (a count, a rate) reads as their longest.
double timeFigure(const RunTimes& times, CheckStat stat);
