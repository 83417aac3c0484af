// Pacing the runs of a batch; see pacing.h.

#include "vellomat/pacing.h"

#include <algorithm>
#include <cmath>

// Fills in a Schedule and answers, for whichever worker asks, whether there is another run and
// when it is due. A schedule is set up by startSchedule, may be switched to a plan by followPlan,
// and may be held and reopened with a new time zero before workers draw from it. With a rate,
// workers share one counter of run indexes; without one, each is judged by the elapsed time or by
// its own count of runs.
void startSchedule(Schedule* schedule, double rate, uint64_t durationMicros, int32_t workers, int32_t runsPerWorker,
                   uint64_t startMicros) {
  schedule->rate = rate;
  schedule->startMicros = startMicros;
  schedule->durationMicros = durationMicros;
  schedule->runsPerWorker = std::max(runsPerWorker, 0);
  // With a duration the due runs end with the time, not with a count.
  schedule->dueRuns = durationMicros > 0 ? INT64_MAX : int64_t{std::max(workers, 0)} * schedule->runsPerWorker;
  schedule->nextRun.store(0);
  schedule->ready.store(true);
}

// Call it after startSchedule, which would overwrite the duration and the count set here. The rate
// must stay above 0, because takeNextRun looks at the plan only in its paced branch.
void followPlan(Schedule* schedule, const RatePlan* plan) {
  schedule->plan = plan;
  schedule->durationMicros = plan->micros;
  schedule->dueRuns = INT64_MAX;
}

// Comes after startSchedule, which leaves the schedule ready.
void holdSchedule(Schedule* schedule) { schedule->ready.store(false); }

void openSchedule(Schedule* schedule, uint64_t startMicros) {
  schedule->startMicros = startMicros;
  // The release store publishes startMicros, so a worker that sees ready through an acquire load
  // also sees the new time zero.
  schedule->ready.store(true, std::memory_order_release);
}

uint64_t runsDueWithin(double rate, uint64_t durationMicros) {
  // Only a first estimate, since due times are rounded to whole microseconds; the loops settle it
  // against dueOffsetMicros. At rate 3 over 666667 microseconds the estimate is 3, but run 2 is
  // due at 666667, not before the end, so the count drops to 2.
  auto count = static_cast<uint64_t>(std::ceil(static_cast<double>(durationMicros) * rate / 1e6));
  while (count > 0 && dueOffsetMicros(rate, count - 1) >= durationMicros) --count;
  while (dueOffsetMicros(rate, count) < durationMicros) ++count;
  return count;
}

bool scheduleFits(double rate, double lastIndex) {
  // Doubles count whole microseconds exactly up to 2^53 (285 years).
  return lastIndex * 1e6 / rate <= 9007199254740992.0;
}

uint64_t secondsToMicros(double seconds) { return static_cast<uint64_t>(std::llround(seconds * 1e6)); }

uint64_t dueOffsetMicros(double rate, uint64_t index) {
  return static_cast<uint64_t>(std::llround(static_cast<double>(index) * 1e6 / rate));
}

bool needsTime(const Schedule& schedule) { return schedule.rate == 0 && schedule.durationMicros > 0; }

NextRun takeNextRun(Schedule* schedule, uint64_t runsDone, uint64_t nowMicros) {
  if (schedule->rate > 0) {
    // Relaxed order is enough: workers need distinct indexes, and the counter publishes no other
    // data. It keeps rising after the last due run, so later callers are turned away too.
    uint64_t index = schedule->nextRun.fetch_add(1, std::memory_order_relaxed);
    if (index >= static_cast<uint64_t>(schedule->dueRuns)) return NextRun{false, -1};
    uint64_t due =
        schedule->plan != nullptr ? planDueMicros(*schedule->plan, index) : dueOffsetMicros(schedule->rate, index);
    // The end is exclusive: a run due exactly when the duration is up is not started.
    if (schedule->durationMicros > 0 && due >= schedule->durationMicros) return NextRun{false, -1};
    return NextRun{true, static_cast<int64_t>(due)};
  }
  if (schedule->durationMicros > 0) {
    // nowMicros must not be before startMicros: the unsigned difference would wrap to a huge value
    // and end the worker.
    return NextRun{nowMicros - schedule->startMicros < schedule->durationMicros, -1};
  }
  return NextRun{runsDone < static_cast<uint64_t>(schedule->runsPerWorker), -1};
}
