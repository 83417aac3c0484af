// Shards: batches on several machines that start at one instant and are
// merged afterwards. The instant to start at, the UTC stamps the exports
// carry, and the name a shard goes by.
#pragma once

#include <cstdint>
#include <map>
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

// The engines whose variables name a shard, outermost first.
extern const char* const kEngineVariables[];
extern const size_t kEngineVariableCount;

// The label of a shard started without --label: from the variables of the
// engines that started it (only those set, by name), outermost first and
// joined by dots, as "slurm-2-of-4" or "k8s-3.parallel-1"; else the host's
// name and the process id, as "build-01-4242".
std::string defaultLabel(const std::map<std::string, std::string>& engineVariables, const std::string& host,
                         uint32_t processId);
