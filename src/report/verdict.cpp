// The verdict on candidates; see verdict.h.

#include "report/verdict.h"

#include <algorithm>
#include <cstdlib>

namespace {

double printedAs(double value, int decimals) { return std::strtod(formatted("%.*f", decimals, value).c_str(), nullptr); }

// Two decimals, or as many more (up to four) as it takes for a figure that
// is not `apart` not to print as it: 1.004 is no "1.00", nor 1.104 a gate's "1.10".
int decimalsApart(double value, double apart, int decimals) {
  while (value != apart && decimals < 4 && printedAs(value, decimals) == printedAs(apart, decimals)) ++decimals;
  return decimals;
}

std::string times(double ratio, double apart = 1) {
  return formatted("%.*f", decimalsApart(ratio, apart, 2), ratio) + "\xC3\x97";
}

// The ends with the decimals that tell them apart from each other and from 1.
std::string interval(double low, double high) {
  int decimals = std::max(decimalsApart(low, 1, 2), decimalsApart(high, 1, 2));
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
                                    int32_t rounds) {
  SessionComparison comparison{"rotated", static_cast<size_t>(rounds), {}};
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
                                                   counts.size() > 1));
    }
  }
  return comparison;
}

CandidateVerdict judgeCandidate(const RoundsSide& base, const RoundsSide& candidate, int32_t parallel, bool sweep) {
  CandidateVerdict verdict{base.name, candidate.name, parallel, {}, {}, base.measured && candidate.measured, {}, {}};
  addFlags(&verdict.noise, base.noise);
  addFlags(&verdict.noise, candidate.noise);
  for (size_t r = 0; r < base.medians.size() && r < candidate.medians.size(); ++r) {
    double a = base.medians[r];
    double b = candidate.medians[r];
    verdict.ratios.push_back(a > 0 && b > 0 ? b / a : 0);
  }
  verdict.judgement = judgeRounds(base.medians, candidate.medians, !verdict.noise.empty());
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
  if (!verdict.noise.empty()) {
    line += "; noise flags:";
    for (const std::string& flag : verdict.noise) line += " " + flag;
  }
  return line;
}

std::vector<std::string> comparisonLines(const SessionComparison& comparison) {
  std::vector<std::string> lines;
  if (comparison.verdicts.empty()) return lines;
  lines.push_back(
      formatted("Comparison over %zu rounds, the candidates' order rotated each round, each round's "
                "medians paired:",
                comparison.rounds));
  for (const CandidateVerdict& verdict : comparison.verdicts) lines.push_back(verdict.line);
  return lines;
}

std::string slowerGateLine(const SessionComparison& comparison, double percent) {
  for (const CandidateVerdict& verdict : comparison.verdicts) {
    const RoundsJudgement& judged = verdict.judgement;
    if (!verdict.measured || judged.verdict != RoundsVerdict::slower || judged.ratio <= 1 + percent / 100) continue;
    return "Failed: --fail-if-slower " + formatted("%g", percent) + ": " + verdict.candidate + " is " +
           times(judged.ratio, 1 + percent / 100) + " slower than " + verdict.base;
  }
  return {};
}
