// The watch that ends a batch whose check stays broken; see checkwatch.h.

#include "vellomat/checkwatch.h"

#include <algorithm>

#include "stats/ratestats.h"
#include "stats/statistics.h"

namespace {

// How often the thread judges the window.
constexpr uint32_t kJudgeMillis = 100;

// A spin lock over ring and pushed, which the workers write and the judging thread reads. The
// acquire here pairs with the release in unlock, so whoever gets the lock sees the last holder's
// writes. It is not recursive, and a waiter burns processor time, so keep the work under it short.
void lock(CheckWatch* watch) {
  while (watch->locked.exchange(true, std::memory_order_acquire)) {
  }
}

void unlock(CheckWatch* watch) { watch->locked.store(false, std::memory_order_release); }

// The kept runs in the order they ended.
std::vector<WatchedRun> keptRuns(CheckWatch* watch) {
  lock(watch);
  std::vector<WatchedRun> runs;
  size_t count = static_cast<size_t>(std::min<uint64_t>(watch->pushed, watch->ring.size()));
  runs.reserve(count);
  // pushed counts every run ever handed in, and the remainder gives its slot. After 70000 runs in
  // a ring of 65536, i goes from 4464 to 69999, so the copy starts at slot 4464, the oldest, and
  // wraps round to end at slot 4463.
  for (uint64_t i = watch->pushed - count; i < watch->pushed; ++i) runs.push_back(watch->ring[i % watch->ring.size()]);
  unlock(watch);
  return runs;
}

int watchProc(void* parameter) {
  auto* watch = static_cast<CheckWatch*>(parameter);
  while (!watch->finished.load()) {
    // The sleep comes before the judgement, so closeWatch may wait for it, and one last judgement
    // can still follow once finished is set.
    sleepMilliseconds(kJudgeMillis);
    uint64_t now = readMicroseconds();
    if (judgeWindow(watch, windowOf(keptRuns(watch), now), now)) {
      // judgeWindow has filled in watch->abort by now. Workers read only this flag; the details
      // are for after closeWatch has joined the thread.
      watch->aborted.store(true);
      break;
    }
  }
  return 0;
}

RunTimes timesOf(std::vector<uint64_t> micros) {
  std::sort(micros.begin(), micros.end());
  return summarizeRunTimes(micros);
}

}  // namespace

void openWatch(CheckWatch* watch, const std::vector<Check>* checks, double rate, double abortSeconds) {
  watch->checks = checks;
  watch->rate = rate;
  watch->abortMicros = static_cast<uint64_t>(abortSeconds * 1e6 + 0.5);
  watch->beganMicros = readMicroseconds();
  // Both vectors must have their size before the thread starts: keptRuns divides by the ring's
  // size, and judgeWindow indexes brokenSince by check. The checks are kept by pointer, so they
  // must outlive the thread.
  watch->ring.assign(kWatchedRuns, WatchedRun{});
  watch->brokenSince.assign(checks->size(), 0);
  watch->thread = createThreadGroup(watchProc, watch);
  if (watch->thread != nullptr && !startThread(watch->thread)) {
    joinThreads(watch->thread);
    // Cleared so that closeWatch does not join the same group again.
    watch->thread = nullptr;
  }
}

void watchRun(CheckWatch* watch, const RunRecord& record) {
  // Built before the lock is taken, which leaves only the store and the count under it.
  WatchedRun run{readMicroseconds(), record.startMicros, record.micros, record.dueMicros, runFailed(record.result)};
  lock(watch);
  watch->ring[watch->pushed % watch->ring.size()] = run;
  ++watch->pushed;
  unlock(watch);
}

bool watchAborted(const CheckWatch* watch) { return watch->aborted.load(std::memory_order_relaxed); }

void closeWatch(CheckWatch* watch) {
  watch->finished.store(true);
  if (watch->thread != nullptr) joinThreads(watch->thread);
  watch->thread = nullptr;
}

std::vector<WatchedRun> windowOf(const std::vector<WatchedRun>& runs, uint64_t nowMicros) {
  size_t first = runs.size();
  while (first > 0 && runs[first - 1].endedMicros + kWindowMicros >= nowMicros) --first;
  // With 100 runs of which 5 ended in the last second, first moves from 95 back to 80, giving 20
  // runs. With only 8 runs in all it becomes 0.
  if (runs.size() - first < kLeastWindowRuns) first = runs.size() - std::min(runs.size(), kLeastWindowRuns);
  return std::vector<WatchedRun>(runs.begin() + static_cast<std::ptrdiff_t>(first), runs.end());
}

BatchFigures windowFigures(const std::vector<WatchedRun>& window, double rate) {
  BatchFigures figures{};
  std::vector<uint64_t> all;
  std::vector<uint64_t> succeeded;
  std::vector<PacedRun> paced;
  for (const WatchedRun& run : window) {
    all.push_back(run.micros);
    if (run.failed) ++figures.failed;
    if (!run.failed) succeeded.push_back(run.micros);
    // Runs without a due time carry -1, which would turn into a huge number in the unsigned cast.
    if (run.dueMicros >= 0) {
      paced.push_back(PacedRun{static_cast<uint64_t>(run.dueMicros), run.startMicros, run.micros, run.failed});
    }
  }
  figures.runs = window.size();
  figures.runTime = timesOf(all);
  figures.succeeded = timesOf(succeeded);
  // Over the window's span, at least a second: its runs per second.
  uint64_t span = window.empty() ? 0 : window.back().endedMicros - window.front().endedMicros;
  // The floor of one second keeps a short burst from looking like a high rate: 50 runs within half
  // a second count as 50/s, while 20 runs over four seconds count as 5/s.
  figures.runsPerSecond = static_cast<double>(window.size()) * 1e6 / static_cast<double>(std::max(span, kWindowMicros));
  figures.paced = rate > 0;
  if (figures.paced) figures.rate = summarizeRate(rate, paced);
  return figures;
}

bool watchable(const Check& check) { return check.metric.empty() && check.stat != CheckStat::runs; }

bool judgeWindow(CheckWatch* watch, const std::vector<WatchedRun>& window, uint64_t nowMicros) {
  BatchFigures figures = windowFigures(window, watch->rate);
  for (size_t i = 0; i < watch->checks->size(); ++i) {
    const Check& check = (*watch->checks)[i];
    CheckResult result = evaluateCheck(check, figures);
    // A window without the figure says nothing against the check.
    if (!watchable(check) || !result.known || result.pass) {
      // One judgement that does not find the check broken restarts its time, so only an unbroken
      // row of failing judgements leads to an abort.
      watch->brokenSince[i] = 0;
      continue;
    }
    if (watch->brokenSince[i] == 0) watch->brokenSince[i] = nowMicros;
    uint64_t broken = nowMicros - watch->brokenSince[i];
    // With abortMicros at 2000000, a check first found broken at 5.0 s ends the batch at the first
    // judgement from 7.0 s on. With 0, the first failing judgement is enough.
    if (broken < watch->abortMicros) continue;
    // The first check in list order to reach the limit is the one reported. The min gives 0
    // instead of a wrapped difference if nowMicros lies before beganMicros.
    watch->abort = CheckAbort{true, check.expression, static_cast<double>(broken) / 1e6,
                              static_cast<double>(nowMicros - std::min(nowMicros, watch->beganMicros)) / 1e6};
    return true;
  }
  return false;
}
