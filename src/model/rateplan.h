// A plan of rates in stages (--rate 50:30s,200:1m,200:2m), as every program
// reads it: the plan starts at its first stage's rate, and each stage ramps
// linearly from the rate before it to its own over its time, so a stage
// whose rate repeats the one before holds it, and one of no time is a step.
//
// Run i is due when the integral of the rate from the plan's start reaches
// i: run 0 at the first moment the rate is above zero, and within a stage
// that ramps from a to b over T, n runs past its first at the t that solves
// a t + (b - a) t^2 / 2T = n.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct RateStage {
  double fromRate;  // runs per second at the stage's start
  double toRate;    // and at its end
  double seconds;   // 0: a step from the rate before to this one
  uint64_t startMicros;
  uint64_t micros;
  double runsBefore;  // the integral of the rate up to the stage's start
};

struct RatePlan {
  std::vector<RateStage> stages;  // empty: no plan (a constant --rate)
  std::string text;               // as the option gave it
  uint64_t micros;                // the whole plan's time
  double runs;                    // the integral of the rate over it
};

// Reads "RATE:TIME,RATE:TIME,...": rates decimals of runs per second from 0
// up to a billion, times decimals with a unit, ms, s, m or h. The plan as a
// whole lasts some time and has a run due. False for anything else.
bool readRatePlan(std::string_view text, RatePlan* plan);

// The plan's mean rate: its runs over its time.
double meanRate(const RatePlan& plan);

// Run i's due time from the plan's start, to the nearest microsecond;
// UINT64_MAX for a run the plan never reaches.
uint64_t planDueMicros(const RatePlan& plan, uint64_t index);

// How many runs fall due before this time from the plan's start.
uint64_t planRunsDueBefore(const RatePlan& plan, uint64_t micros);

// The asked rate at this time from the plan's start; 0 past its end.
double planRateAt(const RatePlan& plan, uint64_t micros);

// The place in the plan, from 1, of the stage this time from the plan's
// start falls in; 0 past its end.
int32_t planStageAt(const RatePlan& plan, uint64_t micros);
