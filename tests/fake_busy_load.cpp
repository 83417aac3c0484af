// The platform layer of a machine whose load average is far above the
// cores the tool may use, as a crowded machine's is: a load no test can
// make on demand, and the one thing faked here. Processes, clocks and the
// cores themselves are the machine's own.

#define readLoadAverage realReadLoadAverage
#include VELLOMAT_PLATFORM_SOURCE
#undef readLoadAverage

bool readLoadAverage(double* oneMinute) {
  *oneMinute = 1000;
  return true;
}
