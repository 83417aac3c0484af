// The search for the highest rate a command holds (--find-rate), as every
// program holds it: each level a batch at one rate, whether it held, and
// the bracket the search ended with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One level of the search.
struct RateLevel {
  double rate;         // asked
  double achieved;     // by the tool
  uint64_t dropped;    // runs due that never started
  bool holds;          // every check passed, at least 99 % achieved, none dropped
  bool confirming;     // the level that confirms the answer
  std::string broken;  // why it did not hold: the checks that failed, "achieved", "dropped", "aborted"
  size_t batch;        // its batch, from 0
};

struct RateSearch {
  double start;     // the first level's rate
  double holdsAt;   // the highest rate known to hold; 0: none yet
  double breaksAt;  // the lowest rate known to break; 0: none yet
  std::vector<RateLevel> levels;
  bool confirmed;  // the answer held once more at the end
  bool done;
  int failedConfirmations;
};

// What two searches' brackets say of one capacity against another's.
enum class CapacityOrder { higher, lower, noDifference, withinNoise };

// A capacity against a baseline's: the ratio of the rates that held, and
// its bracket from the two searches' brackets.
struct CapacityComparison {
  double ratio;  // holdsAt over the baseline's; 0 when the baseline held none
  double least;  // holdsAt over the baseline's breaksAt; 0 when that is unknown
  double most;   // breaksAt over the baseline's holdsAt; 0 when unbounded
  CapacityOrder order;
};
