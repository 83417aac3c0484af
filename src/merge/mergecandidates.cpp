// Shards that measured candidates (--parameter-list): each candidate's runs
// over every shard, and the verdict on each against the first over every
// shard's rounds; see merge.h.

#include <algorithm>

#include "merge/merge.h"
#include "report/printing.h"
#include "stats/rounds.h"
#include "stats/statistics.h"

namespace {

using json = nlohmann::ordered_json;

std::string dumped(const json& value) { return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// The same values by the same names, whatever their order.
bool sameParameters(const json& a, const json& b) {
  if (!a.is_object() || !b.is_object() || a.size() != b.size()) return false;
  for (const auto& [name, value] : a.items()) {
    auto other = b.find(name);
    if (other == b.end() || *other != value) return false;
  }
  return true;
}

bool isTextArray(const json& value) {
  if (!value.is_array() || value.empty()) return false;
  for (const json& item : value) {
    if (!item.is_string()) return false;
  }
  return true;
}

// The first text that the list holds twice; empty when none does.
std::string repeatedText(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  auto twice = std::adjacent_find(texts.begin(), texts.end());
  return twice == texts.end() ? std::string() : dumped(*twice);
}

// What Vellomat itself refuses of the settings' lists: a name or a value
// given twice, a product beyond the candidates it judges. Empty when none.
std::string listsProblem(const json& lists) {
  std::vector<std::string> names;
  size_t product = 1;
  for (size_t i = 0; i < lists.size(); ++i) {
    names.push_back(lists[i]["name"].get<std::string>());
    std::vector<std::string> values;
    for (const json& value : lists[i]["values"]) values.push_back(value.get<std::string>());
    std::string twice = repeatedText(values);
    if (!twice.empty()) return "settings.parameters[" + std::to_string(i) + "].values: " + twice + " twice";
    if (product <= kMostCandidates) product *= values.size();
  }
  std::string twice = repeatedText(names);
  if (!twice.empty()) return "settings.parameters: the name " + twice + " twice";
  if (product > kMostCandidates) {
    return "settings.parameters: the lists make more than " + std::to_string(kMostCandidates) +
           " candidates, the most Vellomat judges";
  }
  return {};
}

// The settings' lists as Vellomat forms its candidates: their product, the
// last list varying fastest, each named "{cc=gcc opt=2}". Empty when they
// make some; else why they do not.
std::string candidatesOfSettings(const json& settings, std::vector<MergedCandidate>* candidates) {
  const std::string none =
      "batches name candidates' parameters, but settings.parameters holds no lists of names "
      "and values";
  auto lists = settings.find("parameters");
  if (lists == settings.end() || !lists->is_array() || lists->empty()) return none;
  for (const json& list : *lists) {
    if (!list.is_object() || !list.contains("name") || !list["name"].is_string() || !list.contains("values") ||
        !isTextArray(list["values"])) {
      return none;
    }
  }
  std::string problem = listsProblem(*lists);
  if (!problem.empty()) return problem;
  candidates->assign(1, MergedCandidate{"", json::object(), {}, 0, {}, 0, 0, {}, {}, 0});
  for (const json& list : *lists) {
    std::string name = list["name"].get<std::string>();
    std::vector<MergedCandidate> grown;
    for (const MergedCandidate& before : *candidates) {
      for (const json& value : list["values"]) {
        MergedCandidate next = before;
        next.parameters[name] = value;
        next.name += (next.name.empty() ? "" : " ") + name + "=" + value.get<std::string>();
        grown.push_back(next);
      }
    }
    *candidates = grown;
  }
  for (MergedCandidate& candidate : *candidates) candidate.name = "{" + candidate.name + "}";
  return {};
}

// The batches' candidates put in the lists' order; a candidate no batch
// named (a hook stopped it before its first) stays, without runs.
void orderCandidates(Merged* merged, MergeOutputs* outputs) {
  MergedCandidates* found = &merged->candidates;
  std::vector<MergedCandidate> ordered;
  std::string problem = candidatesOfSettings(merged->first.settings, &ordered);
  if (!problem.empty()) failMerge(outputs, named(merged->shards[0].path) + ": " + problem, 1);
  std::vector<size_t> place(found->list.size(), ordered.size());
  for (size_t i = 0; i < found->list.size(); ++i) {
    for (size_t j = 0; j < ordered.size(); ++j) {
      if (sameParameters(found->list[i].parameters, ordered[j].parameters)) place[i] = j;
    }
    if (place[i] == ordered.size()) {
      const MergedCandidate& stray = found->list[i];
      failMerge(outputs,
                named(merged->shards[stray.shard].path) + ": batch " + std::to_string(stray.batch) + ", parameters " +
                    dumped(stray.parameters) + ": no candidate of settings.parameters",
                1);
    }
    std::string name = ordered[place[i]].name;
    ordered[place[i]] = std::move(found->list[i]);
    ordered[place[i]].name = name;
  }
  for (CandidateBatch& batch : found->batches) batch.candidate = place[batch.candidate];
  found->list = std::move(ordered);
}

// A batch's round as Vellomat numbers them: below the rounds the settings
// say, and below the batches its shard holds, of which each round has one
// at least. The rounds are judged side by side, so a round past them would
// make room for rounds that never ran.
void refuseStrayRounds(const Merged& merged, MergeOutputs* outputs) {
  const MergedCandidates& candidates = merged.candidates;
  auto repeat = merged.first.settings.find("repeat");
  bool said = repeat != merged.first.settings.end() && repeat->is_number_integer();
  int64_t rounds = said ? repeat->get<int64_t>() : 0;
  std::vector<uint64_t> held(merged.shards.size(), 0);
  for (const CandidateBatch& batch : candidates.batches) ++held[batch.shard];
  for (const CandidateBatch& batch : candidates.batches) {
    std::string place = named(merged.shards[batch.shard].path) + ": batch " + std::to_string(batch.batch) +
                        ", repeat " + std::to_string(batch.repeat);
    if (said && batch.repeat >= rounds) {
      failMerge(outputs, place + ": beyond the " + std::to_string(rounds) + " rounds of settings.repeat", 1);
    }
    if (static_cast<uint64_t>(batch.repeat) >= held[batch.shard]) {
      failMerge(outputs, place + ": beyond the " + std::to_string(held[batch.shard]) + " batches of its shard", 1);
    }
  }
}

// A figure the exports do not hold cannot be judged: the CPU time where
// the shards' system gave none, a metric their runs never reported. Where
// no run succeeded at all, the verdicts say so themselves.
void refuseUnheldFigure(const MergedCandidates& candidates, MergeOutputs* outputs) {
  const JudgedFigure& judged = candidates.judged;
  if (!candidates.judgeGiven || judged.source == JudgedSource::wall) return;
  bool succeeded = false;
  for (const CandidateBatch& batch : candidates.batches) {
    if (batch.judged > 0) return;
    succeeded = succeeded || batch.succeeded > 0;
  }
  if (!succeeded) return;
  if (judged.source == JudgedSource::cpu) {
    failMerge(outputs, "--judge cpu: no successful run of the shards has a CPU time (their system gave none)", 1);
  }
  failMerge(outputs,
            "--judge " + judged.name + ": no batch of the shards reports the metric " + judged.metric +
                " over its successful runs",
            1);
}

// Each shard's round r ran a batch of every candidate on one machine at
// nearly the same time: each (shard, round) is a round of its own, shard
// after shard, and each verdict is judged over all of them.
SessionComparison compareOverShards(const MergedCandidates& candidates, size_t shards) {
  size_t perShard = 0;
  std::vector<int32_t> counts;
  for (const CandidateBatch& batch : candidates.batches) {
    perShard = std::max(perShard, static_cast<size_t>(batch.repeat) + 1);
    if (std::find(counts.begin(), counts.end(), batch.parallel) == counts.end()) counts.push_back(batch.parallel);
  }
  SessionComparison comparison{"random", shards * perShard, {}};
  comparison.judged = candidates.judged.name;
  comparison.paired = pairedWords(candidates.judged);
  bool withSecond = candidates.judgeGiven && hasSecondFigure(candidates.judged);
  for (int32_t count : counts) {
    std::vector<RoundsSide> sides;
    for (const MergedCandidate& candidate : candidates.list) {
      sides.push_back(RoundsSide{candidate.name,
                                 std::vector<double>(comparison.rounds, 0),
                                 {},
                                 true,
                                 std::vector<double>(withSecond ? comparison.rounds : 0, 0)});
    }
    for (const CandidateBatch& batch : candidates.batches) {
      if (batch.parallel != count) continue;
      RoundsSide& side = sides[batch.candidate];
      size_t round = batch.shard * perShard + static_cast<size_t>(batch.repeat);
      side.medians[round] = batch.judged;
      if (withSecond) side.second[round] = batch.second;
      // Vellomat counts each side's runs and successes: so does a merge
      // asked to judge as it does.
      if (candidates.judgeGiven) {
        side.runs += batch.runs;
        side.succeeded += batch.succeeded;
      }
      for (const std::string& flag : batch.noise) {
        if (std::find(side.noise.begin(), side.noise.end(), flag) == side.noise.end()) side.noise.push_back(flag);
      }
    }
    judgeSides(sides, candidates.judged, count, counts.size() > 1, RoundsLook::once, &comparison.verdicts);
  }
  return comparison;
}

}  // namespace

void startCandidateBatch(Merged* merged, size_t shard, const ExportBatch& batch) {
  MergedCandidates* candidates = &merged->candidates;
  candidates->current = candidates->list.size();
  if (batch.parameters.is_null()) {
    if (candidates->batchesWithout++ == 0) {
      candidates->shardWithout = shard;
      candidates->batchWithout = batch.index;
    }
    return;
  }
  for (size_t i = 0; i < candidates->list.size(); ++i) {
    if (sameParameters(candidates->list[i].parameters, batch.parameters)) candidates->current = i;
  }
  if (candidates->current == candidates->list.size()) {
    candidates->list.push_back(MergedCandidate{"", batch.parameters, {}, 0, {}, shard, batch.index, {}, {}, 0});
  }
}

void gatherCandidateRun(Merged* merged, const RunRecord& run) {
  MergedCandidates* candidates = &merged->candidates;
  if (candidates->current >= candidates->list.size()) return;
  BatchRuns* runs = &candidates->list[candidates->current].runs;
  runs->micros.push_back(run.micros);
  countRun(runs, run.result, run.micros);
  // A batch read back holds no figure of its CPU times: its runs give them.
  if (candidates->judgeGiven && !runFailed(run.result)) {
    candidates->batchCpu.push_back(run.result.userMicroseconds + run.result.systemMicroseconds);
  }
}

void endCandidateBatch(Merged* merged, size_t shard, const ExportBatch& batch) {
  MergedCandidates* candidates = &merged->candidates;
  if (candidates->current >= candidates->list.size()) return;
  candidates->list[candidates->current].wallMicros += batch.wallMicros;
  ++candidates->list[candidates->current].batches;
  std::vector<std::string> noise;
  auto fired = batch.noise.is_object() ? batch.noise.find("fired") : batch.noise.end();
  if (fired != batch.noise.end() && fired->is_array()) {
    for (const json& flag : *fired) {
      if (flag.is_string()) noise.push_back(flag.get<std::string>());
    }
  }
  // A round is judged on its successful runs, so that runs that failed at
  // once never pass for fast ones; a batch with none does not count.
  BatchFigures figures = batch.summary;
  std::sort(candidates->batchCpu.begin(), candidates->batchCpu.end());
  figures.succeededCpu = summarizeRunTimes(candidates->batchCpu);
  candidates->batchCpu.clear();
  double judged = 0;
  double second = 0;
  judgedValueOf(candidates->judged, figures, &judged);
  if (candidates->judgeGiven && hasSecondFigure(candidates->judged)) {
    judgedValueOf(secondFigureOf(candidates->judged), figures, &second);
  }
  uint64_t succeeded = figures.runs - std::min(figures.failed, figures.runs);
  candidates->batches.push_back(CandidateBatch{shard, candidates->current, batch.index, batch.parallel, batch.repeat,
                                               judged, second, noise, figures.runs, succeeded});
}

void summarizeCandidates(Merged* merged, std::vector<std::vector<uint64_t>>* pieces, MergeOutputs* outputs) {
  MergedCandidates* candidates = &merged->candidates;
  if (candidates->list.empty() && candidates->judgeGiven) {
    failMerge(outputs,
              "--judge names the figure candidates are judged on, and the shards measured none "
              "(vellomat-compare takes --judge for separate exports)",
              1);
  }
  if (candidates->list.empty()) return;
  if (candidates->batchesWithout > 0) {
    failMerge(outputs,
              named(merged->shards[candidates->shardWithout].path) + ": batch " +
                  std::to_string(candidates->batchWithout) +
                  " has no parameters, while other batches name their candidates by theirs",
              1);
  }
  orderCandidates(merged, outputs);
  refuseStrayRounds(*merged, outputs);
  refuseUnheldFigure(*candidates, outputs);
  auto shards = static_cast<uint64_t>(merged->shards.size());
  for (size_t c = 0; c < candidates->list.size(); ++c) {
    MergedCandidate& candidate = candidates->list[c];
    BatchRuns* runs = &candidate.runs;
    std::sort(runs->micros.begin(), runs->micros.end());
    std::sort(runs->failedMicros.begin(), runs->failedMicros.end());
    for (const Failure& failure : runs->failures) runs->failed += failure.count;
    summarizeMetricValues(&candidate.metrics, runs);
    // The shards ran side by side: a second of the candidate's is a second
    // of each shard's, so its throughput is that of all shards together.
    candidate.summary = figuresOf(*runs, candidate.wallMicros / shards, nullptr, nullptr, std::vector<Check>{});
    candidate.summary.failures = sortedFailures(*runs);
    // Names come from other machines: escaped before the table aligns them.
    candidates->summaries.push_back(CandidateSummary{printable(candidate.name), c, 0, candidate.batches, true,
                                                     candidate.summary, medianDeviationOf(runs->micros)});
    if (merged->shaped) candidate.shape = shapeOfTimes(runs->micros);
    pieces->push_back(std::move(runs->micros));
    std::vector<uint64_t>().swap(runs->micros);
    std::vector<uint64_t>().swap(runs->failedMicros);
  }
  candidates->comparison = compareOverShards(*candidates, merged->shards.size());
}

std::vector<std::string> candidateReport(const Merged& merged) {
  const MergedCandidates& candidates = merged.candidates;
  if (candidates.list.empty()) return {};
  auto rounds = static_cast<int32_t>(candidates.comparison.rounds);
  std::vector<std::string> lines = candidateTable(candidates.summaries, rounds, false, true);
  lines.push_back(
      "Note: each candidate's figures are over its runs of every shard, its runs per second those of all shards "
      "together; --check and the merged export's \"merged\" take every candidate's runs together");
  return lines;
}

json jsonOfCandidates(const Merged& merged) {
  json candidates = json::array();
  for (const MergedCandidate& candidate : merged.candidates.list) {
    json entry = {{"name", candidate.name}, {"parameters", candidate.parameters}};
    json figures = jsonOfSummary(candidate.summary);
    for (const auto& [key, value] : figures.items()) entry[key] = value;
    candidates.push_back(entry);
  }
  return candidates;
}

std::string markdownOfCandidates(const Merged& merged) {
  const MergedCandidates& candidates = merged.candidates;
  if (candidates.list.empty()) return {};
  return "The figures above take every candidate's runs together; each candidate's over its runs of every shard:\n\n" +
         markdownOfCandidateSummaries(candidates.summaries, static_cast<int32_t>(candidates.comparison.rounds), false,
                                      true) +
         markdownOfComparison(candidates.comparison) + "\n";
}

std::vector<PageCandidate> candidatePages(const Merged& merged) {
  std::vector<PageCandidate> pages;
  for (const MergedCandidate& candidate : merged.candidates.list) {
    pages.push_back(PageCandidate{candidate.name, {}, jsonOfSummary(candidate.summary), candidate.shape});
  }
  return pages;
}
