// When a shard ran; see shard.h.

#include "model/shard.h"

#include <chrono>
#include <cstdio>

namespace {

// Digits alone, at most 18 of them; -1 otherwise.
int64_t readDigits(std::string_view text) {
  // Eighteen digits stay below 10^18, which an int64_t holds, so the loop cannot overflow. A sign
  // is not a digit, so -1 can't be mistaken for a value read.
  if (text.empty() || text.size() > 18) return -1;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The first six digits of a fraction as microseconds; -1 when it is empty
// or not digits.
int64_t readFraction(std::string_view digits) {
  if (digits.empty()) return -1;
  int64_t micros = 0;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (digits[i] < '0' || digits[i] > '9') return -1;
    // Digits past the sixth are still checked, but dropped without rounding.
    if (i < 6) micros = micros * 10 + (digits[i] - '0');
  }
  // Scales a short fraction up: "25" reads as 25 and becomes 250000 microseconds.
  for (size_t i = digits.size(); i < 6; ++i) micros *= 10;
  return micros;
}

// "+SECONDS": whole seconds up to nine digits, then an optional fraction.
bool readOffset(std::string_view text, int64_t* micros) {
  // Without a point this is npos, and the substr below then takes the whole text.
  size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  // Nine digits of seconds come to less than 10^15 microseconds, far within range.
  if (whole.size() > 9) return false;
  int64_t seconds = readDigits(whole);
  if (seconds < 0) return false;
  int64_t fraction = 0;
  if (point != std::string_view::npos && (fraction = readFraction(text.substr(point + 1))) < 0) return false;
  *micros = seconds * 1000000 + fraction;
  return true;
}

// Reads a field of fixed width. Every caller's low is 0 or more, so the -1 readDigits gives for a
// bad field fails the range check too.
bool isField(std::string_view text, size_t at, size_t width, int64_t low, int64_t high, int64_t* value) {
  if (text.size() < at + width) return false;
  *value = readDigits(text.substr(at, width));
  return *value >= low && *value <= high;
}

}  // namespace

bool readUtcStamp(std::string_view text, int64_t* micros) {
  // YYYY-MM-DDTHH:MM:SS[.fraction]Z
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' ||
      text[16] != ':' || (text.back() != 'Z' && text.back() != 'z')) {
    return false;
  }
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, fraction = 0;
  if (!isField(text, 0, 4, 1970, 9999, &year) || !isField(text, 5, 2, 1, 12, &month) ||
      !isField(text, 8, 2, 1, 31, &day) || !isField(text, 11, 2, 0, 23, &hour) ||
      !isField(text, 14, 2, 0, 59, &minute) || !isField(text, 17, 2, 0, 59, &second)) {
    return false;
  }
  // What stands between the seconds and the closing Z: nothing in a stamp of 20 characters,
  // otherwise a point and its digits.
  std::string_view rest = text.substr(19, text.size() - 20);
  if (!rest.empty() && (rest[0] != '.' || (fraction = readFraction(rest.substr(1))) < 0)) return false;
  using namespace std::chrono;
  year_month_day date{std::chrono::year{static_cast<int>(year)}, std::chrono::month{static_cast<unsigned>(month)},
                      std::chrono::day{static_cast<unsigned>(day)}};
  // The field check lets any day up to 31 through; this refuses 30 February, or the 29th outside a
  // leap year.
  if (!date.ok()) return false;
  // Days since 1970-01-01, so 1970-01-02T00:00:01Z gives 1 day and in the end 86,401,000,000
  // microseconds.
  int64_t days = sys_days{date}.time_since_epoch().count();
  *micros = ((days * 24 + hour) * 60 + minute) * 60'000'000 + second * 1'000'000 + fraction;
  return true;
}

bool readStartAt(std::string_view text, StartAt* at) {
  int64_t micros = 0;
  // The leading plus alone picks the reader. On failure the caller's StartAt is left as it was.
  bool relative = !text.empty() && text[0] == '+';
  if (relative ? !readOffset(text.substr(1), &micros) : !readUtcStamp(text, &micros)) return false;
  *at = StartAt{true, relative, micros};
  return true;
}

std::string utcStamp(int64_t micros) {
  using namespace std::chrono;
  sys_time<microseconds> instant{microseconds{micros}};
  // Rounds down, not towards zero, so the time of day is never negative: -1 gives 1969-12-31 and
  // 23:59:59.999999.
  sys_days day = floor<days>(instant);
  year_month_day date{day};
  hh_mm_ss<microseconds> time{instant - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%06lldZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<long long>(time.subseconds().count()));
  return text;
}
