// The platform layer with two clocks replaced, for what a real machine
// will not show on demand: a date whose fields have single digits, and a tick
// counter that wraps between the two readings of a batch.

#define readTickCount realReadTickCount
#define readUtcTime realReadUtcTime
#include VELLOMAT_PLATFORM_SOURCE
#undef readTickCount
#undef readUtcTime

// Real milliseconds, shifted so that the counter wraps 50 ms after the
// first reading.
uint32_t readTickCount() {
  static const uint32_t first = realReadTickCount();
  return realReadTickCount() - first + (UINT32_MAX - 49);
}

// The fifth of March of the year 987, at 07:08:09.
void readUtcTime(UtcTime* now) { *now = UtcTime{987, 3, 4, 5, 7, 8, 9, 10}; }
