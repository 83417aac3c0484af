// The platform layer with its clocks replaced, for what a real machine
// will not show on demand: a date whose fields have single digits, a tick
// counter that wraps between the two readings of a batch, run times known
// in advance, sleeps that end exactly at their instant, and a quiet
// machine's load average, so that no noise line depends on the machine.

#define readTickCount realReadTickCount
#define readUtcTime realReadUtcTime
#define readMicroseconds realReadMicroseconds
#define sleepUntilMicroseconds realSleepUntilMicroseconds
#define readLoadAverage realReadLoadAverage
#include VELLOMAT_PLATFORM_SOURCE
#undef readTickCount
#undef readUtcTime
#undef readMicroseconds
#undef sleepUntilMicroseconds
#undef readLoadAverage

#include <atomic>

// Real milliseconds, shifted so that the counter wraps 50 ms after the
// first reading.
uint32_t readTickCount() {
  static const uint32_t first = realReadTickCount();
  return realReadTickCount() - first + (UINT32_MAX - 49);
}

// The fifth of March of the year 987, at 07:08:09.
void readUtcTime(UtcTime* now) { *now = UtcTime{987, 3, 4, 5, 7, 8, 9, 10}; }

namespace {

// The fake microsecond clock: shared by the readings and the sleeps, and
// by every worker.
std::atomic<uint64_t> gReadings{0};
std::atomic<uint64_t> gNow{0};

}  // namespace

// The k-th reading is k ms after the one before. In a batch of one worker
// the readings come in a fixed order (one before the first launch, then
// one at each launch and one at each reaping), so its runs take 3, 5, 7, ...
// ms, and the batch from its first reading to its last 2 + 3 + 4 + ... ms.
uint64_t readMicroseconds() { return gNow += 1000 * ++gReadings; }

// A sleep moves the clock to its instant at once, unless the clock is
// there already: a paced run starts exactly at its due time, or as late as
// the readings before it made it.
void sleepUntilMicroseconds(uint64_t instant) {
  uint64_t now = gNow.load();
  while (now < instant && !gNow.compare_exchange_weak(now, instant)) {
  }
}

bool readLoadAverage(double* oneMinute) {
  *oneMinute = 0.25;
  return true;
}
