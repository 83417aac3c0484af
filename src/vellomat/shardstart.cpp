// The shard's start and the warm-up; see shardstart.h.

#include "vellomat/shardstart.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "report/report.h"
#include "vellomat/lines.h"
#include "vellomat/progress.h"
#include "vellomat/runs.h"
#include "vellomat/workers.h"

namespace {

// Sleeps until 2 to 3 ms before the instant, then spins on the clock: a
// sleep wakes up to a timer's tick late, a spin only a clock reading late.
// Sleeps at most a second at a time, so that a clock that NTP steps in
// between is followed. Returns how late it ended, 0 or more.
int64_t waitUntil(int64_t instant) {
  constexpr int64_t kSpinMicros = 2000;
  for (int64_t left = instant - static_cast<int64_t>(readUtcMicroseconds()); left >= kSpinMicros + 1000;
       left = instant - static_cast<int64_t>(readUtcMicroseconds())) {
    if (stopRequested() != 0) return 0;  // nothing will start
    sleepMilliseconds(static_cast<uint32_t>(std::min<int64_t>((left - kSpinMicros) / 1000, 1000)));
  }
  int64_t now = static_cast<int64_t>(readUtcMicroseconds());
  while (now < instant) now = static_cast<int64_t>(readUtcMicroseconds());
  return now - instant;
}

}  // namespace

ShardStart startWhenAsked(const StartAt& at) {
  int64_t late = static_cast<int64_t>(readUtcMicroseconds()) - at.micros;
  if (late > 0) {
    char line[128];
    int length = std::snprintf(line, sizeof line, "Start at %s has passed: starting %.3f s late",
                               utcStamp(at.micros).c_str(), static_cast<double>(late) / 1e6);
    printLine(widen(line, length));
  }
  return ShardStart{at.micros, waitUntil(at.micros)};
}

Text skewLine(const ShardStart& start) {
  char line[128];
  int length = std::snprintf(line, sizeof line, "Start skew: %.3f ms after %s",
                             static_cast<double>(start.skewMicros) / 1000.0, utcStamp(start.askedMicros).c_str());
  return widen(line, length);
}

std::string shardLabel(const Measures& measures, const std::string& host) {
  if (!measures.label.empty()) return textToUtf8(measures.label.data(), measures.label.size());
  std::map<std::string, std::string> variables;
  for (size_t i = 0; i < kEngineVariableCount; ++i) {
    std::string value;
    if (readEnvironment(kEngineVariables[i], &value)) variables[kEngineVariables[i]] = value;
  }
  return defaultLabel(variables, host, processId());
}

void runWarmup(const Char* cmdLine, const Command* command, const Measures& measures, const HookCommands* hooks,
               HookFailure* hookFailure) {
  RunLog log{false, {0}, {nullptr}};
  Progress progress{"warm-up", &log, {0}, {0}, {false}, 0, nullptr};
  progress.shared = measures.output == ChildOutput::inherit;
  bool showProgress = wantsProgress();
  if (showProgress) {
    openProgress(&progress);
    startProgress(&progress);
  }
  createAndWaitThreads(1, measures.warmup, cmdLine, command, &log, 0, showProgress ? &progress : nullptr, nullptr,
                       secondsToMicros(measures.timeoutSeconds), hooks, hookFailure, &measures);
  if (showProgress) closeProgress(&progress);
  BatchRuns unused = collectRuns(&log);
  releaseRuns(&unused);
}
