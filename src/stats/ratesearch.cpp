// The search for the highest rate that holds; see ratesearch.h.

#include "stats/ratesearch.h"

#include <cstdio>

namespace {

bool converged(const RateSearch& search) {
  return search.holdsAt > 0 && search.breaksAt > 0 &&
         search.breaksAt - search.holdsAt <= kSearchSpread * search.holdsAt;
}

// The highest rate that held below this one, 0 for none.
double heldBelow(const RateSearch& search, double rate) {
  double held = 0;
  for (const RateLevel& level : search.levels) {
    if (level.holds && level.rate < rate && level.rate > held) held = level.rate;
  }
  return held;
}

std::string rateText(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g/s", rate);
  return text;
}

}  // namespace

RateSearch startSearch(double start) { return RateSearch{start, 0, 0, {}, false, false, 0}; }

bool nextConfirms(const RateSearch& search) { return converged(search) && !search.confirmed; }

double nextSearchRate(const RateSearch& search) {
  if (search.done || search.levels.size() >= kMostLevels) return 0;
  if (search.levels.empty()) return search.start;
  if (search.breaksAt == 0) return search.holdsAt * 2 <= kMostSearchRate ? search.holdsAt * 2 : 0;
  if (search.holdsAt == 0) return search.breaksAt / 2 >= kLeastSearchRate ? search.breaksAt / 2 : 0;
  if (converged(search)) return search.holdsAt;
  return (search.holdsAt + search.breaksAt) / 2;
}

void recordLevel(RateSearch* search, const RateLevel& level) {
  search->levels.push_back(level);
  if (level.confirming) {
    if (level.holds) {
      search->confirmed = true;
      search->done = true;
      return;
    }
    search->breaksAt = level.rate;
    search->holdsAt = heldBelow(*search, level.rate);
    if (++search->failedConfirmations >= kMostConfirmations) search->done = true;
  } else if (level.holds) {
    if (level.rate > search->holdsAt) search->holdsAt = level.rate;
  } else if (search->breaksAt == 0 || level.rate < search->breaksAt) {
    search->breaksAt = level.rate;
  }
  if (nextSearchRate(*search) == 0) search->done = true;
}

std::string searchAnswer(const RateSearch& search) {
  if (search.holdsAt == 0) {
    return search.breaksAt > 0 ? "no rate held: breaks at " + rateText(search.breaksAt) : "no level was measured";
  }
  if (search.breaksAt == 0) return "holds at " + rateText(search.holdsAt) + ", the highest level measured";
  std::string answer = "holds at " + rateText(search.holdsAt) + ", breaks at " + rateText(search.breaksAt);
  return search.confirmed ? answer : answer + " (not confirmed)";
}
