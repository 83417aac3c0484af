// The search for the highest rate that holds: exponential until a level
// breaks (or, from a first level that breaks, down until one holds), then
// by halves between the highest that held and the lowest that broke, until
// the two lie within kSearchSpread of each other; then the highest that
// held once more, to confirm it. A confirmation that breaks makes it the
// lowest that broke, and the search goes on below it.
#pragma once

#include <string>
#include <vector>

#include "model/capacity.h"

constexpr double kSearchSpread = 0.01;   // the bracket's width over the rate that holds, at the end
constexpr double kAchievedShare = 0.99;  // of the asked rate, for a level to hold
constexpr size_t kMostLevels = 40;
constexpr int kMostConfirmations = 2;
constexpr double kLeastSearchRate = 0.01;  // below this nothing is said to hold
constexpr double kMostSearchRate = 1e9;
// The first level's rate when --rate does not give one, and each level's
// time when --duration does not.
constexpr double kSearchStartRate = 10;
constexpr double kLevelSeconds = 5;

RateSearch startSearch(double start);

// The next level's rate; 0 once the search is done.
double nextSearchRate(const RateSearch& search);

// True when the next level confirms the answer.
bool nextConfirms(const RateSearch& search);

// Takes a measured level in.
void recordLevel(RateSearch* search, const RateLevel& level);

// "Level 3 of {v=1}, confirming: 40/s": the level as the search's report
// and every table of its batch name it; candidate: empty without parameters.
std::string levelTitle(const RateLevel& level, size_t number, const std::string& candidate);

// The title of the level measured as batch (from 0) in one of the searches,
// one a candidate and names their candidates'; empty when no level was.
std::string levelTitleOfBatch(const std::vector<RateSearch>& searches, const std::vector<std::string>& names,
                              size_t batch);

// "holds at 412/s, breaks at 420/s", or what the search could not find.
std::string searchAnswer(const RateSearch& search);
// "Capacity: holds at 412/s, breaks at 420/s", or "Capacity of NAME: ..."
// where the search is one candidate's (name not empty).
std::string capacityLine(const RateSearch& search, const std::string& name);

// False when a search is missing its confirmation, or there is none.
bool everyCapacityConfirmed(const std::vector<RateSearch>& searches);

// "higher", "lower", "none"
const char* capacityOrderName(CapacityOrder order);

// Each capacity lies between its search's holdsAt and breaksAt (unbounded
// above when no level broke): one is higher only when it held at a rate the
// other broke at, or more; overlapping brackets find no difference. A
// bracket is the search's resolution, not the machine's noise: two searches
// of one service, taking turns, land a few percent apart, with brackets
// that miss each other. So a difference is found only beyond
// kCapacityNoiseFloor as well.
constexpr double kCapacityNoiseFloor = 0.05;
CapacityComparison compareCapacities(const RateSearch& baseline, const RateSearch& other);

// "Capacity of {hold=50} against {hold=25}: 0.5× [0.496×, 0.504×]: lower"
std::string capacityComparisonLine(const CapacityComparison& comparison, const std::string& baseline,
                                   const std::string& other);
