// When a shard ran, as every program reads and writes it: the instant its
// first batch was to start at (--start-at), and the UTC stamps the exports
// carry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// --start-at: an instant in UTC, or an offset from when the tool started.
struct StartAt {
  bool set;
  bool relative;   // "+SECONDS": micros counts from now
  int64_t micros;  // since 1970-01-01T00:00:00Z, or the offset
};

// "2026-12-15T13:00:00Z", "2026-12-15T13:00:00.25Z" (any count of fraction
// digits; those past the microsecond are dropped) or "+SECONDS" with an
// optional fraction. False for anything else, or a date that does not exist.
bool readStartAt(std::string_view text, StartAt* at);

// An ISO 8601 UTC stamp as microseconds since 1970; false when the text is
// not one.
bool readUtcStamp(std::string_view text, int64_t* micros);

// "2026-12-15T13:00:00.250000Z": always six fraction digits.
std::string utcStamp(int64_t micros);
