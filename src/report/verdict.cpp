// The verdict on candidates; see verdict.h.

#include "report/verdict.h"

#include <algorithm>
#include <cstdlib>

#include "stats/disagreement.h"
#include "stats/heldback.h"

namespace {

// Printing the value and reading it back compares the digits a reader will see, not the binary
// value: 1.004 at two decimals comes back as 1.
double printedAs(double value, int decimals) {
  return std::strtod(formatted("%.*f", decimals, value).c_str(), nullptr);
}

// Two decimals, or as many more (up to four) as it takes for a figure that
// is not `apart` not to print as it: 1.004 is no "1.00", nor 1.104 a gate's "1.10".
int decimalsApart(double value, double apart, int decimals) {
  while (value != apart && decimals < 4 && printedAs(value, decimals) == printedAs(apart, decimals)) ++decimals;
  // Worked through: 1.004 against 1 prints as 1.00 twice at two decimals and differs at three, so
  // the answer is 3. Equal values keep the starting count, and 1.00001 stops at 4 though it still
  // prints as 1.0000 there.
  return decimals;
}

// The two bytes at the end are the UTF-8 multiplication sign.
std::string times(double ratio, double apart = 1) {
  return formatted("%.*f", decimalsApart(ratio, apart, 2), ratio) + "\xC3\x97";
}

// The ends with the decimals that tell them apart from each other and from
// `apart`: no change, or a gate's bound.
std::string interval(double low, double high, double apart = 1) {
  // Both ends share one count of decimals, and each step can only raise it. [1.101, 1.104] against
  // 1 passes the first step with two, but both ends would then print as 1.10, so the second step
  // goes on to three.
  int decimals = std::max(decimalsApart(low, apart, 2), decimalsApart(high, apart, 2));
  decimals = std::max(decimals, decimalsApart(high, low, decimals));
  return formatted("[%.*f, %.*f]", decimals, low, decimals, high);
}

// Each flag's name once, in the order they first fired.
void addFlags(std::vector<std::string>* into, const std::vector<std::string>& flags) {
  for (const std::string& flag : flags) {
    if (std::find(into->begin(), into->end(), flag) == into->end()) into->push_back(flag);
  }
}

// The median of the rounds' figures that exist; 0 without any.
double typicalOf(const std::vector<double>& rounds) {
  std::vector<double> known;
  for (double value : rounds) {
    // A 0 marks a round without a figure; counting it would drag the median down.
    if (value > 0) known.push_back(value);
  }
  if (known.empty()) return 0;
  std::sort(known.begin(), known.end());
  size_t middle = known.size() / 2;
  // An even count takes the mean of the two in the middle: 2, 3, 5, 9 gives (3 + 5) / 2 = 4.
  return known.size() % 2 == 1 ? known[middle] : (known[middle - 1] + known[middle]) / 2;
}

// Declared ahead because judgementText calls it and adds the held-back wording around its result.
std::string judgementWords(const RoundsJudgement& judged, const std::string& a, const std::string& b);

// What the rounds said of b against a, without the parallel count, the
// successes or the flags.
std::string judgementText(const RoundsJudgement& judged, const std::string& a, const std::string& b) {
  // This case is taken before judgementWords, whose sentence for an inconclusive verdict blames
  // rounds that disagree. Here the reason is the gap between wall and CPU time, and since the
  // sentence gives it, the suffix below is not added.
  if (judged.heldBack && judged.verdict == RoundsVerdict::inconclusive) {
    return b + " against " + a +
           ": inconclusive, the wall time and the CPU time tell different ratios on a processor busier than its "
           "cores (" +
           times(judged.ratio) + " " + interval(judged.low, judged.high) + ")";
  }
  std::string held = judged.heldBack ? "; the interval holds the CPU time's too, for on a processor busier than its "
                                       "cores a run's wall time climbs in the scheduler's slices"
                                     : "";
  return judgementWords(judged, a, b) + held;
}

std::string judgementWords(const RoundsJudgement& judged, const std::string& a, const std::string& b) {
  switch (judged.verdict) {
    case RoundsVerdict::slower:
      return b + " is " + times(judged.ratio) + " slower than " + a + " " + interval(judged.low, judged.high);
    // The ratio is the candidate's figure over the base's, so a faster one is below 1 and is
    // turned over to read as a speed-up. Turning over also swaps the ends: 0.5 in [0.4, 0.625]
    // prints as 2.00 in [1.60, 2.50].
    case RoundsVerdict::faster:
      return b + " is " + times(1 / judged.ratio) + " faster than " + a + " " +
             interval(1 / judged.high, 1 / judged.low);
    case RoundsVerdict::same:
      return b + " ~ " + a + ": no difference found (" + times(judged.ratio) + " " + interval(judged.low, judged.high) +
             formatted(", noise \xC2\xB1%.1f %%)", judged.noisePercent);
    case RoundsVerdict::inconclusive:
      return b + " against " + a +
             ": inconclusive, the machine changed under the measurement and the rounds disagree (" +
             times(judged.ratio) + " " + interval(judged.low, judged.high) + ")";
    // Leaves the switch for the sentence after it, which gives no ratio, only the rounds there
    // were and the least needed.
    case RoundsVerdict::tooFew:
      break;
  }
  return b + " against " + a +
         formatted(": no verdict, %zu rounds with runs of both, at least %zu needed", judged.rounds, kLeastRounds);
}

std::string successText(const CandidateVerdict& verdict) {
  return formatted("%s succeeded in %llu of %llu runs, %s in %llu of %llu", verdict.candidate.c_str(),
                   static_cast<unsigned long long>(verdict.candidateSucceeded),
                   static_cast<unsigned long long>(verdict.candidateRuns), verdict.base.c_str(),
                   static_cast<unsigned long long>(verdict.baseSucceeded),
                   static_cast<unsigned long long>(verdict.baseRuns));
}

// The share of a side's runs that failed, 0 to 1.
double failedShare(uint64_t succeeded, uint64_t runs) {
  // No runs counts as no failures and avoids a division by zero. The subtraction is unsigned, so
  // succeeded must not exceed runs.
  return runs == 0 ? 0 : static_cast<double>(runs - succeeded) / static_cast<double>(runs);
}

}  // namespace

// For each parallel count, the batches are sorted into one side per candidate, and judgeSides then
// appends that count's verdicts, so they come out by count and then by candidate. The names and
// measured flags are matched by index, and a batch's candidate must be a valid index into them.
// The rounds must not be negative, as they size the vectors.
SessionComparison compareCandidates(const std::vector<BatchResult>& batches, const std::vector<std::string>& names,
                                    const std::vector<bool>& measured, const std::vector<int32_t>& counts,
                                    int32_t rounds, const JudgedFigure& judged, RoundsLook look) {
  SessionComparison comparison{"random", static_cast<size_t>(rounds), {}, judged.name, pairedWords(judged)};
  auto round = static_cast<size_t>(rounds);
  bool withSecond = hasSecondFigure(judged);
  JudgedFigure other = secondFigureOf(judged);
  for (int32_t count : counts) {
    std::vector<RoundsSide> sides;
    for (size_t c = 0; c < names.size(); ++c) {
      // Every round has its slot from the start, filled with 0. A round in which a candidate gave
      // nothing stays 0 and the later ones keep their index, which is what pairs them with the
      // base's.
      sides.push_back(RoundsSide{names[c],
                                 std::vector<double>(round, 0),
                                 {},
                                 measured[c],
                                 std::vector<double>(withSecond ? round : 0, 0),
                                 0,
                                 0});
    }
    for (const BatchResult& batch : batches) {
      if (batch.parallelCount != count || batch.figures.runs == 0) continue;
      RoundsSide& side = sides[batch.candidate];
      side.runs += batch.figures.runs;
      // The min keeps the unsigned subtraction from wrapping: 7 failed of 5 runs adds 0 successes,
      // not a huge number.
      side.succeeded += batch.figures.runs - std::min(batch.figures.failed, batch.figures.runs);
      auto repeat = static_cast<size_t>(batch.repeat);
      // A batch past the rounds asked for has no slot for its figure, but its runs, successes and
      // noise flags still count.
      if (repeat < round) {
        judgedValueOf(judged, batch.figures, &side.medians[repeat]);
        if (withSecond) judgedValueOf(other, batch.figures, &side.second[repeat]);
      }
      if (batch.figures.noiseJudged) addFlags(&side.noise, firedFlags(batch.figures.noise));
    }
    // The lines name the parallel count only when there is more than one to tell apart.
    judgeSides(sides, judged, count, counts.size() > 1, look, &comparison.verdicts);
  }
  return comparison;
}

void judgeSides(const std::vector<RoundsSide>& sides, const JudgedFigure& judged, int32_t parallel, bool sweep,
                RoundsLook look, std::vector<CandidateVerdict>* verdicts) {
  // The first side is the base, so fewer than two sides add no verdict. Verdicts are appended,
  // never cleared, which lets a caller gather several parallel counts in one vector.
  for (size_t c = 1; c < sides.size(); ++c) {
    // This has to come before judgeSecond, which reads the verdict's judgement, noise flags and
    // success check, and may rewrite its judgement and line.
    CandidateVerdict verdict = judgeCandidate(sides[0], sides[c], parallel, sweep, look);
    // Sides without second figures have no rounds of them: no second verdict.
    if (hasSecondFigure(judged)) judgeSecond(&verdict, sides[0], sides[c], isCpuMedian(judged), sweep, look);
    verdicts->push_back(std::move(verdict));
  }
}

CandidateVerdict judgeCandidate(const RoundsSide& base, const RoundsSide& candidate, int32_t parallel, bool sweep,
                                RoundsLook look) {
  CandidateVerdict verdict{base.name, candidate.name, parallel, {}, {}, base.measured && candidate.measured, {}, {}};
  // The flags of both sides are gathered before the rounds are judged, because judgeRounds is told
  // whether there were any.
  addFlags(&verdict.noise, base.noise);
  addFlags(&verdict.noise, candidate.noise);
  for (size_t r = 0; r < base.medians.size() && r < candidate.medians.size(); ++r) {
    double a = base.medians[r];
    double b = candidate.medians[r];
    // Above 1 the candidate's figure is the larger: 10 against 12 gives 1.2. A round missing on
    // either side is kept as 0, so the ratios stay in step with the rounds.
    verdict.ratios.push_back(a > 0 && b > 0 ? b / a : 0);
  }
  verdict.judgement = judgeRounds(base.medians, candidate.medians, !verdict.noise.empty(), look);
  verdict.baseRuns = base.runs;
  verdict.baseSucceeded = base.succeeded;
  verdict.candidateRuns = candidate.runs;
  verdict.candidateSucceeded = candidate.succeeded;
  // Sides whose runs were not counted (a merge's) are judged on their figures alone.
  verdict.fewSucceeded = tooFewSucceeded(base.runs, base.succeeded, candidate.runs, candidate.succeeded);
  // Built last, since the line reads the judgement, the run counts, the success check and the
  // flags set above.
  verdict.line = verdictLine(verdict, sweep);
  return verdict;
}

void judgeSecond(CandidateVerdict* verdict, const RoundsSide& base, const RoundsSide& candidate, bool cpuJudged,
                 bool sweep, RoundsLook look) {
  RoundsJudgement second = judgeRounds(base.second, candidate.second, !verdict->noise.empty(), look);
  // No CPU time is known where the system gives none (0 for every run).
  if (!verdict->measured || verdict->fewSucceeded || second.rounds == 0) return;
  verdict->secondFigure = cpuJudged ? "wall time" : "CPU time";
  verdict->second = second;
  // A typical run of the base, to turn the ratios into times.
  double baseWall = typicalOf(cpuJudged ? base.second : base.medians);
  double baseCpu = typicalOf(cpuJudged ? base.medians : base.second);
  // The verdict's flags are those of both sides, so a load flag on either one makes the processor
  // busy.
  bool busy = std::find(verdict->noise.begin(), verdict->noise.end(), "loadAverage") != verdict->noise.end();
  // Copied before holdWallBack, which gets a pointer to the wall time's judgement. The copy is
  // kept in the verdict only when the wall time was held back.
  RoundsJudgement ownWall = cpuJudged ? verdict->second : verdict->judgement;
  if (cpuJudged) {
    if (holdWallBack(&verdict->second, verdict->judgement, busy, baseWall, baseCpu)) verdict->ownWall = ownWall;
  } else if (holdWallBack(&verdict->judgement, verdict->second, busy, baseWall, baseCpu)) {
    verdict->ownWall = ownWall;
    // judgeCandidate wrote the line from the judgement before it was held back, so it is written
    // again. The branch above needs no such step: there the first line speaks of the CPU time, and
    // the wall time's line is yet to be made.
    verdict->line = verdictLine(*verdict, sweep);
  }
  // The local copy dates from before holdWallBack, which may have changed the verdict's own.
  second = verdict->second;
  verdict->secondLine = "  " + std::string(cpuJudged ? "Wall time: " : "CPU time: ") +
                        judgementText(second, verdict->base, verdict->candidate);
  const RoundsJudgement& wall = cpuJudged ? second : verdict->judgement;
  const RoundsJudgement& cpu = cpuJudged ? verdict->judgement : second;
  std::string line = disagreementLine(wall, cpu, baseWall, baseCpu);
  if (!line.empty()) verdict->disagreement = "  " + line;
}

std::string verdictLine(const CandidateVerdict& verdict, bool sweep) {
  std::string line = sweep ? formatted("-p %d: ", verdict.parallel) : std::string();
  const std::string& a = verdict.base;
  const std::string& b = verdict.candidate;
  const RoundsJudgement& judged = verdict.judgement;
  // A failed hook and too few successes each end the line early, in this order, without a ratio, a
  // detectable change or noise flags.
  if (!verdict.measured) return line + b + " against " + a + ": no verdict, a hook failed";
  if (verdict.fewSucceeded) return line + b + " against " + a + ": no verdict of speed, " + successText(verdict);
  line += judgementText(verdict.judgement, a, b);
  if (verdict.baseSucceeded < verdict.baseRuns || verdict.candidateSucceeded < verdict.candidateRuns) {
    line += "; on the successful runs alone: " + successText(verdict);
  }
  bool found = judged.verdict == RoundsVerdict::slower || judged.verdict == RoundsVerdict::faster;
  // Without a change found, this tells how large a one could have gone unnoticed; it needs a known
  // interval.
  if (judged.intervalKnown && !found) {
    line += formatted("; a change of %.1f %% or more would have been found", judged.detectablePercent);
  }
  if (!verdict.noise.empty()) {
    line += "; noise flags:";
    for (const std::string& flag : verdict.noise) line += " " + flag;
  }
  return line;
}

namespace {

// "in 12.3 s, the candidates' order drawn at random from seed 4711 each
// round"; a merge's rounds come from several sessions and their seeds.
std::string howMeasured(const SessionComparison& comparison) {
  std::string how = comparison.seconds > 0 ? formatted(" in %.1f s", comparison.seconds) : std::string();
  if (comparison.seeded) {
    return how + formatted(", the candidates' order drawn at random from seed %llu each round",
                           static_cast<unsigned long long>(comparison.seed));
  }
  return how + ", the candidates' order " + (comparison.order == "random" ? "drawn at random" : comparison.order) +
         " each round";
}

// A verdict held back that neither found a change nor ruled one out: it
// settled on the wall time's own interval and the CPU time's.
bool heldOpen(const CandidateVerdict& verdict) {
  const RoundsJudgement& judged = verdict.judgement;
  bool found = judged.verdict == RoundsVerdict::slower || judged.verdict == RoundsVerdict::faster;
  return judged.heldBack && !found && !judged.withinNoise;
}

// Why the rounds ended, for a session that chose their count itself.
std::string stopLine(const SessionComparison& comparison) {
  std::string budget = formatted("%g s", comparison.maxSeconds);
  // One verdict held open is enough for the extra clause, as for that one a change was neither
  // found nor ruled out.
  bool held = std::any_of(comparison.verdicts.begin(), comparison.verdicts.end(), heldOpen);
  std::string how = held ? ", or the wall time's own interval and the CPU time's each settled where a busy "
                           "processor held the wall time back"
                         : "";
  switch (comparison.stop) {
    case RoundsStop::settled:
      return formatted(
                 "Stopped after %zu rounds: every verdict is settled, a change found or ruled out beyond "
                 "\xC2\xB1%g %%",
                 comparison.rounds, kNoiseFloorPercent) +
             how + "; each interval holds with 95 % over every look at the rounds";
    case RoundsStop::timeSpent:
      // The rounds stop before the one that would pass the time, not once it has passed.
      return formatted("Stopped after %zu rounds: another would have passed the time, ", comparison.rounds) + budget +
             "; each interval holds with 95 % over every look at the rounds";
    case RoundsStop::mostRounds:
      // The whole sentence is a format string here, so its percent sign is doubled. In the two
      // cases above, the ending is joined on after formatting and takes a single one.
      return formatted(
          "Stopped after %zu rounds, the most a session measures; each interval holds with 95 %% over "
          "every look at the rounds",
          comparison.rounds);
    // These give an empty line, which comparisonLines leaves out.
    case RoundsStop::fixed:
    case RoundsStop::interrupted:
      break;
  }
  return {};
}

}  // namespace

std::vector<std::string> comparisonLines(const SessionComparison& comparison) {
  std::vector<std::string> lines;
  // Without a verdict, as with a single candidate, not even the heading is written.
  if (comparison.verdicts.empty()) return lines;
  std::string together;
  // Counts 1 and 4 become ", side by side at -p 1, 4" in the heading.
  for (int32_t count : comparison.sideBySide) together += (together.empty() ? "" : ", ") + formatted("%d", count);
  if (!together.empty()) together = ", side by side at -p " + together;
  lines.push_back(formatted("Comparison over %zu rounds", comparison.rounds) + howMeasured(comparison) + together +
                  ", each round's " + comparison.paired + " paired:");
  for (const CandidateVerdict& verdict : comparison.verdicts) {
    lines.push_back(verdict.line);
    if (!verdict.secondLine.empty()) lines.push_back(verdict.secondLine);
    if (!verdict.disagreement.empty()) lines.push_back(verdict.disagreement);
  }
  std::string stop = stopLine(comparison);
  if (!stop.empty()) lines.push_back(stop);
  return lines;
}

// Verdicts are tried in their order and the first that fails the gate gives the line; later ones
// are not looked at.
std::string slowerGateLine(const SessionComparison& comparison, double percent) {
  for (const CandidateVerdict& verdict : comparison.verdicts) {
    if (!verdict.measured) continue;
    const RoundsJudgement& judged = verdict.judgement;
    std::string gate = "Failed: --fail-if-slower " + formatted("%g", percent) + ": ";
    if (verdict.fewSucceeded) {
      // Shares are compared, not counts, since the sides may differ in runs. With 2 of 10
      // succeeding against the base's 1 of 10, the shares are 0.8 and 0.9 and the candidate
      // passes.
      if (failedShare(verdict.candidateSucceeded, verdict.candidateRuns) <=
          failedShare(verdict.baseSucceeded, verdict.baseRuns)) {
        continue;
      }
      return gate + verdict.candidate + " failed more often than " + verdict.base + ": " + successText(verdict);
    }
    // The low end must lie strictly beyond the bound: at 25 percent, a low end of 1.25 passes and
    // 1.26 fails. A ratio beyond the bound is not enough while the interval still reaches it.
    if (judged.verdict != RoundsVerdict::slower || judged.low <= 1 + percent / 100) continue;
    double bound = 1 + percent / 100;
    // Given the bound, the figures take enough decimals not to print as it: at 10 percent, [1.104,
    // 1.3] is written [1.104, 1.300].
    return gate + verdict.candidate + " is " + times(judged.ratio, bound) + " slower than " + verdict.base + " " +
           interval(judged.low, judged.high, bound) + formatted(", all of the interval beyond %g", bound);
  }
  return {};
}
