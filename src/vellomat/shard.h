// Shards: batches on several machines that start at one instant and are
// merged afterwards. The name a shard goes by; the instant to start at and
// the UTC stamps the exports carry are the model's (model/shard.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "model/shard.h"

// The engines whose variables name a shard, outermost first.
extern const char* const kEngineVariables[];
extern const size_t kEngineVariableCount;

// The label of a shard started without --label: from the variables of the
// engines that started it (only those set, by name), outermost first and
// joined by dots, as "slurm-2-of-4" or "k8s-3.parallel-1"; else the host's
// name and the process id, as "build-01-4242".
std::string defaultLabel(const std::map<std::string, std::string>& engineVariables, const std::string& host,
                         uint32_t processId);
