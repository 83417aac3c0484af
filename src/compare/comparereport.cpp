// Batches paired, their figures compared, and the comparison printed and
// written; see compare.h.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "compare/compare.h"
#include "format/htmlpage.h"
#include "report/printing.h"
#include "report/report.h"
#include "report/verdict.h"
#include "stats/disagreement.h"
#include "stats/statistics.h"

namespace {

using json = nlohmann::ordered_json;

// Matches the batches of a first input against those of each other input, tests their figures, and
// turns the results into report text, JSON, Markdown, an HTML page and the lines of a pass-or-fail
// gate. compareInputs comes first: compareTwo matches batches, pairOf fills a pair's rows, its
// judged figure and its verdict text, and judgeOnBatches then reads the finished pairs. Everything
// that prints or writes only reads the resulting Comparison objects. Those point into the inputs
// instead of copying them, so the inputs must stay alive and in place until the last output is
// done.
constexpr const char* kSucceededNote = "ok median, ok p99: over the successful runs alone; the rest over all runs";

// Goes by the recorded settings, not by the batches found. A missing setting, one that is not an
// integer, and a repeat of 1 all count as not repeated.
bool repeated(const CompareInput& input) {
  auto repeat = input.head.settings.find("repeat");
  return repeat != input.head.settings.end() && repeat->is_number_integer() && repeat->get<int64_t>() > 1;
}

// The repeat is stored from 0 and shown from 1: candidate old at 4 parallel, rate 50 and repeat 1
// reads "old -p 4, --rate 50, repeat 2". A batch with a repeat above 0 shows it even when the
// settings name none.
std::string nameOf(const CompareInput& input, const CompareBatch& batch) {
  std::string name = (batch.candidate.empty() ? "" : batch.candidate + " ") + "-p " + std::to_string(batch.parallel);
  if (input.rate > 0) name += ", --rate " + formatted("%g", input.rate);
  if (repeated(input) || batch.repeat > 0) name += ", repeat " + std::to_string(batch.repeat + 1);
  return name;
}

// Run times' figures as a comparison reads them.
double figureOf(const RunTimes& times, Figure figure) {
  switch (figure) {
    case Figure::median:
      return times.medianMicros;
    case Figure::p90:
      return static_cast<double>(times.p90Micros);
    case Figure::p99:
      return static_cast<double>(times.p99Micros);
    case Figure::mean:
      return times.meanMicros;
  }
  // Reached only by a value outside the four cases. As a base figure, 0 makes addTimeFigures treat
  // the comparison as not known.
  return 0;
}

// 0 stands for "no ratio", since a base of 0 has none. Readers check the base or the judged flag
// before they take it for a change.
double ratioOf(double next, double base) { return base > 0 ? next / base : 0; }

// The time figures named in names (nullptr for one not wanted), tested
// by one Mann-Whitney U over the same values.
void addTimeFigures(std::vector<FigureChange>* figures, const std::vector<uint64_t>& base,
                    const std::vector<uint64_t>& next, const char* const names[kFigureCount], double alpha) {
  // The figures, their intervals and the p-value all come from the same two lists, so a row cannot
  // mix runs. The names array is indexed by Figure's numbers: a name's position, not its text,
  // decides which figure the row shows.
  RunTimes baseTimes = summarizeRunTimes(base);
  RunTimes nextTimes = summarizeRunTimes(next);
  Interval intervals[kFigureCount];
  // The intervals are for the ratio next / base at confidence 1 - alpha: an alpha of 0.05 gives 95
  // % intervals.
  ratioIntervals(base, next, 1 - alpha, intervals);
  double p = mannWhitneyP(base, next);
  for (int f = 0; f < kFigureCount; ++f) {
    if (names[f] == nullptr) continue;
    auto figure = static_cast<Figure>(f);
    double baseValue = figureOf(baseTimes, figure);
    double nextValue = figureOf(nextTimes, figure);
    // With an empty side or a base of 0 there is no ratio to test: the row is still added, but as
    // not judged, and so never as significant.
    bool known = !base.empty() && !next.empty() && baseValue > 0;
    // The test speaks of the whole distribution; a figure has changed
    // when, besides, its own interval leaves out no change. Its p-value
    // stands once, on the group's median row: the other rows have their
    // intervals.
    bool excludesOne = intervals[f].known && (intervals[f].low > 1 || intervals[f].high < 1);
    // Both conditions must hold. With alpha 0.05, a base of 1000 and a next of 1200, p = 0.01 and
    // an interval of [1.10, 1.30] make the change of 1.2 significant; with [0.98, 1.40] the same p
    // does not, because 1 lies inside.
    figures->push_back(FigureChange{names[f], true, false, !base.empty(), !next.empty(), baseValue, nextValue,
                                    ratioOf(nextValue, baseValue), intervals[f], known && f == 0, p, known,
                                    known && p < alpha && excludesOne});
  }
}

// The judged figure's place among the figures a comparison tests.
Figure figureOfStat(CheckStat stat) {
  switch (stat) {
    case CheckStat::p90:
      return Figure::p90;
    case CheckStat::p99:
      return Figure::p99;
    case CheckStat::mean:
      return Figure::mean;
    // The median, and any statistic without a case above, is judged by the median.
    default:
      return Figure::median;
  }
}

// The values the verdict judges: the successful runs' wall times, CPU
// times or metric values (a metric's in thousandths); none for a metric
// the batch's runs never reported.
std::vector<uint64_t> judgedValues(const CompareBatch& batch, const JudgedFigure& judged) {
  if (judged.source == JudgedSource::cpu) return batch.succeededCpu;
  if (judged.source == JudgedSource::wall) return timesWithout(batch.micros, batch.failedMicros);
  // A metric flagged negative counts as not reported, just as addMetricFigures leaves it out. The
  // empty list returned then makes the judged figure not known, and verdictOf says there is
  // nothing to compare.
  for (const CompareMetric& metric : batch.metrics) {
    if (metric.name == judged.metric && !metric.negative) return timesWithout(metric.values, metric.failedValues);
  }
  return {};
}

// The judged figure of a pair, tested as the time figures are.
FigureChange judgedChange(const CompareBatch& base, const CompareBatch& next, const JudgedFigure& judged,
                          double alpha) {
  // Exactly one name is set, so addTimeFigures adds exactly one row and front() below is valid
  // even when both value lists are empty.
  const char* names[kFigureCount] = {};
  names[static_cast<int>(figureOfStat(judged.stat))] = base.judgedRow.c_str();
  std::vector<FigureChange> figures;
  addTimeFigures(&figures, judgedValues(base, judged), judgedValues(next, judged), names, alpha);
  FigureChange& figure = figures.front();
  if (judged.source == JudgedSource::metric) {
    // Metric values are held in thousandths. Scaling both sides alike leaves the ratio, the
    // interval and the p-value as they were, so only the two shown values need it.
    figure.base /= 1000;
    figure.next /= 1000;
  }
  // addTimeFigures puts the p-value on a median row only. The judged figure may be a p90, p99 or
  // mean and stands alone, so it carries its own p whenever it was tested.
  figure.hasP = figure.judged;
  return figure;
}

// The subtraction is unsigned and relies on failed never exceeding the number of runs.
uint64_t succeededOf(const CompareBatch& batch) { return batch.micros.size() - batch.failed; }

// A share's change is a difference, not a ratio: 2 of 100 against 5 of 100 gives 0.02, 0.05 and a
// change of 0.03, later shown as +3.0 pts. No change is therefore 0 here and 1 for ratios, which
// is why the readers branch on the share flag. Significance rests on the interval alone, with no
// p-value.
FigureChange shareFigure(const char* name, uint64_t baseCount, uint64_t baseRuns, uint64_t nextCount, uint64_t nextRuns,
                         double alpha) {
  double base = baseRuns == 0 ? 0 : static_cast<double>(baseCount) / static_cast<double>(baseRuns);
  double next = nextRuns == 0 ? 0 : static_cast<double>(nextCount) / static_cast<double>(nextRuns);
  Interval interval = shareDifference(baseCount, baseRuns, nextCount, nextRuns, 1 - alpha);
  // Significant when the interval leaves out no change.
  bool significant = interval.known && (interval.low > 0 || interval.high < 0);
  return FigureChange{name,     false, true, baseRuns > 0,   nextRuns > 0, base, next, next - base,
                      interval, false, 1,    interval.known, significant};
}

// The value as it prints with so many decimals, read back.
double printedAs(double value, int decimals) {
  // Going through the text settles rounding exactly as the reader will see it: 0.9996 at two
  // decimals comes back as 1, at four as 0.9996.
  return std::strtod(formatted("%.*f", decimals, value).c_str(), nullptr);
}

// A narrow interval (many runs) gets a third decimal, so that its ends do
// not print alike; one that leaves out `apart` gets as many more as it
// takes not to print as touching it (0.995 is not 1.00).
int intervalDecimals(const Interval& interval, double apart, double narrow, int least) {
  // The apart argument is the value of no change, 1 for ratios and 0 for points. For [0.90,
  // 0.9996] the width asks for two decimals, but the high end would print as 1.00, then as 1.000,
  // so four are used: [0.9000, 0.9996]. An interval that contains apart keeps the count its width
  // gives, and a width of 0 gets the least. The search stops at six decimals.
  double width = interval.high - interval.low;
  int decimals = width > 0 && width < narrow ? least + 1 : least;
  if (interval.low > apart) {
    while (decimals < 6 && printedAs(interval.low, decimals) <= apart) ++decimals;
  } else if (interval.high < apart) {
    while (decimals < 6 && printedAs(interval.high, decimals) >= apart) ++decimals;
  }
  return decimals;
}

std::string intervalText(const Interval& interval) {
  // Callers join this text into lines and cells as it is, so an interval that is not known leaves
  // nothing behind, not even brackets.
  if (!interval.known) return "";
  int decimals = intervalDecimals(interval, 1, 0.05, 2);
  return "[" + formatted("%.*f", decimals, interval.low) + ", " + formatted("%.*f", decimals, interval.high) + "]";
}

// A ratio that is not 1 never prints as 1.00x.
std::string ratioApartText(double ratio) {
  // Starts at two decimals and adds more while the text would read as 1: a ratio of 1.004 prints
  // with three. An exact 1 keeps two, and six is the limit.
  int decimals = 2;
  while (ratio != 1 && decimals < 6 && printedAs(ratio, decimals) == 1) ++decimals;
  return formatted("%.*f", decimals, ratio) + "\xC3\x97";
}

// A side as a verdict names it: its file, and the candidate the pair compares.
std::string sideName(const CompareInput& input, const std::string& candidate) {
  return candidate.empty() ? input.name : input.name + " " + candidate;
}

// Reads change as a ratio, so it must not be given a share, whose change is a difference around 0.
// A figure that was not tested is never significant and comes out as same.
Verdict verdictOfChange(const FigureChange& figure) {
  if (figure.significant && figure.change > 1) return Verdict::slower;
  if (figure.significant && figure.change < 1) return Verdict::faster;
  return Verdict::same;
}

// What a judged figure's test said of next against base; by: " by cpu"
// where the line names the figure, named: how a line of no change names it.
std::string changeWords(const FigureChange& figure, const std::string& next, const std::string& base,
                        const std::string& by, const std::string& named) {
  switch (verdictOfChange(figure)) {
    case Verdict::slower:
      return next + " is " + ratioApartText(figure.change) + " slower than " + base + by + " " +
             intervalText(figure.interval) + ", " + pText(figure.p);
    case Verdict::faster: {
      // A speed-up is told as how many times faster, so ratio and interval are both inverted, and
      // the ends swap because the larger ratio has the smaller inverse. A change of 0.8 with
      // [0.75, 0.85] reads as 1.25 times faster, [1.18, 1.33].
      Interval inverse{figure.interval.known, 1 / figure.interval.high, 1 / figure.interval.low};
      return next + " is " + ratioApartText(1 / figure.change) + " faster than " + base + by + " " +
             intervalText(inverse) + ", " + pText(figure.p);
    }
    case Verdict::same:
      break;
  }
  // The plain two-decimal ratio is enough here: without a significant change, printing 1.00
  // misleads nobody.
  return next + ": no significant change from " + base + " (" + named + " " + ratioText(figure.change) + " " +
         intervalText(figure.interval) + ", " + pText(figure.p) + ")";
}

// Does two jobs: it returns the sentence and, where there is a judgement, stores pair->verdict.
// The early returns leave the verdict at the same that pairOf set, so readers must look at
// fewSucceeded and judged.judged before taking it for a finding of no change.
std::string verdictOf(BatchPair* pair, const Comparison& comparison) {
  const FigureChange& median = pair->judged;
  std::string next = sideName(*comparison.next, pair->base->candidate);
  std::string base = sideName(*comparison.base, pair->base->candidate);
  // Comes before any look at the times: with too few successes the judged figure may exist and
  // even be significant, yet must not be turned into a claim about speed.
  if (pair->fewSucceeded) {
    return next + ": no verdict of speed, " + next + " succeeded in " + std::to_string(succeededOf(*pair->next)) +
           " of " + std::to_string(pair->next->micros.size()) + " runs, " + base + " in " +
           std::to_string(succeededOf(*pair->base)) + " of " + std::to_string(pair->base->micros.size());
  }
  // With a judged figure asked for by name, the missing thing is that figure, which can be absent
  // although both sides have runs.
  if (!median.judged && comparison.judgeGiven) return next + ": no " + comparison.judged + " to compare with " + base;
  if (!median.judged) return next + ": no runs to compare with " + base;
  pair->verdict = verdictOfChange(median);
  // The default figure goes unnamed, as it always has.
  std::string by = comparison.judgeGiven ? " by " + comparison.judged : std::string();
  return changeWords(median, next, base, by, comparison.judgeGiven ? comparison.judged : "median");
}

// A pair's figure as the rule of which verdict to believe reads it: a
// change found where the test found one, none where it did not.
RoundsJudgement asJudgement(const FigureChange& figure) {
  // Only the ratio, the noise percentage and the verdict are filled; the rest stays zero. The
  // verdict is carried over from the pair's own test, not worked out again from the ratio and the
  // noise floor.
  RoundsJudgement judged{};
  judged.ratio = figure.change;
  judged.noisePercent = kNoiseFloorPercent;
  Verdict verdict = verdictOfChange(figure);
  judged.verdict = verdict == Verdict::slower   ? RoundsVerdict::slower
                   : verdict == Verdict::faster ? RoundsVerdict::faster
                                                : RoundsVerdict::same;
  return judged;
}

// With --judge wall or cpu, the second verdict of a pair, over the other
// figure, and which to believe where the two differ. None where no run's
// CPU time is known (every one 0), or no verdict of speed was given; none
// without --judge, whose report ends with its verdict, as scripts that
// read the last line expect.
void judgePairSecond(BatchPair* pair, const Comparison& comparison, const JudgedFigure& judged, double alpha) {
  if (!comparison.judgeGiven || !hasSecondFigure(judged) || pair->fewSucceeded || !pair->judged.judged) return;
  pair->second = judgedChange(*pair->base, *pair->next, secondFigureOf(judged), alpha);
  // The untested second figure stays in the pair, but secondLine stays empty. An empty secondLine
  // is the sign of no second verdict that judgeOnBatches, the report and the exports go by.
  if (!pair->second.judged) return;
  bool cpuJudged = isCpuMedian(judged);
  std::string next = sideName(*comparison.next, pair->base->candidate);
  std::string base = sideName(*comparison.base, pair->base->candidate);
  // comparisonJson tells CPU from wall time by the start of this line, two leading spaces
  // included, so the wording here and the test there must change together.
  pair->secondLine =
      std::string(cpuJudged ? "  Wall time: " : "  CPU time: ") + changeWords(pair->second, next, base, "", "median");
  // Which of the two figures came first depends on the option, while disagreementLine takes the
  // wall time before the CPU time. Sorting them by kind keeps the arguments from trading places.
  const FigureChange& wall = cpuJudged ? pair->second : pair->judged;
  const FigureChange& cpu = cpuJudged ? pair->judged : pair->second;
  std::string line = disagreementLine(asJudgement(wall), asJudgement(cpu), wall.base, cpu.base);
  if (!line.empty()) pair->disagreement = "  " + line;
}

// A row a figure of each metric both batches' runs reported, tested as the
// run times are; back from thousandths for the table.
void addMetricFigures(std::vector<FigureChange>* figures, const CompareBatch& base, const CompareBatch& next,
                      double alpha) {
  // Walks the base's metrics, so the rows follow the base's order, and a metric found on one side
  // only gets no row.
  for (const CompareMetric& metric : base.metrics) {
    const CompareMetric* partner = nullptr;
    for (const CompareMetric& other : next.metrics) {
      // The kind has to match as well as the name: a time on one side and a plain number on the
      // other are not comparable even if they are called alike.
      if (other.name == metric.name && other.kind == metric.kind) partner = &other;
    }
    if (partner == nullptr || metric.negative || partner->negative) continue;
    // Positions 0 and 2 are the median and the p99 in Figure's order; the null entries suppress
    // the p90 and the mean.
    const char* names[kFigureCount] = {metric.rowNames[0].c_str(), nullptr, metric.rowNames[2].c_str(), nullptr};
    // The table already holds rows in their final units. Remembering where the new ones start
    // keeps the division by 1000 below off the earlier rows.
    size_t first = figures->size();
    addTimeFigures(figures, metric.values, partner->values, names, alpha);
    for (size_t i = first; i < figures->size(); ++i) {
      FigureChange& figure = (*figures)[i];
      // addTimeFigures marks its rows as times. Without this a metric that is no time would be
      // printed in milliseconds.
      figure.time = metric.kind == MetricKind::time;
      figure.base /= 1000;
      figure.next /= 1000;
    }
  }
}

// Builds a pair in dependency order: the table rows first, then the judged figure and the count of
// successes, then the verdict that reads both, and last the second verdict, which needs the first.
// The pair keeps pointers to both batches.
BatchPair pairOf(const Comparison& comparison, const CompareBatch& base, const CompareBatch& next,
                 const JudgedFigure& judged, double alpha) {
  BatchPair pair{&base, &next, 1, {}, Verdict::same, {}};
  static const char* const kTimes[kFigureCount] = {"median", "p90", "p99", "mean"};
  addTimeFigures(&pair.figures, base.micros, next.micros, kTimes, alpha);
  pair.p = pair.figures[0].p;
  // Each batch has a single throughput, so there is no spread to test. The row is marked not
  // judged, and changeText then shows its ratio plainly, not as "~".
  pair.figures.push_back(FigureChange{"runs/s", false, false, true, true, base.runsPerSecond, next.runsPerSecond,
                                      ratioOf(next.runsPerSecond, base.runsPerSecond), Interval{false, 0, 0}, false, 1,
                                      false, false});
  pair.figures.push_back(
      shareFigure("failed", base.failed, base.micros.size(), next.failed, next.micros.size(), alpha));
  // Quick refusals or slow time-outs move the figures above: the
  // successful runs' own, when either side had failures.
  if (base.failed > 0 || next.failed > 0) {
    static const char* const kSucceeded[kFigureCount] = {"ok median", nullptr, "ok p99", nullptr};
    addTimeFigures(&pair.figures, timesWithout(base.micros, base.failedMicros),
                   timesWithout(next.micros, next.failedMicros), kSucceeded, alpha);
  }
  // Response times need both sides. The late share is taken out of the number of response values,
  // not out of all runs.
  if (!base.response.empty() && !next.response.empty()) {
    static const char* const kResponse[kFigureCount] = {"response p50", nullptr, "response p99", nullptr};
    addTimeFigures(&pair.figures, base.response, next.response, kResponse, alpha);
    pair.figures.push_back(
        shareFigure("late", base.late, base.response.size(), next.late, next.response.size(), alpha));
  }
  addMetricFigures(&pair.figures, base, next, alpha);
  pair.judged = judgedChange(base, next, judged, alpha);
  pair.p = pair.judged.p;
  pair.fewSucceeded = tooFewSucceeded(base.micros.size(), succeededOf(base), next.micros.size(), succeededOf(next));
  // Named, the judged figure has its row, unless one of the same name stands there already.
  bool shown = false;
  for (const FigureChange& figure : pair.figures) shown = shown || std::string(figure.name) == pair.judged.name;
  // The same row is already there when, for example, the successful runs' median is judged and
  // failures have added "ok median". Without the check the table would show it twice.
  if (comparison.judgeGiven && !shown) pair.figures.push_back(pair.judged);
  pair.verdictLine = verdictOf(&pair, comparison);
  judgePairSecond(&pair, comparison, judged, alpha);
  return pair;
}

// Trailing spaces are dropped so that two commands differing only in them are not reported as
// different by compareTwo.
std::string commandOf(const CompareInput& input) {
  std::string text = input.head.commandText;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Two invocations are two moments of a machine whose speed drifts: said,
// unless both repeated their batches and no noise flag fired; and with
// repeats on both sides, each parallel count judged on its batches'
// medians as units, so that many runs cannot make a drift look sure.
void judgeOnBatches(Comparison* comparison, const JudgedFigure& judged) {
  // A flag raised by several batches is kept once, in order of first appearance. Only batches that
  // found a partner are looked at.
  std::vector<std::string> flags;
  for (const BatchPair& pair : comparison->pairs) {
    for (const CompareBatch* batch : {pair.base, pair.next}) {
      for (const std::string& flag : batch->noise) {
        if (std::find(flags.begin(), flags.end(), flag) == flags.end()) flags.push_back(flag);
      }
    }
  }
  bool bothRepeated = repeated(*comparison->base) && repeated(*comparison->next);
  if (!bothRepeated || !flags.empty()) {
    comparison->drift =
        std::string(bothRepeated ? "noise flags fired" : "not repeated on both sides") +
        ": a drift of the machine between two invocations cannot be told from a change; measure both in one "
        "invocation, taking turns: Vellomat --parameter-list v old,new ... ./{v}/tool";
  }
  // onBatches stays empty here, and slowerLines takes that as the sign to judge the single pairs
  // instead.
  if (!bothRepeated) return;
  // Each candidate (none without candidates) at each parallel count.
  std::vector<std::pair<std::string, int32_t>> groups;
  // A list searched by hand, not a sorted set, keeps the groups in the order in which the pairs
  // appear in the report.
  for (const BatchPair& pair : comparison->pairs) {
    std::pair<std::string, int32_t> group{pair.base->candidate, pair.base->parallel};
    if (std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(group);
  }
  for (const auto& [candidate, count] : groups) {
    CandidateVerdict verdict{
        sideName(*comparison->base, candidate), sideName(*comparison->next, candidate), count, {}, flags, true, {}, {}};
    RoundsSide base{verdict.base, {}, {}, true};
    RoundsSide next{verdict.candidate, {}, {}, true};
    for (const BatchPair& pair : comparison->pairs) {
      if (pair.base->parallel != count || pair.base->candidate != candidate) continue;
      // Each batch's judged figure, over its successful runs.
      base.medians.push_back(pair.judged.baseKnown ? pair.judged.base : 0);
      next.medians.push_back(pair.judged.nextKnown ? pair.judged.next : 0);
      // One ratio a batch pair: medians of 100 and 110 against 120 and 121 give 1.2 and 1.1. If
      // either side is unknown the ratio is 0.
      verdict.ratios.push_back(
          base.medians.back() > 0 && next.medians.back() > 0 ? next.medians.back() / base.medians.back() : 0);
      // And the second figure, where the pair has one.
      bool second = !pair.secondLine.empty();
      // A pair without a second verdict still adds a 0, which keeps these lists as long as the
      // medians and in step with them.
      base.second.push_back(second && pair.second.baseKnown ? pair.second.base : 0);
      next.second.push_back(second && pair.second.nextKnown ? pair.second.next : 0);
    }
    // Any noise flag raised in any pair counts here, also one from a batch outside this group.
    verdict.judgement = judgeRounds(base.medians, next.medians, !flags.empty());
    if (comparison->judgeGiven && hasSecondFigure(judged)) {
      judgeSecond(&verdict, base, next, isCpuMedian(judged), true);
    }
    // After the second, which may have held the wall time back.
    verdict.line = "On batches as units, " + verdictLine(verdict, true);
    // The verdict names its sides by file and candidate together, so the bare candidate goes into
    // a second list. Both must grow in step: comparisonJson reads them by the same index.
    comparison->onBatches.push_back(verdict);
    comparison->onBatchesCandidates.push_back(candidate);
  }
}

Comparison compareTwo(const CompareInput& base, const CompareInput& next, const CompareOptions& options) {
  double alpha = options.alpha;
  Comparison comparison{&base, &next, {}, {}, {}, {}, {}, options.judged.name, options.judgeGiven};
  if (commandOf(base) != commandOf(next)) comparison.differences.push_back("the commands differ");
  // A session cut short holds fewer runs, perhaps the quick ones only.
  for (const CompareInput* side : {&base, &next}) {
    if (side->head.interrupted.empty()) continue;
    // The side is recognised by its address, so the note can say which of the two inputs is
    // incomplete. The comparison goes on with the runs it has.
    comparison.differences.push_back(std::string(side == &base ? "BASE" : "NEW") + " was stopped by " +
                                     side->head.interrupted + ": it holds the runs measured before the stop");
  }
  // More than a note: the matching below demands equal rates, so when they differ no batch finds a
  // partner and every batch is listed as not compared.
  if (base.rate != next.rate) {
    comparison.differences.push_back(
        "the rates differ: " + (base.rate > 0 ? formatted("%g", base.rate) : std::string("none")) + " and " +
        (next.rate > 0 ? formatted("%g", next.rate) : std::string("none")));
  }
  // Marks the batches of NEW already taken. Each can serve one pair only; if several have the same
  // parallel count, repeat and candidate, they are handed out in file order.
  std::vector<bool> used(next.batches.size(), false);
  for (const CompareBatch& batch : base.batches) {
    // The size of the list, one past its last index, stands for "no match yet".
    size_t match = next.batches.size();
    for (size_t i = 0; i < next.batches.size(); ++i) {
      const CompareBatch& other = next.batches[i];
      if (!used[i] && other.parallel == batch.parallel && other.repeat == batch.repeat &&
          other.candidate == batch.candidate && base.rate == next.rate) {
        match = i;
        break;
      }
    }
    if (match == next.batches.size()) {
      comparison.unmatched.push_back("BASE's batch " + nameOf(base, batch) + " has no match in " + next.name);
      continue;
    }
    used[match] = true;
    const CompareBatch& partner = next.batches[match];
    // A different number of runs per worker is noted but does not prevent the pair: the tests
    // accept sides of unequal size.
    if (partner.runsPerWorker != batch.runsPerWorker) {
      comparison.differences.push_back("-p " + std::to_string(batch.parallel) + ": -q " +
                                       std::to_string(batch.runsPerWorker) + " and -q " +
                                       std::to_string(partner.runsPerWorker));
    }
    comparison.pairs.push_back(pairOf(comparison, batch, partner, options.judged, alpha));
  }
  // Leftovers can be told only after every batch of BASE has had its turn.
  for (size_t i = 0; i < next.batches.size(); ++i) {
    if (!used[i]) {
      comparison.unmatched.push_back("NEW's batch " + nameOf(next, next.batches[i]) + " has no match in " + base.name);
    }
  }
  // Needs the complete list of pairs, since it groups them and gathers the noise flags of all of
  // them.
  judgeOnBatches(&comparison, options.judged);
  return comparison;
}

// ------------------------------------------------------------- text ----

std::string valueText(const FigureChange& figure, double value, bool known) {
  // Values are held as micros and fractions and scaled only for display: 1500 prints as 1.500 ms,
  // a share of 0.025 as 2.5 %. An unknown value shows a dash, so that it is not read as a measured
  // 0.
  if (!known) return "-";
  if (figure.share) return formatted("%.1f %%", value * 100);
  if (figure.time) return formatted("%.3f ms", value / 1000);
  return formatted("%.1f", value);
}

std::string pColumn(double p) { return p < 0.001 ? std::string("<0.001") : formatted("%.3f", p); }

// The order of the checks matters. "~" is kept for figures that were tested and showed nothing;
// one that was not tested, such as runs/s, falls through and shows its ratio. Shares are handled
// before the base is checked because a difference from 0 is still meaningful, while a ratio to 0
// is not and leaves the cell empty.
std::string changeText(const FigureChange& figure) {
  if (figure.judged && !figure.significant) return "~";
  if (figure.share) return formatted("%+.1f pts", figure.change * 100);
  if (figure.base <= 0) return "";
  return figure.significant ? ratioApartText(figure.change) : ratioText(figure.change);
}

std::string figureIntervalText(const FigureChange& figure) {
  if (!figure.interval.known) return "";
  if (figure.share) {
    // The bounds are turned into points before the decimals are chosen, so "touching no change" is
    // judged on what is printed. [0.0004, 0.02] becomes [0.04, 2]; at one decimal the low end
    // would read +0.0, so it prints as [+0.04, +2.00] pts.
    Interval points{true, figure.interval.low * 100, figure.interval.high * 100};
    int decimals = intervalDecimals(points, 0, 0.5, 1);
    return "[" + formatted("%+.*f", decimals, points.low) + ", " + formatted("%+.*f", decimals, points.high) + "] pts";
  }
  return intervalText(figure.interval);
}

// The table of one pair: a row a figure, columns padded to their widest.
std::vector<std::string> pairTable(const BatchPair& pair, double alpha) {
  std::vector<std::vector<std::string>> rows;
  // This row also fixes the number of columns: widths is sized from it, so each figure row must
  // have the same six cells.
  rows.push_back({"", "BASE", "NEW", "change", formatted("%g %% interval", (1 - alpha) * 100), "p"});
  for (const FigureChange& figure : pair.figures) {
    rows.push_back({figure.name, valueText(figure, figure.base, figure.baseKnown),
                    valueText(figure, figure.next, figure.nextKnown), changeText(figure), figureIntervalText(figure),
                    figure.hasP ? pColumn(figure.p) : std::string()});
  }
  std::vector<size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows) {
    // Measured by display width, not in bytes: the multiplication sign takes two bytes in UTF-8
    // and would push its column out of line.
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], displayWidth(row[c]));
  }
  std::vector<std::string> lines;
  for (const auto& row : rows) {
    std::string line = "  ";
    for (size_t c = 0; c < row.size(); ++c) {
      std::string pad(widths[c] - displayWidth(row[c]), ' ');
      // The names are left-aligned, the other columns right-aligned behind a gap of two spaces.
      // Trailing spaces are trimmed afterwards, which matters for rows with an empty last cell.
      line += c == 0 ? row[c] + pad : "  " + pad + row[c];
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string headLine(const char* role, const CompareInput& input) {
  return std::string(role) + input.name + ": " + commandOf(input);
}

std::string shardsText(const CompareBatch& batch, const char* role) {
  // A batch of one part was not put together from shards, so there is nothing to tell. The leading
  // semicolon lets the caller append the text directly.
  if (batch.parts < 2) return "";
  return "; " + std::string(role) + "'s " + std::to_string(batch.parts) + " shards taken together";
}

// ----------------------------------------------------------- exports ----

json intervalJson(const Interval& interval) {
  return interval.known ? json::array({interval.low, interval.high}) : json(nullptr);
}

// Indexed by the number of a Verdict, so the order here must follow the enum's.
constexpr const char* kVerdictNames[] = {"slower", "faster", "same"};

// A line as printed under its verdict, without the indent.
std::string trimmed(const std::string& line) { return line.substr(line.find_first_not_of(' ')); }

// Null separates "not known" or "not tested" from a real 0 or false. A share carries its change
// under "difference", the others under "ratio", so a consumer cannot confuse a change around 0
// with one around 1. A share keeps its difference even when the base is 0.
json figureJson(const FigureChange& figure) {
  return json{
      {"figure", figure.name},
      {"unit", figure.time    ? "micros"
               : figure.share ? "share"
                              : "runs/s"},
      {"base", figure.baseKnown ? json(figure.base) : json(nullptr)},
      {"new", figure.nextKnown ? json(figure.next) : json(nullptr)},
      {figure.share ? "difference" : "ratio", figure.base > 0 || figure.share ? json(figure.change) : json(nullptr)},
      {"interval", intervalJson(figure.interval)},
      {"p", figure.hasP ? json(figure.p) : json(nullptr)},
      {"significant", figure.judged ? json(figure.significant) : json(nullptr)}};
}

json comparisonJson(const Comparison& comparison) {
  auto side = [](const CompareInput& input) {
    return json{{"file", input.name},
                {"command", commandOf(input)},
                {"host", input.head.hasHost ? json(input.head.host) : json(nullptr)},
                {"label", input.head.hasLabel ? json(input.head.label) : json(nullptr)},
                {"rate", input.rate > 0 ? json(input.rate) : json(nullptr)}};
  };
  json pairs = json::array();
  for (const BatchPair& pair : comparison.pairs) {
    json figures = json::array();
    for (const FigureChange& figure : pair.figures) figures.push_back(figureJson(figure));
    pairs.push_back(
        json{{"candidate", pair.base->candidate.empty() ? json(nullptr) : json(pair.base->candidate)},
             {"parallel", pair.base->parallel},
             {"repeat", pair.base->repeat},
             {"baseRuns", pair.base->micros.size()},
             {"newRuns", pair.next->micros.size()},
             {"baseSucceeded", succeededOf(*pair.base)},
             {"newSucceeded", succeededOf(*pair.next)},
             {"p", pair.p},
             {"verdict", pair.fewSucceeded ? "too few successful runs" : kVerdictNames[static_cast<int>(pair.verdict)]},
             {"summary", pair.verdictLine},
             {"judged", figureJson(pair.judged)},
             {"figures", figures}});
    // Only where a second verdict was given: the JSON of exports without
    // CPU times stays as it was.
    if (!pair.secondLine.empty()) {
      json second = figureJson(pair.second);
      // figureJson has put the row's name under "figure"; it is replaced by the kind of time,
      // recovered from the label judgePairSecond wrote.
      second["figure"] = pair.secondLine.rfind("  CPU time: ", 0) == 0 ? "cpu" : "wall";
      second["verdict"] = kVerdictNames[static_cast<int>(verdictOfChange(pair.second))];
      second["summary"] = trimmed(pair.secondLine);
      pairs.back()["second"] = second;
      // Emptiness is asked before trimmed is called: on a line without any character but spaces
      // find_first_not_of gives npos, and substr would throw.
      pairs.back()["disagreement"] = pair.disagreement.empty() ? json(nullptr) : json(trimmed(pair.disagreement));
    }
  }
  json onBatches = json::array();
  for (size_t i = 0; i < comparison.onBatches.size(); ++i) {
    const CandidateVerdict& verdict = comparison.onBatches[i];
    const RoundsJudgement& judged = verdict.judgement;
    const std::string& candidate = comparison.onBatchesCandidates[i];
    onBatches.push_back(
        json{{"candidate", candidate.empty() ? json(nullptr) : json(candidate)},
             {"parallel", verdict.parallel},
             {"batches", judged.rounds},
             {"verdict", roundsVerdictName(judged.verdict)},
             {"ratio", judged.rounds > 0 ? json(judged.ratio) : json(nullptr)},
             {"interval", judged.intervalKnown ? json::array({judged.low, judged.high}) : json(nullptr)},
             {"noisePercent", judged.noisePercent},
             {"summary", verdict.line}});
    if (!verdict.secondLine.empty()) {
      const RoundsJudgement& second = verdict.second;
      onBatches.back()["second"] =
          json{{"figure", verdict.secondFigure == "CPU time" ? "cpu" : "wall"},
               {"verdict", roundsVerdictName(second.verdict)},
               {"ratio", second.rounds > 0 ? json(second.ratio) : json(nullptr)},
               {"interval", second.intervalKnown ? json::array({second.low, second.high}) : json(nullptr)},
               {"summary", trimmed(verdict.secondLine)}};
      onBatches.back()["disagreement"] =
          verdict.disagreement.empty() ? json(nullptr) : json(trimmed(verdict.disagreement));
    }
  }
  return json{{"base", side(*comparison.base)},
              {"new", side(*comparison.next)},
              {"judged", comparison.judged},
              {"differences", comparison.differences},
              {"unmatched", comparison.unmatched},
              {"pairs", pairs},
              {"onBatches", onBatches},
              {"drift", comparison.drift.empty() ? json(nullptr) : json(comparison.drift)}};
}

std::string markdownOf(const std::vector<Comparison>& comparisons, double alpha) {
  std::string text;
  // A bare vertical bar would end a table cell early, and commands with pipes contain them.
  // Everything else passes through unchanged.
  auto cell = [](const std::string& value) {
    std::string escaped;
    for (char c : value) escaped += c == '|' ? std::string("\\|") : std::string(1, c);
    return escaped;
  };
  for (const Comparison& comparison : comparisons) {
    text += "### `" + cell(comparison.next->name) + "` against `" + cell(comparison.base->name) + "`\n\n";
    text += "- BASE: `" + cell(commandOf(*comparison.base)) + "`\n- NEW: `" + cell(commandOf(*comparison.next)) + "`\n";
    for (const std::string& line : comparison.differences) text += "- " + cell(line) + "\n";
    for (const std::string& line : comparison.unmatched) text += "- " + cell(line) + "\n";
    for (const BatchPair& pair : comparison.pairs) {
      text += "\n**" + cell(nameOf(*comparison.base, *pair.base)) + "**: " + cell(pair.verdictLine) + "\n\n";
      for (const std::string* line : {&pair.secondLine, &pair.disagreement}) {
        if (!line->empty()) text += "- " + cell(trimmed(*line)) + "\n";
      }
      // The blank line ends the list; without it the table header would be read as a continuation
      // of the last bullet.
      if (!pair.secondLine.empty()) text += "\n";
      text += "| figure | BASE | NEW | change | " + formatted("%g", (1 - alpha) * 100) + " % interval | p |\n";
      text += "|---|---:|---:|---:|---:|---:|\n";
      for (const FigureChange& figure : pair.figures) {
        text += "| " + std::string(figure.name) + " | " + valueText(figure, figure.base, figure.baseKnown) + " | " +
                valueText(figure, figure.next, figure.nextKnown) + " | " + changeText(figure) + " | " +
                figureIntervalText(figure) + " | " + (figure.hasP ? pColumn(figure.p) : std::string()) + " |\n";
      }
      if (pair.base->failed > 0 || pair.next->failed > 0) text += "\n" + std::string(kSucceededNote) + "\n";
    }
    // Separates the last table or note from the bullets below. It is written once, only if there
    // are bullets to follow.
    if (!comparison.onBatches.empty() || !comparison.drift.empty()) text += "\n";
    for (const CandidateVerdict& verdict : comparison.onBatches) {
      text += "- " + cell(verdict.line) + "\n";
      for (const std::string* line : {&verdict.secondLine, &verdict.disagreement}) {
        // The two-space indent nests the second figure and the disagreement under the verdict they
        // belong to.
        if (!line->empty()) text += "  - " + cell(trimmed(*line)) + "\n";
      }
    }
    if (!comparison.drift.empty()) text += "- " + cell(comparison.drift) + "\n";
    text += "\n";
  }
  return text;
}

// The page: the same comparisons as the JSON output, each pair's run
// times along the tail, and the report as printed.
Page pageOf(const std::vector<Comparison>& comparisons, double alpha) {
  // The printed report goes in as comparisonReport makes it, so page and terminal show the same
  // lines.
  Page page{"comparison",
            {{"tool", {{"name", "vellomat-compare"}, {"version", "1.0"}}}, {"alpha", alpha}},
            {},
            json::array(),
            {},
            comparisonReport(comparisons, alpha),
            {}};
  for (const Comparison& comparison : comparisons) {
    page.comparisons.push_back(comparisonJson(comparison));
    for (const BatchPair& pair : comparison.pairs) {
      // A flat list over all comparisons, in the same order as the pairs inside the JSON. The run
      // times include those of failed runs.
      page.pairs.push_back(PagePair{nameOf(*comparison.base, *pair.base), shapeOfTimes(pair.base->micros),
                                    shapeOfTimes(pair.next->micros)});
    }
  }
  return page;
}

// A sink without a file is an output nobody asked for. Otherwise the file is detached from the
// sink before it is abandoned or closed, so a second call does nothing and the sink never refers
// to a file already dealt with. The remaining content must be written before the file itself can
// be finished, and a failure of either step is reported with the path.
void finishOutput(CompareOutputs* outputs, ExportSink* sink, const Text& path) {
  if (sink->file == nullptr) return;
  bool written = finishExport(sink);
  ExportFile* file = sink->file;
  sink->file = nullptr;
  if (!written) {
    abandonExportFile(file);
    failCompare(outputs, "cannot write " + textToUtf8(path.data(), path.size()), 2);
  }
  if (!finishExportFile(file)) failCompare(outputs, "cannot write " + textToUtf8(path.data(), path.size()), 2);
}

}  // namespace

// Fixed at two decimals, so 1.004 reads as 1.00. Changes found significant go through
// ratioApartText instead.
std::string ratioText(double ratio) { return formatted("%.2f", ratio) + "\xC3\x97"; }

// Below 0.001 three decimals would show 0.000, as if the probability were nothing, so a bound is
// given.
std::string pText(double p) { return p < 0.001 ? std::string("p < 0.001") : formatted("p = %.3f", p); }

// The first input is the base of every comparison. With none or only one input the result is
// empty. The results hold pointers to the elements of inputs, so the vector must outlive them and
// not be resized meanwhile.
std::vector<Comparison> compareInputs(const std::vector<CompareInput>& inputs, const CompareOptions& options) {
  std::vector<Comparison> comparisons;
  for (size_t i = 1; i < inputs.size(); ++i) comparisons.push_back(compareTwo(inputs[0], inputs[i], options));
  return comparisons;
}

std::vector<std::string> comparisonReport(const std::vector<Comparison>& comparisons, double alpha) {
  std::vector<std::string> lines;
  for (const Comparison& comparison : comparisons) {
    // The blank line goes before each comparison but the first, so the report neither starts nor
    // ends with one.
    if (!lines.empty()) lines.emplace_back();
    lines.push_back(headLine("BASE ", *comparison.base));
    lines.push_back(headLine("NEW  ", *comparison.next));
    for (const std::string& line : comparison.differences) lines.push_back("Note: " + line);
    // Before the tables, so that the verdict stays the last line.
    if (!comparison.drift.empty()) lines.push_back("Note: " + comparison.drift);
    for (const std::string& line : comparison.unmatched) lines.push_back("Not compared: " + line);
    for (const BatchPair& pair : comparison.pairs) {
      lines.emplace_back();
      size_t baseRuns = pair.base->micros.size();
      size_t nextRuns = pair.next->micros.size();
      lines.push_back(nameOf(*comparison.base, *pair.base) + ": " +
                      (baseRuns == nextRuns
                           ? std::to_string(baseRuns) + " runs a side"
                           : std::to_string(baseRuns) + " runs of BASE, " + std::to_string(nextRuns) + " of NEW") +
                      shardsText(*pair.base, "BASE") + shardsText(*pair.next, "NEW"));
      for (std::string& line : pairTable(pair, alpha)) lines.push_back(std::move(line));
      // One short side is enough for the warning. It goes between the table and the verdict, where
      // it is read before the conclusion.
      if (pair.base->micros.size() < 8 || pair.next->micros.size() < 8) {
        lines.push_back("Fewer than 8 runs a side: the p-values are rough");
      }
      if (pair.base->failed > 0 || pair.next->failed > 0) {
        lines.push_back(kSucceededNote);
      }
      lines.push_back(pair.verdictLine);
      for (const std::string* line : {&pair.secondLine, &pair.disagreement}) {
        if (!line->empty()) lines.push_back(*line);
      }
    }
    if (comparison.pairs.empty()) lines.push_back("No batches to compare");
    // Verdicts over batches concern several pairs at once, so they stand apart from the last
    // pair's block.
    if (!comparison.onBatches.empty()) lines.emplace_back();
    for (const CandidateVerdict& verdict : comparison.onBatches) {
      lines.push_back(verdict.line);
      for (const std::string* line : {&verdict.secondLine, &verdict.disagreement}) {
        if (!line->empty()) lines.push_back(*line);
      }
    }
  }
  // Names, commands and labels come from files made elsewhere.
  for (std::string& line : lines) line = printable(line);
  return lines;
}

// Returns a line for each breach, so an empty result means the gate found none. A change counts
// only when it is both significant and larger than allowed: at 10 percent, a ratio of 1.12 fails
// and 1.10 or less does not.
std::vector<std::string> slowerLines(const std::vector<Comparison>& comparisons, double percent) {
  // Counted over all comparisons before any line is made: a line names its batch only when there
  // is more than one it could mean.
  size_t pairs = 0;
  for (const Comparison& comparison : comparisons) pairs += comparison.pairs.size();
  std::vector<std::string> lines;
  for (const Comparison& comparison : comparisons) {
    std::string figure = comparison.judgeGiven ? comparison.judged : "median";
    // What failed too often for a verdict of speed fails the gate when NEW
    // failed more often than BASE.
    for (const BatchPair& pair : comparison.pairs) {
      uint64_t baseFailed = pair.base->failed;
      uint64_t nextFailed = pair.next->failed;
      // Compares the two failure shares by cross-multiplication, with no division and no rounding.
      // 8 of 50 against 10 of 100 gives 800 against 500, so NEW failed more often; equal shares
      // pass.
      if (!pair.fewSucceeded || nextFailed * pair.base->micros.size() <= baseFailed * pair.next->micros.size()) {
        continue;
      }
      std::string line = "FAIL: " + comparison.next->name + " failed " + std::to_string(nextFailed) + " of " +
                         std::to_string(pair.next->micros.size()) + " runs, BASE " + std::to_string(baseFailed) +
                         " of " + std::to_string(pair.base->micros.size());
      if (pairs > 1) line += " (" + nameOf(*comparison.base, *pair.base) + ")";
      lines.push_back(printable(line));
    }
    // Repeated on both sides, the batches are the units: their verdict holds.
    for (const CandidateVerdict& verdict : comparison.onBatches) {
      const RoundsJudgement& judged = verdict.judgement;
      // Only a slowdown that judgeRounds itself confirmed counts; a large ratio with another
      // verdict is not enough.
      if (judged.verdict != RoundsVerdict::slower || judged.ratio <= 1 + percent / 100) continue;
      lines.push_back(printable("FAIL: " + figure + " " + formatted("%+.1f", (judged.ratio - 1) * 100) + " % [" +
                                formatted("%.1f", (judged.low - 1) * 100) + ", " +
                                formatted("%.1f", (judged.high - 1) * 100) + "] over the batches > allowed " +
                                formatted("%g", percent) + " % (" + comparison.next->name + ")"));
    }
    // Once batches are the units, the pairs' own tests are not asked as well, or one noisy pair
    // could fail what the batches together clear. The check for failed runs above has been made
    // either way.
    if (!comparison.onBatches.empty()) continue;
    for (const BatchPair& pair : comparison.pairs) {
      const FigureChange& median = pair.judged;
      // Pairs with too few successes were dealt with in the first loop; here they have no verdict
      // of speed to test.
      if (pair.fewSucceeded || pair.verdict != Verdict::slower || median.change <= 1 + percent / 100) continue;
      // Whole percents, unless they would show the change as no more than
      // the allowed.
      Interval asPercent{true, (median.interval.low - 1) * 100, (median.interval.high - 1) * 100};
      // With 5 percent allowed, a change of 1.08 prints as +8 %, but 1.053 would print as +5 % and
      // seem to be within the limit, so it becomes +5.3 %.
      int decimals = printedAs((median.change - 1) * 100, 0) > percent ? 0 : 1;
      // The low end gets the same care: 5.4 would read as 5 although the whole interval lies above
      // the allowed 5. All three numbers share one count of decimals.
      if (asPercent.low > percent && printedAs(asPercent.low, decimals) <= percent) decimals = 1;
      std::string line = "FAIL: " + figure + " " + formatted("%+.*f", decimals, (median.change - 1) * 100) + " % [" +
                         formatted("%.*f", decimals, asPercent.low) + ", " +
                         formatted("%.*f", decimals, asPercent.high) + "] > allowed " + formatted("%g", percent) + " %";
      if (pairs > 1) line += " (" + comparison.next->name + ", " + nameOf(*comparison.base, *pair.base) + ")";
      lines.push_back(printable(line));
    }
  }
  return lines;
}

// A pair with too few successes counts as judged, because slowerLines can decide on its failures
// even without a verdict of speed.
bool judgedAny(const std::vector<Comparison>& comparisons) {
  for (const Comparison& comparison : comparisons) {
    for (const BatchPair& pair : comparison.pairs) {
      if (pair.judged.judged || pair.fewSucceeded) return true;
    }
  }
  return false;
}

// All requested documents are built and put into their sinks before the first file is finished. A
// null file means that the format was not asked for, and nothing is built for it.
void writeCompareOutputs(const std::vector<Comparison>& comparisons, double alpha, CompareOutputs* outputs) {
  if (outputs->json.file != nullptr) {
    json document{
        {"format", "vellomat-comparison"}, {"formatVersion", 1}, {"alpha", alpha}, {"comparisons", json::array()}};
    for (const Comparison& comparison : comparisons) document["comparisons"].push_back(comparisonJson(comparison));
    // The replace handler puts a substitute character in place of bytes that are not valid UTF-8.
    // With the library's default, dump would throw on them, and names and commands are taken from
    // the inputs.
    putExport(&outputs->json, document.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
  }
  if (outputs->markdown.file != nullptr) putExport(&outputs->markdown, markdownOf(comparisons, alpha));
  if (outputs->html.file != nullptr) putExport(&outputs->html, htmlOfPage(pageOf(comparisons, alpha)));
  finishOutput(outputs, &outputs->json, outputs->jsonPath);
  finishOutput(outputs, &outputs->markdown, outputs->markdownPath);
  finishOutput(outputs, &outputs->html, outputs->htmlPath);
}

// Gives names such as "ok p99", "ok cpu median" or, for a metric called latency, "ok metric
// latency p99". The wall time names are spelled like the rows pairOf adds after failures, and
// pairOf recognises a row already present by its name, so the spellings must stay equal.
std::string judgedRowName(const JudgedFigure& judged) {
  // Indexed by Figure's numbers, like the name arrays in pairOf, and so bound to the same order.
  static const char* const kStats[kFigureCount] = {"median", "p90", "p99", "mean"};
  std::string stat = kStats[static_cast<int>(figureOfStat(judged.stat))];
  if (judged.source == JudgedSource::cpu) return "ok cpu " + stat;
  if (judged.source == JudgedSource::metric) return "ok metric " + judged.metric + " " + stat;
  return "ok " + stat;
}
