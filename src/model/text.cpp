// The pieces of text; see text.h.

#include "model/text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

std::string formatted(const char* pattern, ...) {
  va_list values;
  va_start(values, pattern);
  // The measuring pass uses up its va_list, so the writing pass needs a copy of its own, taken
  // before the first starts.
  va_list again;
  va_copy(again, values);
  // With no buffer, vsnprintf only returns the length needed. A negative result, an error, ends as
  // an empty string.
  int length = std::vsnprintf(nullptr, 0, pattern, values);
  va_end(values);
  std::string line(static_cast<size_t>(std::max(length, 0)), '\0');
  // One more for the terminating zero, which std::string keeps anyway.
  if (length > 0) std::vsnprintf(line.data(), line.size() + 1, pattern, again);
  va_end(again);
  return line;
}

std::string millis(double micros) { return formatted("%.3f", micros / 1000); }

std::string isoStamp(const UtcTime& time) {
  return formatted("%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", unsigned{time.year}, unsigned{time.month}, unsigned{time.day},
                   unsigned{time.hour}, unsigned{time.minute}, unsigned{time.second}, unsigned{time.milliseconds});
}

namespace {

// Edits from one text to the other, a swap of two neighbours counting one.
size_t editDistance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i letters of a and the first j of b; row and column
  // 0 stand for the empty text.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t changed = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, changed});
      // The last two letters crosswise equal: "ab" to "ba" costs 1 here, where two changes would
      // cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string nearMiss(std::string_view typed, const std::vector<std::string_view>& known) {
  std::string_view best;
  // One more than the two edits allowed.
  size_t least = 3;
  for (std::string_view name : known) {
    size_t distance = editDistance(typed, name);
    // "--" and a letter or two in common say nothing.
    if (distance < least && distance * 3 < name.size()) {
      // One edit needs a known name of at least four letters, two edits one of seven. As only a
      // smaller distance replaces the best, the earlier name wins a tie.
      least = distance;
      best = name;
    }
  }
  return std::string(best);
}

std::string didYouMean(std::string_view typed, const std::vector<std::string_view>& known) {
  std::string near = nearMiss(typed, known);
  return near.empty() ? std::string() : " (did you mean " + near + "?)";
}
