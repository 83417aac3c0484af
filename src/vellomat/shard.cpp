// Shards; see shard.h.

#include "vellomat/shard.h"

#include <vector>

namespace {

std::string variable(const std::map<std::string, std::string>& variables, const char* name) {
  auto found = variables.find(name);
  return found == variables.end() ? std::string() : found->second;
}

// "3-of-4", or "3" when the count is not known.
std::string rankOf(const std::string& rank, const std::string& count) {
  return count.empty() ? rank : rank + "-of-" + count;
}

}  // namespace

const char* const kEngineVariables[] = {"JOB_COMPLETION_INDEX", "SLURM_ARRAY_TASK_ID", "SLURM_ARRAY_TASK_COUNT",
                                        "SLURM_PROCID",         "SLURM_NTASKS",        "OMPI_COMM_WORLD_RANK",
                                        "OMPI_COMM_WORLD_SIZE", "PARALLEL_SEQ"};
const size_t kEngineVariableCount = sizeof kEngineVariables / sizeof kEngineVariables[0];

std::string defaultLabel(const std::map<std::string, std::string>& engineVariables, const std::string& host,
                         uint32_t processId) {
  auto get = [&](const char* name) { return variable(engineVariables, name); };
  std::vector<std::string> parts;
  // Outermost first: a Kubernetes pod may run a Slurm job, whose steps
  // may run mpirun or parallel. Each engine alone may repeat its numbers
  // in the engines around it, so every level present goes in.
  if (!get("JOB_COMPLETION_INDEX").empty()) parts.push_back("k8s-" + get("JOB_COMPLETION_INDEX"));
  if (!get("SLURM_ARRAY_TASK_ID").empty()) {
    parts.push_back("slurm-array-" + rankOf(get("SLURM_ARRAY_TASK_ID"), get("SLURM_ARRAY_TASK_COUNT")));
  }
  // Every task of an array job is task 0 of 1 by itself: said only when
  // the step has several.
  bool oneTaskOfArray =
      !get("SLURM_ARRAY_TASK_ID").empty() && (get("SLURM_NTASKS").empty() || get("SLURM_NTASKS") == "1");
  if (!get("SLURM_PROCID").empty() && !oneTaskOfArray) {
    parts.push_back("slurm-" + rankOf(get("SLURM_PROCID"), get("SLURM_NTASKS")));
  }
  if (!get("OMPI_COMM_WORLD_RANK").empty()) {
    parts.push_back("mpi-" + rankOf(get("OMPI_COMM_WORLD_RANK"), get("OMPI_COMM_WORLD_SIZE")));
  }
  if (!get("PARALLEL_SEQ").empty()) parts.push_back("parallel-" + get("PARALLEL_SEQ"));
  if (parts.empty()) return host + "-" + std::to_string(processId);
  std::string label = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) label += "." + parts[i];
  return label;
}
