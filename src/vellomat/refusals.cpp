// The refusals of contradictory options; see refusals.h.

#include "vellomat/refusals.h"

#include <algorithm>
#include <cmath>

#include "report/report.h"
#include "vellomat/candidates.h"
#include "vellomat/lines.h"
#include "vellomat/pacing.h"
#include "vellomat/shard.h"

namespace {

// An instant further past than this is a mistake, not a late start.
constexpr int64_t kStartAtPastMicros = 60 * 1000000;

}  // namespace

// Checks the parsed options pair by pair and hands each contradiction to refuse with the reason
// and status 1. Counts of 0 stand for options that were not given, so they are turned into flags
// first. Most checks look only at the options; the one for --start-at also reads the clock, and
// the last ones need the number of candidates.
void refuseContradictions(const Measures& measures, int32_t parallelCount, int32_t runCount) {
  bool parallelGiven = parallelCount != 0;
  bool runsGiven = runCount != 0;
  if (!measures.sweep.empty() && parallelGiven) {
    refuse(VT("Both -p and --sweep give the parallel count: use one of them"), 1);
  }
  if (measures.findRate && (runsGiven || !measures.sweep.empty() || measures.repeatGiven)) {
    refuse(VT("--find-rate measures its own levels, one batch each: -q, --sweep and --repeat do not go with it"), 1);
  }
  // Rounds at one rate judge times; levels at many rates judge capacities.
  if (measures.findRate && (measures.failIfSlower >= 0 || measures.maxTimeSeconds > 0 || measures.seedGiven)) {
    // A threshold of 0 counts as given here, hence the comparison with >= 0; a negative one means
    // that none was set.
    refuse(VT("--find-rate compares candidates by their capacities, not in rounds: --fail-if-slower, --max-time and "
              "--seed do not go with it"),
           1);
  }
  if (measures.durationSeconds > 0 && runsGiven) {
    refuse(VT("Both -q and --duration say how many runs: use one of them"), 1);
  }
  if (measures.rate > 0) {
    // The largest parallel count gives the most runs and so the latest due time. Without -p or a
    // sweep it is 1.
    int32_t most = std::max(parallelCount, 1);
    for (int32_t count : measures.sweep) most = std::max(most, count);
    // The index of the last run, or with a duration a bound just past it. With -p 4 and -q 100 it
    // is 4 * 100 - 1 = 399; 10 s at rate 50 gives 500, though the last run due has index 499. The
    // product is taken in doubles, so large counts cannot overflow an int32_t.
    double last = measures.durationSeconds > 0 ? std::ceil(measures.durationSeconds * measures.rate)
                                               : static_cast<double>(most) * std::max(runCount, 1) - 1;
    if (!scheduleFits(measures.rate, last)) {
      refuse(fromAscii(formatted("--rate %g: the runs would fall due more than 285 years from the start, beyond what "
                                 "the schedule counts in microseconds",
                                 measures.rate)),
             1);
    }
  }
  if (measures.startAt.set) {
    // Signed on purpose: an instant still to come gives a negative lateness and passes, where an
    // unsigned difference would wrap and look very late. An instant 90 s past is refused, one
    // exactly 60 s past is not.
    int64_t late = static_cast<int64_t>(readUtcMicroseconds()) - measures.startAt.micros;
    if (late > kStartAtPastMicros) {
      refuse(fromAscii(formatted("--start-at %s passed %.0f s ago: more than a minute past, it cannot be the instant "
                                 "the shards start together",
                                 utcStamp(measures.startAt.micros).c_str(), static_cast<double>(late) / 1e6)),
             1);
    }
  }
  // Without a rate, takeNextRun gives -1 as the due time, so there is nothing to measure lateness
  // against.
  if (measures.lateAfterSeconds > 0 && measures.rate <= 0) {
    refuse(VT("--late-after says when a start is late, which only runs due at a --rate can be"), 1);
  }
  // At a held rate more workers cannot start more runs: a sweep's speedup
  // and efficiency would measure the rate, not the workers.
  if (!measures.sweep.empty() && measures.rate > 0) {
    refuse(VT("Both --sweep and --rate set the pace: a held rate caps the runs per second, so the sweep would measure "
              "the rate, not the workers; use one of them"),
           1);
  }
  // A run's due time would wait on its hook: the rate would measure the hook.
  if (!measures.hooks.prepare.empty() && measures.rate > 0) {
    refuse(VT("Both --prepare and --rate decide when a run starts: a held rate starts runs at their due times, "
              "whatever a hook before them takes; use one of them"),
           1);
  }
  // Counted once for the checks below, which need at least two candidates because they compare one
  // with another or set their rounds.
  size_t candidates = candidatesOf(measures.parameters).size();
  if (measures.failIfSlower >= 0 && candidates < 2) {
    refuse(VT("--fail-if-slower judges candidates against the first: give --parameter-list with two values or more "
              "(vellomat-compare judges separate exports)"),
           1);
  }
  if ((measures.maxTimeSeconds > 0 || measures.seedGiven) && candidates < 2) {
    refuse(VT("--max-time and --seed set the candidates' rounds: give --parameter-list with two values or more"), 1);
  }
  if (measures.maxTimeSeconds > 0 && measures.repeatGiven) {
    refuse(VT("Both --repeat and --max-time say how many rounds the candidates take: use one of them"), 1);
  }
  // Either a start instant or a label is enough to mark the batch as a shard. Rounds that grow
  // with the time left could differ from shard to shard, and the results would no longer match up
  // round by round.
  if (measures.maxTimeSeconds > 0 && (measures.startAt.set || !measures.label.empty())) {
    refuse(VT("--max-time lets the rounds grow, but a shard (--start-at, --label) keeps the rounds every shard has, "
              "so that they merge: give --repeat N instead"),
           1);
  }
  if (measures.judgeGiven && candidates < 2) {
    refuse(VT("--judge names the figure candidates are judged on: give --parameter-list with two values or more "
              "(vellomat-compare takes --judge for separate exports)"),
           1);
  }
  // Compares each count with those before it, so a pair is looked at once and an entry never meets
  // itself. For 1,2,4,2 the match comes at i = 3, j = 1, and the line names 2. An empty sweep
  // skips the loops.
  for (size_t i = 0; i < measures.sweep.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (measures.sweep[i] != measures.sweep[j]) continue;
      refuse(fromAscii(formatted("--sweep names the parallel count %d twice", measures.sweep[i])), 1);
    }
  }
}
