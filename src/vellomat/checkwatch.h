// The watch that ends a batch whose check stays broken (--abort-on-check):
// each worker hands it every run as the run ends; a thread of its own
// judges the checks a few times a second over the runs of the last second
// (the last kLeastWindowRuns when fewer ended in it) and, once one has
// stayed broken for the asked time, says so to the workers, which then
// start no more runs. The runs under way end as they would.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "model/abort.h"
#include "model/runs.h"
#include "platform/platform.h"
#include "stats/figures.h"

constexpr uint64_t kWindowMicros = 1000000;
constexpr size_t kLeastWindowRuns = 20;
// The runs kept for the window: more than a second holds at any rate a
// machine's launches reach.
constexpr size_t kWatchedRuns = 1 << 16;

// One ended run, as the window needs it.
struct WatchedRun {
  uint64_t endedMicros;  // on readMicroseconds's clock
  uint64_t startMicros;  // from the batch's start
  uint64_t micros;
  int64_t dueMicros;  // -1 without a rate
  bool failed;
};

struct CheckWatch {
  const std::vector<Check>* checks;
  double rate;           // asked; 0 without
  uint64_t abortMicros;  // how long a check must stay broken
  uint64_t beganMicros;  // the batch's start, for the abort's time
  std::atomic<bool> locked{false};
  std::vector<WatchedRun> ring;  // the last kWatchedRuns, oldest overwritten first
  uint64_t pushed = 0;
  std::atomic<bool> finished{false};  // the workers have ended: the thread stops
  std::atomic<bool> aborted{false};
  std::vector<uint64_t> brokenSince = {};  // each check's, on the clock; 0 while it holds
  CheckAbort abort = {};
  ThreadGroup* thread = nullptr;
};

// Starts the watch's thread; a watch the system refuses a thread ends no batch.
void openWatch(CheckWatch* watch, const std::vector<Check>* checks, double rate, double abortSeconds);
void watchRun(CheckWatch* watch, const RunRecord& record);
bool watchAborted(const CheckWatch* watch);
// Ends the thread; the abort, if any, stays in watch->abort.
void closeWatch(CheckWatch* watch);

// The runs a window judges: those that ended within kWindowMicros before
// now, or the last kLeastWindowRuns when fewer did. runs in the order they ended.
std::vector<WatchedRun> windowOf(const std::vector<WatchedRun>& runs, uint64_t nowMicros);

// The figures a check reads, over the window's runs.
BatchFigures windowFigures(const std::vector<WatchedRun>& window, double rate);

// True when the check can judge a window: neither a count of runs, which
// grows with the batch, nor a metric, which the window does not keep.
bool watchable(const Check& check);

// Judges the window at nowMicros: each watchable check known to fail is
// broken since the first judgement that found it so; true, with the abort
// filled in, once one has stayed broken for abortMicros.
bool judgeWindow(CheckWatch* watch, const std::vector<WatchedRun>& window, uint64_t nowMicros);
