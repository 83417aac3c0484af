// The platform layer with its launches and its microsecond clock replaced,
// so that ten million runs take seconds: the memory the measuring options
// keep per run can then be read at scale. A launch starts nothing and
// succeeds at once; its wait reports exit status 0 and a little CPU time
// and memory that vary from run to run.
//
// The clock is faked too: a launch that takes no time would record run
// times and start offsets of a byte each, and the packed records would look
// smaller than those of real runs. Each reading is 0.8 to 1.4 ms after the
// one before, so the recorded values take as many bytes as those of real
// launches of /bin/true on a machine like ours (2 to 3 ms each).

#define launchProcess realLaunchProcess
#define waitProcess realWaitProcess
#define readMicroseconds realReadMicroseconds
#include VELLOMAT_PLATFORM_SOURCE
#undef launchProcess
#undef waitProcess
#undef readMicroseconds

#include <atomic>

namespace {

// Each launch's number, so that its figures differ from the last one's.
std::atomic<uintptr_t> gLaunches{0};
std::atomic<uint64_t> gReadings{0};

}  // namespace

bool launchProcess(const Command* command, int32_t, uint64_t, ChildProcess* child) {
  if (command->argv[0] == nullptr) return false;
  child->token = gLaunches.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void waitProcess(ChildProcess child, RunResult* result) {
  uintptr_t launch = child.token;
  *result = RunResult{};
  result->end = ChildEnd::exited;
  result->code = 0;
  result->userMicroseconds = 300 + launch % 251;
  result->systemMicroseconds = 800 + launch % 397;
  result->peakKiB = 1400 + launch % 61;
}

uint64_t readMicroseconds() {
  uint64_t reading = gReadings.fetch_add(1, std::memory_order_relaxed);
  // 1.1 ms a step, moved by up to 0.3 ms either way: always forward.
  return 1000000 + reading * 1100 + reading * 7919 % 300;
}
