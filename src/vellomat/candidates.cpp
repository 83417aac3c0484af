// Candidates and the substitution of their values; see candidates.h.

#include "vellomat/candidates.h"

#include <algorithm>

// Starts from one candidate without values, because growing from an empty vector would give
// nothing for the first list to extend. Each list then replaces every candidate by one copy per
// value: lists of 2 and 3 values make 1, then 2, then 6 candidates. A list without values would
// leave no candidates at all.
std::vector<Candidate> candidatesOf(const std::vector<ParameterList>& lists) {
  std::vector<Candidate> candidates{Candidate{}};
  for (const ParameterList& list : lists) {
    std::vector<Candidate> grown;
    for (const Candidate& before : candidates) {
      for (const Text& value : list.values) {
        Candidate next = before;
        next.names.push_back(list.name);
        next.values.push_back(value);
        grown.push_back(next);
      }
    }
    candidates = grown;
  }
  return candidates;
}

Text substituteParameters(const Text& word, const Candidate& candidate) {
  Text out;
  size_t at = 0;
  while (at < word.size()) {
    size_t open = word.find(VT('{'), at);
    if (open == Text::npos) break;
    size_t close = word.find(VT('}'), open + 1);
    // An opening brace without a closing one ends the search; the append after the loop copies the
    // rest as typed.
    if (close == Text::npos) break;
    Text name = word.substr(open + 1, close - open - 1);
    auto found = std::find(candidate.names.begin(), candidate.names.end(), name);
    if (found == candidate.names.end()) {
      // Not ours: keep the brace and look again just after it, so that
      // "{{cc}}" still finds {cc}.
      out.append(word, at, open + 1 - at);
      // With cc=gcc, "{{cc}}" first yields the name "{cc", which is unknown, so one brace is
      // copied and the search resumes at 1. There "cc" is found, at becomes 5, and the result is
      // "{gcc}".
      at = open + 1;
      continue;
    }
    out.append(word, at, open - at);
    // names and values run in parallel, so the position of the name is also that of its value.
    out += candidate.values[static_cast<size_t>(found - candidate.names.begin())];
    at = close + 1;
  }
  out.append(word, at, Text::npos);
  return out;
}

std::string candidateName(const Candidate& candidate) {
  if (candidate.names.empty()) return {};
  std::string name = "{";
  for (size_t i = 0; i < candidate.names.size(); ++i) {
    if (i > 0) name += ' ';
    name += textToUtf8(candidate.names[i].data(), candidate.names[i].size()) + "=" +
            textToUtf8(candidate.values[i].data(), candidate.values[i].size());
  }
  return name + "}";
}

bool readParameterValues(const Text& list, std::vector<Text>* values) {
  // The bound is <= so that a trailing comma is caught: for "a," the second pass starts at 2, the
  // list's size, reads an empty value and returns false. An empty list fails the same way. Values
  // read before a failure stay in *values.
  for (size_t from = 0; from <= list.size();) {
    size_t comma = std::min(list.find(VT(','), from), list.size());
    Text value = list.substr(from, comma - from);
    if (value.empty() || std::find(values->begin(), values->end(), value) != values->end()) return false;
    values->push_back(value);
    from = comma + 1;
  }
  return true;
}

bool isParameterName(const Text& name) {
  if (name.empty()) return false;
  for (Char c : name) {
    bool ok = (c >= VT('a') && c <= VT('z')) || (c >= VT('A') && c <= VT('Z')) || (c >= VT('0') && c <= VT('9')) ||
              c == VT('_');
    if (!ok) return false;
  }
  return true;
}
