// Searches compared by their answers; see comparecapacity.h.

#include "compare/comparecapacity.h"

#include <cstdio>

#include "report/printing.h"
#include "stats/ratesearch.h"

namespace {

// Compares searches by the capacity object in each export's head; their batches are not touched.
// searchOf rebuilds a RateSearch from that object, and both the report and the gate hand inputs[0]
// and a later input to compareCapacities, so they judge by the same comparison. unlikeSearches has
// to pass first: after it the inputs are either all searches or none, which is why a look at the
// first one is enough elsewhere.
double numberOr(const nlohmann::ordered_json& object, const char* key, double otherwise) {
  if (!object.is_object()) return otherwise;
  auto found = object.find(key);
  return found != object.end() && found->is_number() ? found->get<double>() : otherwise;
}

}  // namespace

bool isSearch(const CompareInput& input) {
  auto found = input.head.settings.find("findRate");
  return found != input.head.settings.end() && found->is_boolean() && found->get<bool>();
}

std::string unlikeSearches(const std::vector<CompareInput>& inputs, const CompareOptions& options) {
  const CompareInput* search = nullptr;
  const CompareInput* plain = nullptr;
  // Keeps the last input of each kind, enough to name one of each in the complaint.
  for (const CompareInput& input : inputs) (isSearch(input) ? search : plain) = &input;
  if (search == nullptr) return {};
  if (plain != nullptr) {
    return search->name + " is a --find-rate search, " + plain->name +
           " is not: a search's levels are batches at different rates, and compare only with another search's "
           "answer";
  }
  for (const CompareInput& input : inputs) {
    if (input.head.capacity.is_object() && input.head.capacity.contains("candidates")) {
      return input.name +
             " searched the capacity of candidates: its export holds their comparison; compare "
             "searches of one command each";
    }
  }
  // reportSearches prints lines and fills no output file, so one that was asked for would get no
  // comparison.
  if (!options.jsonPath.empty() || !options.markdownPath.empty() || !options.htmlPath.empty()) {
    return "--find-rate searches compare in the report alone: --export-json, --export-markdown and --export-html "
           "are for batches";
  }
  return {};
}

RateSearch searchOf(const CompareInput& input) {
  const nlohmann::ordered_json& capacity = input.head.capacity;
  RateSearch search = startSearch(0);
  search.holdsAt = numberOr(capacity, "holdsAt", 0);
  search.breaksAt = numberOr(capacity, "breaksAt", 0);
  // value() throws on anything but an object, so is_object() has to be tested first.
  search.confirmed = capacity.is_object() && capacity.value("confirmed", false);
  search.done = true;
  // The comparison asks only whether a level was measured at all.
  if (capacity.is_object() && capacity.contains("levels") && capacity["levels"].is_array()) {
    search.levels.assign(capacity["levels"].size(), RateLevel{0, 0, 0, false, false, {}, 0});
  }
  return search;
}

std::vector<std::string> capacityReport(const std::vector<CompareInput>& inputs) {
  std::vector<std::string> lines;
  for (const CompareInput& input : inputs) lines.push_back(capacityLine(searchOf(input), input.name));
  RateSearch base = searchOf(inputs[0]);
  for (size_t i = 1; i < inputs.size(); ++i) {
    lines.push_back(
        capacityComparisonLine(compareCapacities(base, searchOf(inputs[i])), inputs[0].name, inputs[i].name));
  }
  return lines;
}

// With percent 10 the limit is 0.9: a capacity judged lower with most at 0.85 fails as "at most 85
// %", one at 0.95 passes. inputs must not be empty, as inputs[0] is read unchecked.
std::vector<std::string> lowerCapacityLines(const std::vector<CompareInput>& inputs, double percent) {
  std::vector<std::string> lines;
  RateSearch base = searchOf(inputs[0]);
  for (size_t i = 1; i < inputs.size(); ++i) {
    CapacityComparison comparison = compareCapacities(base, searchOf(inputs[i]));
    // Only the bracket's top counts: the ratio alone may lie below by chance.
    if (comparison.order != CapacityOrder::lower || comparison.most >= 1 - percent / 100) continue;
    // Holds the fixed words and two short numbers; the input's name can be of any length and is
    // joined outside the buffer.
    char share[96];
    std::snprintf(share, sizeof share, " at most %.3g %% of BASE's: more than the allowed %.3g %% lower",
                  comparison.most * 100, percent);
    lines.push_back("FAIL: capacity of " + inputs[i].name + share);
  }
  return lines;
}

int reportSearches(const std::vector<CompareInput>& inputs, const CompareOptions& options) {
  printReportLines(capacityReport(inputs));
  // Without the gate a lower capacity is only reported, and the status stays 0.
  if (!options.failIfSlower) return 0;
  std::vector<std::string> failed = lowerCapacityLines(inputs, options.slowerPercent);
  printReportLines(failed);
  return failed.empty() ? 0 : 4;
}
