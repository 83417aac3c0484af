// The search for the highest rate that holds; see ratesearch.h.

#include "stats/ratesearch.h"

#include <cstdio>

namespace {

// A rate of 0 marks an end of the bracket not yet found, so both ends must be set. The width is
// relative to the rate that holds: 100 and 101 have converged, 100 and 102 have not.
bool converged(const RateSearch& search) {
  return search.holdsAt > 0 && search.breaksAt > 0 &&
         search.breaksAt - search.holdsAt <= kSearchSpread * search.holdsAt;
}

// The highest rate that held below this one, 0 for none.
double heldBelow(const RateSearch& search, double rate) {
  double held = 0;
  // Walks every level because the search keeps only one held rate. The strict comparison leaves
  // out the rate itself, which held once before its confirmation broke.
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

// "0.504×"
std::string timesText(double ratio) {
  char text[32];
  // The escaped bytes are the multiplication sign in UTF-8.
  std::snprintf(text, sizeof text, "%.3g\xC3\x97", ratio);
  return text;
}

}  // namespace

RateSearch startSearch(double start) { return RateSearch{start, 0, 0, {}, false, false, 0}; }

bool nextConfirms(const RateSearch& search) { return converged(search) && !search.confirmed; }

double nextSearchRate(const RateSearch& search) {
  if (search.done || search.levels.size() >= kMostLevels) return 0;
  // Must come before the doubling, which with nothing held yet would give 0 and end the search.
  if (search.levels.empty()) return search.start;
  // Nothing has broken yet: 10 leads to 20, then 40. Past kMostSearchRate the 0 ends the search
  // with no upper end.
  if (search.breaksAt == 0) return search.holdsAt * 2 <= kMostSearchRate ? search.holdsAt * 2 : 0;
  if (search.holdsAt == 0) return search.breaksAt / 2 >= kLeastSearchRate ? search.breaksAt / 2 : 0;
  // The same test as in nextConfirms, so this rate is measured again exactly when that function
  // announces a confirmation.
  if (converged(search)) return search.holdsAt;
  return (search.holdsAt + search.breaksAt) / 2;
}

// The level is stored first, since heldBelow and nextSearchRate both read the list.
void recordLevel(RateSearch* search, const RateLevel& level) {
  search->levels.push_back(level);
  if (level.confirming) {
    if (level.holds) {
      search->confirmed = true;
      search->done = true;
      return;
    }
    // With 80 and 100 held and 101 broken, a confirmation that breaks at 100 leaves the bracket 80
    // to 100, and 90 comes next. If nothing held below, holdsAt returns to 0 and the search halves
    // downwards.
    search->breaksAt = level.rate;
    search->holdsAt = heldBelow(*search, level.rate);
    if (++search->failedConfirmations >= kMostConfirmations) search->done = true;
  } else if (level.holds) {
    if (level.rate > search->holdsAt) search->holdsAt = level.rate;
  } else if (search->breaksAt == 0 || level.rate < search->breaksAt) {
    search->breaksAt = level.rate;
  }
  // A converged bracket still yields a rate here, so the search stays open for its confirmation;
  // it closes unconfirmed when the levels or the rate limits run out.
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

std::string capacityLine(const RateSearch& search, const std::string& name) {
  return "Capacity" + (name.empty() ? std::string() : " of " + name) + ": " + searchAnswer(search);
}

// The extremes pair opposite ends of the brackets. Baseline 100 to 101 against 50 to 50.4 gives
// ratio 0.5, least 0.495 and most 0.504. A most of 0 means unbounded.
CapacityComparison compareCapacities(const RateSearch& baseline, const RateSearch& other) {
  CapacityComparison comparison{0, 0, 0, CapacityOrder::noDifference};
  if (baseline.holdsAt > 0) comparison.ratio = other.holdsAt / baseline.holdsAt;
  if (baseline.breaksAt > 0) comparison.least = other.holdsAt / baseline.breaksAt;
  if (baseline.holdsAt > 0 && other.breaksAt > 0) comparison.most = other.breaksAt / baseline.holdsAt;
  // A search that measured nothing brackets nothing.
  if (baseline.levels.empty() || other.levels.empty()) return comparison;
  bool higher = baseline.breaksAt > 0 && other.holdsAt >= baseline.breaksAt;
  bool lower = other.breaksAt > 0 && baseline.holdsAt >= other.breaksAt;
  if (higher) {
    // Judged on the least ratio the brackets allow: 103 held against 101 broken gives 1.02, short
    // of 1.05, so within noise.
    comparison.order = comparison.least >= 1 + kCapacityNoiseFloor ? CapacityOrder::higher : CapacityOrder::withinNoise;
  }
  if (lower) {
    // The bound is the reciprocal, about 0.952, so that swapping the two sides mirrors the
    // verdict. most is set here, as lower requires both of its rates.
    comparison.order =
        comparison.most <= 1 / (1 + kCapacityNoiseFloor) ? CapacityOrder::lower : CapacityOrder::withinNoise;
  }
  return comparison;
}

std::string capacityComparisonLine(const CapacityComparison& comparison, const std::string& baseline,
                                   const std::string& other) {
  std::string line = "Capacity of " + other + " against " + baseline + ": ";
  // The ratio is 0 when either side held no rate.
  if (comparison.ratio > 0) {
    std::string most = comparison.most > 0 ? timesText(comparison.most) : "unbounded";
    line += timesText(comparison.ratio) + " [" + timesText(comparison.least) + ", " + most + "]";
  } else {
    line += "no ratio, one of them held no rate";
  }
  switch (comparison.order) {
    case CapacityOrder::higher:
      return line + ": higher";
    case CapacityOrder::lower:
      return line + ": lower";
    case CapacityOrder::withinNoise: {
      char floor[80];
      std::snprintf(floor, sizeof floor, ": no difference found, apart by less than the %.0f %% noise floor",
                    kCapacityNoiseFloor * 100);
      return line + floor;
    }
    case CapacityOrder::noDifference:
      break;
  }
  return line + ": no difference found, the brackets overlap";
}

std::string levelTitle(const RateLevel& level, size_t number, const std::string& candidate) {
  // The fixed buffer takes only the rate; the candidate's name, of any length, is joined as a
  // string.
  char title[64];
  std::snprintf(title, sizeof title, ": %.6g/s", level.rate);
  return "Level " + std::to_string(number) + (candidate.empty() ? "" : " of " + candidate) +
         (level.confirming ? ", confirming" : "") + title;
}

std::string levelTitleOfBatch(const std::vector<RateSearch>& searches, const std::vector<std::string>& names,
                              size_t batch) {
  for (size_t c = 0; c < searches.size(); ++c) {
    const std::vector<RateLevel>& levels = searches[c].levels;
    for (size_t i = 0; i < levels.size(); ++i) {
      // The number counts from 1 within the candidate's own search, not over the session's
      // batches. A candidate beyond the end of names gets a title without one.
      if (levels[i].batch == batch) return levelTitle(levels[i], i + 1, c < names.size() ? names[c] : "");
    }
  }
  return {};
}

bool everyCapacityConfirmed(const std::vector<RateSearch>& searches) {
  for (const RateSearch& search : searches) {
    if (!search.confirmed) return false;
  }
  // Without searches the loop finds nothing unconfirmed, so the empty list needs its own answer.
  return !searches.empty();
}

const char* capacityOrderName(CapacityOrder order) {
  switch (order) {
    case CapacityOrder::higher:
      return "higher";
    case CapacityOrder::lower:
      return "lower";
    // Both outcomes share one name; only capacityComparisonLine tells them apart.
    case CapacityOrder::withinNoise:
    case CapacityOrder::noDifference:
      break;
  }
  return "none";
}
