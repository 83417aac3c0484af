// The platform layer with its clocks replaced, for what a real machine
// will not show on demand: a date whose fields have single digits, a tick
// counter that wraps between the two readings of a batch, and run times
// known in advance.

#define readTickCount realReadTickCount
#define readUtcTime realReadUtcTime
#define readMicroseconds realReadMicroseconds
#include VELLOMAT_PLATFORM_SOURCE
#undef readTickCount
#undef readUtcTime
#undef readMicroseconds

#include <atomic>

// Real milliseconds, shifted so that the counter wraps 50 ms after the
// first reading.
uint32_t readTickCount() {
  static const uint32_t first = realReadTickCount();
  return realReadTickCount() - first + (UINT32_MAX - 49);
}

// The fifth of March of the year 987, at 07:08:09.
void readUtcTime(UtcTime* now) { *now = UtcTime{987, 3, 4, 5, 7, 8, 9, 10}; }

// The k-th reading is k ms after the one before. In a batch of one worker
// the readings come in a fixed order (one before the first launch, then
// one at each launch and one at each reaping), so its runs take 3, 5, 7, ...
// ms, and the batch from its first reading to its last 2 + 3 + 4 + ... ms.
uint64_t readMicroseconds() {
  static std::atomic<uint64_t> readings{0};
  static std::atomic<uint64_t> now{0};
  return now += 1000 * ++readings;
}
