// The session of a measured invocation: its candidates (one without
// --parameter-list), each made ready with its hooks, and their batches in
// rounds, each count and candidate in turn, with more rounds when the
// first leave a verdict open. Each batch is printed as it ends, and its
// lines kept for the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/capacity.h"
#include "platform/platform.h"
#include "report/report.h"
#include "stats/noise.h"
#include "stats/rounds.h"
#include "vellomat/candidates.h"
#include "vellomat/hooks.h"
#include "vellomat/options.h"
#include "vellomat/shardstart.h"

// One candidate of the session, made ready to launch.
struct CandidateRun {
  Candidate candidate;
  std::string name;  // "{cc=gcc}"; empty without parameters
  Text cmdLine;      // the command text, its values put in
  Command* command;
  HookCommands hooks;
  bool setUp;    // its --setup ran, or there is none: its --cleanup is due
  bool stopped;  // a hook failed: it is measured no more
};

// What one measured session gathered.
struct Session {
  std::vector<BatchResult> batches;
  ShardStart shard;
  size_t planned;                        // batches asked for
  int interruptedBy;                     // the stop's signal, or the one a vanished reader stands for; 0: complete
  std::vector<std::string> report = {};  // the report's lines as printed, for the page
  bool hookFailed = false;
  int32_t rounds = 1;                       // each count's repeats: the candidates' rounds
  bool lastCut = false;                     // the stop came while the last batch ran
  bool searched = false;                    // --find-rate: the batches are the searches' levels
  std::vector<RateSearch> capacities = {};  // one a candidate
  // Candidates whose rounds nothing fixed: they go on until the looks at
  // them settle every verdict or the time is spent.
  bool growing = false;
  uint64_t seed = 0;                     // the candidates' order's
  RoundsStop stop = RoundsStop::fixed;   // why the rounds ended
  uint64_t roundsMicros = 0;             // from the first round's start to the last one's end
  std::vector<int32_t> sideBySide = {};  // the parallel counts whose candidates ran side by side
};

// Each candidate's command and hooks, with their values put in: every
// word as typed, and so the text they make. All send their output where
// the first one's goes.
std::vector<CandidateRun> prepareCandidates(const std::vector<Text>& words, const Measures& measures);
void releaseCandidates(std::vector<CandidateRun>* runs);

// A candidate's own hook (--setup, --cleanup): false, with its line
// printed, when it failed; the candidate is then measured no more.
bool runCandidateHook(CandidateRun* run, Command* const HookCommands::*which, const char* option);

// A parameter that the command and its hooks never name makes candidates
// that differ in name alone: said, since the verdict would judge an A/A.
void noteUnusedParameters(const std::vector<Text>& words, const Measures& measures);

std::vector<std::string> candidateNames(const std::vector<CandidateRun>& candidates);
std::vector<bool> candidatesMeasured(const std::vector<CandidateRun>& candidates);

// Prints the lines and keeps them in the session's report.
void printReport(Session* session, const std::vector<std::string>& lines);

// candidate: its name, empty without parameters; batches: 0 while the
// rounds grow, with no count planned.
std::string batchTitle(const std::string& candidate, int32_t count, size_t index, size_t batches);

// Runs the batches the options ask for, one after the other, until they
// are done, a stop comes or standard output's reader has gone; each batch
// is printed as it ends.
Session measureBatches(int32_t parallelCount, int32_t runCount, std::vector<CandidateRun>* candidates,
                       const Measures& measures, const MachineLoad& load, uint64_t seed);

// The verdicts on the session's rounds, as their looks allow: judged at
// one look when their count was fixed, else at the look they settled at,
// or at the last, which spends what the looks before it left.
SessionComparison compareSession(const Session& session, const std::vector<std::string>& names,
                                 const std::vector<bool>& measured, const std::vector<int32_t>& counts,
                                 const Measures& measures);
