// Hooks around the runs; see hooks.h.

#include "vellomat/hooks.h"

#include <cstdio>

#include "vellomat/runs.h"

namespace {

bool prepareOne(const Text& line, const Candidate& candidate, const Command* like, Command** command) {
  *command = nullptr;
  // A hook that was not given is a success with a null command, which runHook accepts; false is
  // left for a command the system refused.
  if (line.empty()) return true;
  *command = prepareShellCommand(like, substituteParameters(line, candidate));
  return *command != nullptr;
}

std::string endedText(const HookFailure& failure) {
  // Asked first, because without a launch the result holds only the zeros runHook gave it and
  // would read as an exit status.
  if (!failure.launched) return "the shell could not be started";
  const RunResult& result = failure.result;
  char text[64];
  if (result.end == ChildEnd::signalled) {
    std::snprintf(text, sizeof text, "ended by signal %u", unsigned{result.code});
  } else if (result.end == ChildEnd::unknown) {
    std::snprintf(text, sizeof text, "the wait failed (error %u)", unsigned{result.code});
  } else {
    std::snprintf(text, sizeof text, "exit status %u", unsigned{result.code});
  }
  return text;
}

}  // namespace

bool prepareHooks(const Hooks& hooks, const Candidate& candidate, const Command* like, HookCommands* commands) {
  *commands = HookCommands{};
  // The && stops at the first refusal. The commands after it are still null from the clearing
  // above, so releaseHooks releases just those that were made.
  bool ok = prepareOne(hooks.setup, candidate, like, &commands->setup) &&
            prepareOne(hooks.prepare, candidate, like, &commands->prepare) &&
            prepareOne(hooks.conclude, candidate, like, &commands->conclude) &&
            prepareOne(hooks.cleanup, candidate, like, &commands->cleanup) &&
            prepareOne(hooks.workerSetup, candidate, like, &commands->workerSetup) &&
            prepareOne(hooks.workerCleanup, candidate, like, &commands->workerCleanup);
  if (!ok) releaseHooks(commands);
  return ok;
}

void releaseHooks(HookCommands* commands) {
  // Goes over the addresses of the fields so that each can be set to null once released; a second
  // call then finds nothing to release.
  for (Command** command : {&commands->setup, &commands->prepare, &commands->conclude, &commands->cleanup,
                            &commands->workerSetup, &commands->workerCleanup}) {
    if (*command != nullptr) releaseCommand(*command);
    *command = nullptr;
  }
}

bool runHook(const Command* hook, WorkerLaunches* launches, const char* option, int32_t worker, uint64_t run,
             HookFailure* failure) {
  if (hook == nullptr) return true;
  ChildProcess child{};
  RunResult result{};
  bool launched = launchProcess(hook, launches, worker, run, &child);
  // A launch that fails while a stop is pending is not the hook's failure: the caller gets false,
  // but failure stays unset.
  if (!launched && stopRequested() != 0) return false;
  if (launched) waitProcess(child, launches, &result);
  if (launched && !runFailed(result)) return true;
  bool expected = false;
  // Several workers may fail at once; the exchange lets one of them through, so the fields are not
  // mixed from two failures. The flag goes up before the fields are filled, so read them only when
  // the workers have ended, as measureLevel does after runBatch.
  if (failure->failed.compare_exchange_strong(expected, true)) {
    failure->option = option;
    failure->result = result;
    failure->launched = launched;
    // As a run that ends after a stop is failed by it, whatever it chose.
    failure->stoppedBy = stopRequested();
  }
  return false;
}

std::string hookFailureLine(const HookFailure& failure, const std::string& candidate) {
  if (failure.stoppedBy != 0) {
    return std::string(failure.option) + (candidate.empty() ? "" : " for " + candidate) + " was stopped by " +
           signalName(failure.stoppedBy);
  }
  // Without parameters there is no name to give, and the line reads "--prepare failed: exit status
  // 1; the command is not measured".
  std::string who = candidate.empty() ? "the command" : candidate;
  return std::string(failure.option) + " failed" + (candidate.empty() ? "" : " for " + candidate) + ": " +
         endedText(failure) + "; " + who + " is not measured";
}
