// The pieces of text; see text.h.

#include "model/text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

std::string formatted(const char* pattern, ...) {
  va_list values;
  va_start(values, pattern);
  va_list again;
  va_copy(again, values);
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
