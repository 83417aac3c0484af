// The measuring options: long options that come anywhere before the command. Without
// any of them the tool runs one batch and prints exactly what it always has.
#pragma once

#include <cstdint>
#include <vector>

#include "model/rateplan.h"
#include "model/settings.h"
#include "platform/platform.h"
#include "stats/check.h"
#include "stats/judge.h"
#include "vellomat/candidates.h"
#include "vellomat/runmetrics.h"
#include "vellomat/shard.h"

struct Measures {
  bool stats;                  // --stats: run times, failures, throughput
  int32_t repeat;              // --repeat N: the batch N times
  int32_t warmup;              // --warmup N: untimed runs first
  std::vector<int32_t> sweep;  // --sweep LIST: one batch per parallel count
  ChildOutput output;          // --output=inherit|null|FILE
  Text outputPath;
  Text jsonPath;      // --export-json FILE
  Text csvPath;       // --export-csv FILE
  Text markdownPath;  // --export-markdown FILE
  bool failOnError;   // --fail-on-error: status 3 when a run failed
  StartAt startAt;    // --start-at TIME: the first batch starts then
  Text label;         // --label NAME: the shard's name in the export

  // Pacing; 0 when not asked for.
  double rate = 0;              // --rate R: runs per second, due at fixed times
  double durationSeconds = 0;   // --duration SECONDS: runs start until the time is up
  double timeoutSeconds = 0;    // --timeout SECONDS: a run that lasts longer is ended
  double lateAfterSeconds = 0;  // --late-after SECONDS: a start later than this is late; 0: the default
  // --rate RATE:TIME,...: rate is then the plan's mean and durationSeconds its time.
  RatePlan ratePlan = {};

  std::vector<Check> checks = {};  // --check EXPR, each time it is given: thresholds on every batch
  bool findRate = false;           // --find-rate: the highest rate at which every check holds
  double abortOnCheckSeconds = 0;  // --abort-on-check SECONDS: a check broken this long ends the batch

  std::vector<ParameterList> parameters = {};  // --parameter-list NAME V1,V2: their product, the candidates
  Hooks hooks = {};
  bool repeatGiven = false;                      // --repeat was given: with candidates it sets the rounds
  double failIfSlower = -1;                      // --fail-if-slower PERCENT; -1 when not asked for
  Text htmlPath = {};                            // --export-html FILE: one page of figures and charts
  std::vector<OutputMetric> outputMetrics = {};  // --metric NAME=REGEX, each time it is given
  bool peakLauncher = false;                     // --peak=launcher: each run's own peak, through vellomat-launch
  bool perBatch = false;                         // --per-batch: each candidate's batch printed as it ends
  double maxTimeSeconds = 0;                     // --max-time DURATION: the candidates' rounds' time; 0: the default
  bool seedGiven = false;                        // --seed N: the candidates' order is drawn from seed
  uint64_t seed = 0;
  bool judgeGiven = false;             // --judge FIGURE was given
  JudgedFigure judged = wallFigure();  // --judge FIGURE: what the verdicts judge
};

// Whether each batch prints its stamps, its total and, with --stats, its
// figures as it ends: always, but for candidates, whose own summary leads
// unless --per-batch asks for their batches too.
bool printsEachBatch(const Measures& measures);

// What the reports and the exports read of the options.
Settings settingsOfMeasures(const Measures& measures);

// A Measures that asks for nothing.
Measures noMeasures();

bool asksForMeasures(const Measures& measures);

// Reads the options from position 1 up to the first argument that does not
// begin with "--", or past a "--". Returns the position after them, or -1
// with a line that names what was wrong.
int readMeasures(int argCount, const Char* const* args, Measures* measures, Text* complaint);

// The arguments before the command, taken apart: the measuring options
// may come anywhere among -p and -q, and "--" ends them all.
struct ArgumentParts {
  std::vector<const Char*> options;  // the program's name, then the measuring options and their values
  std::vector<const Char*> counts;   // the program's name, then -p and -q with their values
  std::vector<const Char*> command;  // the command's words
  bool ended;                        // "--" came before the command
};

ArgumentParts splitArguments(int argCount, const Char* const* args);

// The options, one line each, as the usage text lists them.
extern const Char* const kMeasureUsage;
