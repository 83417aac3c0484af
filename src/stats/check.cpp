// Reading thresholds and judging a batch by them; see check.h.

#include "stats/check.h"

#include <charconv>
#include <string_view>

#include "model/metricsread.h"
#include "model/text.h"
#include "stats/figures.h"
#include "stats/stagestats.h"

namespace {

// Turns a threshold such as ok.response.p99<=20ms into a Check and judges a batch's figures by it.
// parseCheck splits the text at its operator, has readCheckFigure fill in the statistic and its
// prefixes, then has readValue read the limit; the figure must come first, because it decides
// which units fit. evaluateCheck picks the measured value, compares it with the limit and, for a
// paced batch, repeats the judgement by stage through stageChecks. Run times are compared in
// microseconds, whatever unit the text used.
constexpr const char* kKnownFigures =
    "min, median, p50, mean, stddev, p90, p99, max, failed, late, runs, runs/s, response.FIGURE, ok.FIGURE, "
    "metric.NAME.FIGURE";

struct TimeName {
  std::string_view name;
  CheckStat stat;
};

// p50 and median share one statistic, so later code has no separate case for p50.
constexpr TimeName kTimeNames[] = {{"min", CheckStat::min},   {"median", CheckStat::median}, {"p50", CheckStat::median},
                                   {"mean", CheckStat::mean}, {"stddev", CheckStat::stddev}, {"p90", CheckStat::p90},
                                   {"p99", CheckStat::p99},   {"max", CheckStat::max}};

// Relies on the order of CheckStat: the time statistics must stand from min on, and the counts and
// rates before it.
bool isTime(CheckStat stat) { return stat >= CheckStat::min; }

bool readTimeName(std::string_view name, CheckStat* stat) {
  for (const TimeName& known : kTimeNames) {
    if (name == known.name) {
      *stat = known.stat;
      return true;
    }
  }
  return false;
}

// "NAME.FIGURE" after "metric.": the figure after the last point, as a
// name may hold points itself. Returns why it is not one, or empty.
std::string readMetricFigure(std::string_view rest, Check* check) {
  // For "db.read.p99" the last point gives the metric "db.read" and the figure "p99".
  size_t point = rest.rfind('.');
  if (point == std::string_view::npos) return "a metric's check is metric.NAME.FIGURE, as metric.request.p99";
  std::string_view figure = rest.substr(point + 1);
  // A metric name that is not empty is what marks a check as a metric's: readValue and
  // evaluateCheck both branch on it first.
  check->metric = rest.substr(0, point);
  std::string problem = metricNameProblem(check->metric);
  if (!problem.empty()) return problem;
  if (figure == "runs") {
    check->stat = CheckStat::runs;
  } else if (figure == "stddev" || !readTimeName(figure, &check->stat)) {
    return "unknown figure of a metric \"" + std::string(figure) +
           "\" (known: runs, min, median, p50, mean, p90, p99, max)";
  }
  return {};
}

// The figure's name, with its prefixes; false when it names none.
bool readFigure(std::string_view name, Check* check) {
  // The prefixes are taken in this order only: "ok.response.p99" loses 3 and then 9 characters,
  // while "response.ok.p99" leaves "ok.p99", which names no figure.
  check->succeeded = name.substr(0, 3) == "ok.";
  if (check->succeeded) name.remove_prefix(3);
  check->response = name.substr(0, 9) == "response.";
  if (check->response) name.remove_prefix(9);
  if (readTimeName(name, &check->stat)) return true;
  // The prefixes go with time statistics alone, so "ok.failed" and "response.runs" end here.
  if (check->succeeded || check->response) return false;
  if (name == "failed")
    check->stat = CheckStat::failed;
  else if (name == "late")
    check->stat = CheckStat::late;
  else if (name == "runs")
    check->stat = CheckStat::runs;
  else if (name == "runs/s")
    check->stat = CheckStat::runsPerSecond;
  else
    return false;
  return true;
}

struct OpName {
  std::string_view text;
  CheckOp op;
};

// The two-character ones first, so that "<=" is not read as "<".
constexpr OpName kOps[] = {{"<=", CheckOp::lessOrEqual}, {">=", CheckOp::greaterOrEqual},
                           {"==", CheckOp::equal},       {"!=", CheckOp::notEqual},
                           {"<", CheckOp::less},         {">", CheckOp::greater}};

// Returns a view into the caller's text, so it is valid only as long as that text.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A decimal of digits with at most one point, as 20, 0.5 or .5.
bool readNumber(std::string_view text, double* value) {
  if (text.empty() || text == ".") return false;
  int points = 0;
  for (char c : text) {
    // Refusing other characters here keeps out signs, exponents, and words such as inf and nan,
    // which from_chars could accept.
    if (c == '.')
      ++points;
    else if (c < '0' || c > '9')
      return false;
  }
  if (points > 1) return false;
  auto result = std::from_chars(text.data(), text.data() + text.size(), *value, std::chars_format::fixed);
  // A number out of a double's range sets ec, and a partly read one leaves ptr short of the end;
  // both are refused.
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

std::string quoted(std::string_view text) {
  std::string result(1, '"');
  result.append(text);
  result.push_back('"');
  return result;
}

// A metric's value: a time with its unit makes the check one of a time
// metric, a plain decimal one of a plain metric; a count of runs is whole.
std::string readMetricLimit(std::string_view text, Check* check) {
  if (check->stat == CheckStat::runs) {
    std::string_view number = trimmed(text);
    // "5.0" is refused too: a count may have no point, even when its value is whole.
    if (!readNumber(number, &check->limit) || number.find('.') != std::string_view::npos) {
      return check->figure + " takes a whole count of runs";
    }
    check->unit = CheckUnit::count;
    return {};
  }
  MetricKind kind = MetricKind::number;
  if (!readMetricValue(text, &kind, &check->limit)) {
    return quoted(text) + " is not a number, or a time with its unit (ns, us, ms or s)";
  }
  // The kind read from the text is kept as the unit; evaluateMetric later compares it with the
  // kind of the metric itself.
  check->unit = kind == MetricKind::time ? CheckUnit::micros : CheckUnit::number;
  return {};
}

// The value and its unit, as the figure takes them.
std::string readValue(std::string_view text, Check* check) {
  if (!check->metric.empty()) return readMetricLimit(text, check);
  // Splits at the first character that is neither digit nor point: "1.5 s" gives the number "1.5"
  // and, after trimming, the unit "s".
  size_t digits = 0;
  while (digits < text.size() && ((text[digits] >= '0' && text[digits] <= '9') || text[digits] == '.')) ++digits;
  std::string_view number = text.substr(0, digits);
  std::string_view unit = trimmed(text.substr(digits));
  if (!readNumber(number, &check->limit)) return quoted(text) + " is not a number with its unit";
  bool whole = number.find('.') == std::string_view::npos;
  if (!unit.empty() && unit != "us" && unit != "ms" && unit != "s" && unit != "%") {
    return "unknown unit " + quoted(unit) + ": times take us, ms or s; shares %; counts and runs/s none";
  }
  if (isTime(check->stat)) {
    // Zero stands for a missing unit and for %, neither of which fits a time. With a fitting unit
    // the limit becomes microseconds: "1.5s" gives 1.5 * 1e6 = 1500000.
    double scale = unit == "us" ? 1 : unit == "ms" ? 1e3 : unit == "s" ? 1e6 : 0;
    if (scale == 0) {
      return unit.empty() ? "a time needs its unit: us, ms or s"
                          : "unit " + quoted(unit) + " does not fit a time: us, ms or s";
    }
    check->limit *= scale;
    check->unit = CheckUnit::micros;
    return {};
  }
  if (check->stat == CheckStat::runsPerSecond) {
    if (!unit.empty()) return "runs/s takes a plain number, without " + quoted(unit);
    check->unit = CheckUnit::perSecond;
    return {};
  }
  // Only runs, failed and late get this far. A share may have a fraction, as in failed<0.5%, and
  // the limit stays in per cent, as countOrShare measures it.
  if (unit == "%" && check->stat != CheckStat::runs) {
    check->unit = CheckUnit::percent;
    return {};
  }
  // What is left must be a bare whole count, so "failed<0.5", "failed<5ms" and "runs>5%" are all
  // refused here.
  if (!unit.empty() || !whole) {
    return check->stat == CheckStat::runs ? "runs takes a whole count"
                                          : check->figure + " takes a whole count of runs, or a share with %";
  }
  check->unit = CheckUnit::count;
  return {};
}

// Equality is exact, with no tolerance, so == and != suit counts better than computed means or
// shares.
bool compared(double measured, CheckOp op, double limit) {
  switch (op) {
    case CheckOp::less:
      return measured < limit;
    case CheckOp::lessOrEqual:
      return measured <= limit;
    case CheckOp::greater:
      return measured > limit;
    case CheckOp::greaterOrEqual:
      return measured >= limit;
    case CheckOp::equal:
      return measured == limit;
    case CheckOp::notEqual:
      return measured != limit;
  }
  return false;
}

// A count, or its share of the runs in per cent; none without runs.
bool countOrShare(uint64_t count, uint64_t runs, CheckUnit unit, double* value) {
  // 3 failures in 200 runs give 3 as a count and 1.5 as a share. A count is known even when there
  // were no runs.
  if (unit != CheckUnit::percent) {
    *value = static_cast<double>(count);
    return true;
  }
  if (runs == 0) return false;
  *value = static_cast<double>(count) * 100 / static_cast<double>(runs);
  return true;
}

// The figure's name before the operator, into check; why it is none, or empty.
std::string readCheckFigure(std::string_view figure, Check* check) {
  check->figure = figure;
  // Looks past "ok." to find the metric prefix, but leaves figure whole, since readFigure strips
  // the prefixes itself.
  std::string_view metric = figure.substr(figure.substr(0, 3) == "ok." ? 3 : 0);
  if (metric.substr(0, 7) == "metric.") {
    check->succeeded = figure.substr(0, 3) == "ok.";
    return readMetricFigure(metric.substr(7), check);
  }
  if (!readFigure(figure, check)) return "unknown figure " + quoted(figure) + " (known: " + kKnownFigures + ")";
  return {};
}

}  // namespace

// Fills check as it goes, so after a problem is returned check may be partly set and must not be
// used.
std::string parseCheck(const std::string& text, Check* check) {
  *check = Check{text, {}, CheckStat::runs, false, false, CheckOp::less, 0, CheckUnit::count};
  std::string_view whole = trimmed(text);
  // Characters beyond ASCII arrive as DEL: no figure or unit has them.
  for (char c : whole) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
      return "only ASCII letters, digits and signs make a check";
    }
  }
  // No figure name holds any of these characters, so the first one ends the figure.
  size_t at = whole.find_first_of("<>=!");
  if (whole.empty()) return "an empty check";
  if (at == std::string_view::npos) return "no comparison: write a figure, an operator and a value, as median<20ms";
  std::string_view figure = trimmed(whole.substr(0, at));
  std::string_view rest = whole.substr(at);
  bool known = false;
  for (const OpName& op : kOps) {
    if (rest.substr(0, op.text.size()) != op.text) continue;
    check->op = op.op;
    rest.remove_prefix(op.text.size());
    known = true;
    break;
  }
  // A lone "=" or "!" matches no operator. Searching the remainder also refuses a second one:
  // "<==5" is read as "<=" and leaves "=5".
  if (!known || rest.find_first_of("<>=!") != std::string_view::npos) {
    return "unknown operator: use <, <=, >, >=, == or !=";
  }
  if (figure.empty()) return "no figure before the operator";
  std::string problem = readCheckFigure(figure, check);
  if (!problem.empty()) return problem;
  rest = trimmed(rest);
  if (rest.empty()) return "no value after the operator";
  return readValue(rest, check);
}

// The operator, limit and unit keep their starting values here, so only the figure's own fields
// carry meaning.
std::string parseCheckFigure(const std::string& name, Check* check) {
  *check = Check{name, {}, CheckStat::runs, false, false, CheckOp::less, 0, CheckUnit::count};
  std::string_view figure = trimmed(name);
  if (figure.empty()) return "no figure named";
  return readCheckFigure(figure, check);
}

// These are the figures that evaluateCheck leaves without a value when the batch is not paced.
bool checkNeedsRate(const Check& check) { return check.response || check.stat == CheckStat::late; }

double timeFigure(const RunTimes& times, CheckStat stat) {
  switch (stat) {
    case CheckStat::min:
      return static_cast<double>(times.minMicros);
    case CheckStat::median:
      return times.medianMicros;
    case CheckStat::mean:
      return times.meanMicros;
    case CheckStat::stddev:
      return times.stddevMicros;
    case CheckStat::p90:
      return static_cast<double>(times.p90Micros);
    case CheckStat::p99:
      return static_cast<double>(times.p99Micros);
    default:
      return static_cast<double>(times.maxMicros);
  }
}

double metricFigure(const MetricFigures& figures, CheckStat stat) {
  switch (stat) {
    case CheckStat::runs:
      return static_cast<double>(figures.runs);
    case CheckStat::min:
      return figures.min;
    case CheckStat::median:
      return figures.median;
    case CheckStat::mean:
      return figures.mean;
    case CheckStat::p90:
      return figures.p90;
    case CheckStat::p99:
      return figures.p99;
    default:
      return figures.max;
  }
}

namespace {

// A metric no run reported has no value, except its count of runs, 0; one
// of the other kind than the check's value has none either.
void evaluateMetric(const Check& check, const BatchFigures& summary, CheckResult* result) {
  const MetricSummary* metric = findMetric(summary.metrics, check.metric);
  // The metric may be absent, so figures can be null; "ok." selects the figures of the successful
  // runs.
  const MetricFigures* figures = metric == nullptr ? nullptr : check.succeeded ? &metric->succeeded : &metric->all;
  if (check.stat == CheckStat::runs) {
    // known keeps the true that evaluateCheck set, so a check such as metric.request.runs==0 can
    // pass when no run reported the metric.
    result->measured = figures == nullptr ? 0 : static_cast<double>(figures->runs);
    return;
  }
  bool time = check.unit == CheckUnit::micros;
  // The order matters: figures being set implies that metric is too, so its kind is read only
  // after the null test.
  result->known = figures != nullptr && figures->runs > 0 && (metric->kind == MetricKind::time) == time;
  if (result->known) result->measured = metricFigure(*figures, check.stat);
}

// Calls evaluateCheck on the figures of a single stage, and evaluateCheck calls this again for
// paced figures. The recursion ends where those figures hold no stages to judge.
std::vector<StageCheck> stageChecks(const Check& check, const RateSummary& rate) {
  std::vector<StageCheck> stages;
  for (const StageSummary& stage : rate.stages) {
    // A stage with 9 due runs keeps these values, so it is neither known nor passed, while one
    // with 10 is evaluated below.
    StageCheck judged{stage.stage, stage.due >= kStageRunsToJudge, false, 0, false};
    if (judged.judged) {
      CheckResult result = evaluateCheck(check, figuresOfStage(stage, rate));
      judged.known = result.known;
      judged.measured = result.measured;
      judged.pass = result.pass;
    }
    stages.push_back(judged);
  }
  return stages;
}

}  // namespace

// Repacks a stage as a plain result with no stages of its own. The check pointer is carried over,
// so the same lifetime applies.
CheckResult stageResult(const CheckResult& result, const StageCheck& stage) {
  return CheckResult{result.check, stage.judged && stage.known, stage.measured, stage.pass};
}

const char* stageVerdict(const StageCheck& stage) {
  // judged has to be tested first, because pass is also false for a stage that was not judged.
  return !stage.judged ? "not judged" : stage.pass ? "pass" : "FAIL";
}

// The result points to check instead of copying it, so the caller must keep the check alive, and
// in place, as long as the result is used.
CheckResult evaluateCheck(const Check& check, const BatchFigures& summary) {
  CheckResult result{&check, true, 0, false};
  if (!check.metric.empty()) {
    evaluateMetric(check, summary, &result);
  } else if (isTime(check.stat)) {
    const RunTimes& times = check.response ? (check.succeeded ? summary.rate.succeededResponse : summary.rate.response)
                                           : (check.succeeded ? summary.succeeded : summary.runTime);
    // A response time runs from a due time, so it also needs a paced batch; plain run times need
    // only one run in the chosen set.
    result.known = times.runs > 0 && (!check.response || summary.paced);
    if (result.known) result.measured = timeFigure(times, check.stat);
  } else if (check.stat == CheckStat::runs) {
    result.measured = static_cast<double>(summary.runs);
  } else if (check.stat == CheckStat::runsPerSecond) {
    result.measured = summary.runsPerSecond;
  } else if (check.stat == CheckStat::failed) {
    result.known = countOrShare(summary.failed, summary.runs, check.unit, &result.measured);
  } else {
    // The share is taken of all the batch's runs, not of the late ones alone.
    result.known = summary.paced && countOrShare(summary.rate.lateCount, summary.runs, check.unit, &result.measured);
  }
  // Testing known first keeps a missing value from passing: measured is then still 0, which would
  // satisfy p99<20ms or p99!=5ms.
  result.pass = result.known && compared(result.measured, check.op, check.limit);
  // Added after pass is settled, so a failing stage does not change the batch's own result.
  if (summary.paced) result.stages = stageChecks(check, summary.rate);
  return result;
}
