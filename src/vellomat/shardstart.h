// What comes before a session's first measured batch: a shard waits for the
// instant --start-at names, so that shards on many machines start together,
// and goes by its label; each candidate warms up, untimed.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "vellomat/hooks.h"
#include "vellomat/options.h"
#include "vellomat/shard.h"

// When the first batch really started, against the instant --start-at asked for.
struct ShardStart {
  int64_t askedMicros;  // since 1970, UTC
  int64_t skewMicros;   // how late the start stamp was taken
};

// Waits for the instant; an instant already past starts at once, with a
// line that says how late.
ShardStart startWhenAsked(const StartAt& at);

// "Start skew: 0.042 ms after 2026-12-15T13:00:00.000000Z"
Text skewLine(const ShardStart& start);

// The shard's name: --label, else what the engine that started it says.
std::string shardLabel(const Measures& measures, const std::string& host);

// --warmup's runs of one candidate, by one worker, recorded nowhere.
void runWarmup(const Char* cmdLine, const Command* command, const Measures& measures, const HookCommands* hooks,
               HookFailure* hookFailure);
