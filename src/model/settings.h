// The options of a batch that the reports and the exports read: the batch
// tool fills this from its own (vellomat/options.h), so that what shows a
// session needs nothing of how its options were read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

// A threshold on a batch's figures (--check EXPR) as read: the merge reads
// it back from the exports too. Its grammar and its judging are the
// statistics' (stats/check.h).
enum class CheckStat : uint8_t { runs, failed, runsPerSecond, late, min, median, mean, stddev, p90, p99, max };
enum class CheckOp : uint8_t { less, lessOrEqual, greater, greaterOrEqual, equal, notEqual };
// What the value counts: microseconds, a percentage of the runs, runs, runs a second.
enum class CheckUnit : uint8_t { micros, percent, count, perSecond, number };

struct Check {
  std::string expression;  // as given
  std::string figure;      // as named: "median", "ok.response.p99", "runs/s"
  CheckStat stat;
  bool succeeded;  // ok.: over the successful runs alone
  bool response;   // response.: due time to end
  CheckOp op;
  double limit;  // in unit
  CheckUnit unit;
  std::string metric = {};  // the metric's name; empty for the run times' figures
};

// --parameter-list NAME V1,V2,...: one name and its values, as given.
struct ParameterList {
  Text name;
  std::vector<Text> values;
};

// Command lines run through the system's shell around the measured runs,
// never timed; empty when not given.
struct Hooks {
  Text setup;          // --setup: once per candidate, before its first batch
  Text prepare;        // --prepare: before each run, in the run's worker
  Text conclude;       // --conclude: after each run, in the run's worker
  Text cleanup;        // --cleanup: once per candidate, after its last batch
  Text workerSetup;    // --worker-setup: once per worker of each batch, before its first run
  Text workerCleanup;  // --worker-cleanup: once per worker of each batch, after its last run
};

bool anyHook(const Hooks& hooks);

struct Settings {
  int32_t repeat;                         // --repeat N
  int32_t warmup;                         // --warmup N
  std::vector<int32_t> sweep;             // --sweep LIST; empty without
  ChildOutput output;                     // --output=inherit|null|FILE
  double rate;                            // --rate R; 0 when not asked for; a plan's mean rate
  std::string ratePlan;                   // --rate R:TIME,...; empty for a constant rate
  double durationSeconds;                 // --duration SECONDS; 0 when not asked for
  double timeoutSeconds;                  // --timeout SECONDS; 0 when not asked for
  bool peakLauncher;                      // --peak=launcher
  std::vector<Check> checks;              // --check EXPR, each time it is given
  std::vector<ParameterList> parameters;  // --parameter-list NAME V1,V2
  Hooks hooks;
  double failIfSlower;             // --fail-if-slower PERCENT; -1 when not asked for
  double abortOnCheckSeconds = 0;  // --abort-on-check SECONDS; 0 when not asked for
  bool findRate = false;           // --find-rate: the batches are the levels of a search
};
