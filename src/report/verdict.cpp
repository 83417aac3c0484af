// The verdict on candidates; see verdict.h.

#include "report/verdict.h"

#include <algorithm>
#include <cstdlib>

namespace {

double printedAs(double value, int decimals) {
  return std::strtod(formatted("%.*f", decimals, value).c_str(), nullptr);
}

// Two decimals, or as many more (up to four) as it takes for a figure that
// is not `apart` not to print as it: 1.004 is no "1.00", nor 1.104 a gate's "1.10".
int decimalsApart(double value, double apart, int decimals) {
  while (value != apart && decimals < 4 && printedAs(value, decimals) == printedAs(apart, decimals)) ++decimals;
  return decimals;
}

std::string times(double ratio, double apart = 1) {
  return formatted("%.*f", decimalsApart(ratio, apart, 2), ratio) + "\xC3\x97";
}

// The ends with the decimals that tell them apart from each other and from
// `apart`: no change, or a gate's bound.
std::string interval(double low, double high, double apart = 1) {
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

}  // namespace

SessionComparison compareCandidates(const std::vector<BatchResult>& batches, const std::vector<std::string>& names,
                                    const std::vector<bool>& measured, const std::vector<int32_t>& counts,
                                    int32_t rounds, RoundsLook look) {
  SessionComparison comparison{"random", static_cast<size_t>(rounds), {}};
  auto round = static_cast<size_t>(rounds);
  for (int32_t count : counts) {
    // Each candidate's median in each round, 0 where it has none, and the
    // noise flags of its batches.
    std::vector<std::vector<double>> medians(names.size(), std::vector<double>(round, 0));
    std::vector<std::vector<std::string>> flags(names.size());
    for (const BatchResult& batch : batches) {
      if (batch.parallelCount != count || batch.figures.runs == 0) continue;
      auto repeat = static_cast<size_t>(batch.repeat);
      if (repeat < round) medians[batch.candidate][repeat] = batch.figures.runTime.medianMicros;
      if (batch.figures.noiseJudged) addFlags(&flags[batch.candidate], firedFlags(batch.figures.noise));
    }
    for (size_t c = 1; c < names.size(); ++c) {
      comparison.verdicts.push_back(judgeCandidate(RoundsSide{names[0], medians[0], flags[0], measured[0]},
                                                   RoundsSide{names[c], medians[c], flags[c], measured[c]}, count,
                                                   counts.size() > 1, look));
    }
  }
  return comparison;
}

CandidateVerdict judgeCandidate(const RoundsSide& base, const RoundsSide& candidate, int32_t parallel, bool sweep,
                                RoundsLook look) {
  CandidateVerdict verdict{base.name, candidate.name, parallel, {}, {}, base.measured && candidate.measured, {}, {}};
  addFlags(&verdict.noise, base.noise);
  addFlags(&verdict.noise, candidate.noise);
  for (size_t r = 0; r < base.medians.size() && r < candidate.medians.size(); ++r) {
    double a = base.medians[r];
    double b = candidate.medians[r];
    verdict.ratios.push_back(a > 0 && b > 0 ? b / a : 0);
  }
  verdict.judgement = judgeRounds(base.medians, candidate.medians, !verdict.noise.empty(), look);
  verdict.line = verdictLine(verdict, sweep);
  return verdict;
}

std::string verdictLine(const CandidateVerdict& verdict, bool sweep) {
  const RoundsJudgement& judged = verdict.judgement;
  std::string line = sweep ? formatted("-p %d: ", verdict.parallel) : std::string();
  const std::string& a = verdict.base;
  const std::string& b = verdict.candidate;
  if (!verdict.measured) return line + b + " against " + a + ": no verdict, a hook failed";
  switch (judged.verdict) {
    case RoundsVerdict::slower:
      line += b + " is " + times(judged.ratio) + " slower than " + a + " " + interval(judged.low, judged.high);
      break;
    case RoundsVerdict::faster:
      line +=
          b + " is " + times(1 / judged.ratio) + " faster than " + a + " " + interval(1 / judged.high, 1 / judged.low);
      break;
    case RoundsVerdict::same:
      line += b + " ~ " + a + ": no difference found (" + times(judged.ratio) + " " +
              interval(judged.low, judged.high) + formatted(", noise \xC2\xB1%.1f %%)", judged.noisePercent);
      break;
    case RoundsVerdict::inconclusive:
      line += b + " against " + a +
              ": inconclusive, the machine changed under the measurement and the rounds disagree (" +
              times(judged.ratio) + " " + interval(judged.low, judged.high) + ")";
      break;
    case RoundsVerdict::tooFew:
      line += b + " against " + a +
              formatted(": no verdict, %zu rounds with runs of both, at least %zu needed", judged.rounds, kLeastRounds);
      break;
  }
  bool found = judged.verdict == RoundsVerdict::slower || judged.verdict == RoundsVerdict::faster;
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

// Why the rounds ended, for a session that chose their count itself.
std::string stopLine(const SessionComparison& comparison) {
  std::string budget = formatted("%g s", comparison.maxSeconds);
  switch (comparison.stop) {
    case RoundsStop::settled:
      return formatted(
          "Stopped after %zu rounds: every verdict is settled, a change found or ruled out beyond "
          "\xC2\xB1%g %%; each interval holds with 95 %% over every look at the rounds",
          comparison.rounds, kNoiseFloorPercent);
    case RoundsStop::timeSpent:
      return formatted("Stopped after %zu rounds: the time, ", comparison.rounds) + budget +
             ", was spent; each interval holds with 95 % over every look at the rounds";
    case RoundsStop::mostRounds:
      return formatted(
          "Stopped after %zu rounds, the most a session measures; each interval holds with 95 %% over "
          "every look at the rounds",
          comparison.rounds);
    case RoundsStop::fixed:
    case RoundsStop::interrupted:
      break;
  }
  return {};
}

}  // namespace

std::vector<std::string> comparisonLines(const SessionComparison& comparison) {
  std::vector<std::string> lines;
  if (comparison.verdicts.empty()) return lines;
  std::string together;
  for (int32_t count : comparison.sideBySide) together += (together.empty() ? "" : ", ") + formatted("%d", count);
  if (!together.empty()) together = ", side by side at -p " + together;
  lines.push_back(formatted("Comparison over %zu rounds", comparison.rounds) + howMeasured(comparison) + together +
                  ", each round's medians paired:");
  for (const CandidateVerdict& verdict : comparison.verdicts) lines.push_back(verdict.line);
  std::string stop = stopLine(comparison);
  if (!stop.empty()) lines.push_back(stop);
  return lines;
}

std::string slowerGateLine(const SessionComparison& comparison, double percent) {
  for (const CandidateVerdict& verdict : comparison.verdicts) {
    const RoundsJudgement& judged = verdict.judgement;
    // The whole interval beyond the bound: slower by more than percent at
    // the interval's level, not by a ratio that one busy round can carry.
    if (!verdict.measured || judged.verdict != RoundsVerdict::slower || judged.low <= 1 + percent / 100) continue;
    return "Failed: --fail-if-slower " + formatted("%g", percent) + ": " + verdict.candidate + " is " +
           times(judged.ratio, 1 + percent / 100) + " slower than " + verdict.base + " " +
           interval(judged.low, judged.high, 1 + percent / 100) +
           formatted(", all of the interval beyond %g", 1 + percent / 100);
  }
  return {};
}
