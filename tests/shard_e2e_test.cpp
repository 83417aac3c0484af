// End-to-end tests of shards: Vellomat started at a UTC instant, named from
// the engine that started it, and vellomat-merge over the exports of real
// batches with real children and clocks. Built twice, like e2e_test.cpp:
// against the Linux programs, and with VELLOMAT_E2E_WINE against the
// Windows programs, each started under Wine.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "testsupport.h"

extern char** environ;

namespace {

#ifdef VELLOMAT_E2E_WINE
constexpr bool kWindows = true;
// Every Wine program runs with its address space laid out the same every
// time (tests/wine-fixed-layout says why).
const std::vector<std::string> kWine = {WINE_LAYOUT, WINE};
// Wine starts a program in 0.1 to 2.4 s: shards are given more time to
// reach their instant.
constexpr int64_t kLeadMs = 5000;
#else
constexpr bool kWindows = false;
const std::vector<std::string> kWine;
constexpr int64_t kLeadMs = 1200;
#endif

const std::string kVellomat = VELLOMAT;
const std::string kMerge = VELLOMAT_MERGE;
const std::string kProbe = PROBE;

// A child that does nothing, on either system.
const std::vector<std::string> kTrue =
    kWindows ? std::vector<std::string>{kProbe, "run", "NUL", "0"} : std::vector<std::string>{"/bin/true"};

bool hasLine(const std::string& text, const std::string& wanted) {
  std::vector<std::string> all = lines(text, true);
  return std::find(all.begin(), all.end(), wanted) != all.end();
}

// The merge's own lines on standard error, without what Wine adds there.
std::string mergeLines(const std::string& err) {
  std::string own;
  for (const std::string& line : lines(err, true)) {
    if (line.rfind("vellomat-merge", 0) == 0) own += line + "\n";
  }
  return own;
}

// The environment without any engine's variables, so that a test run under
// Slurm or GNU parallel sees what a plain shell would; then extra ones.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    bool engine = text.rfind("SLURM_", 0) == 0 || text.rfind("PARALLEL_", 0) == 0 || text.rfind("OMPI_", 0) == 0 ||
                  text.rfind("JOB_COMPLETION_INDEX=", 0) == 0;
    if (!engine) result.push_back(text);
  }
  result.insert(result.end(), extra.begin(), extra.end());
  return result;
}

// Runs a program to its end, standard output and error to files.
Outcome run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}, bool native = false) {
  TempDir dir;
  std::string outPath = dir.path + "/out";
  std::string errPath = dir.path + "/err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> words = args;
  if (kWindows && !native) words.insert(words.begin(), kWine.begin(), kWine.end());
  std::vector<char*> argv;
  for (const std::string& arg : words) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment = environmentWith(env);
  // Wine reads the arguments' bytes in the locale's encoding.
  if (kWindows) environment.push_back("LC_ALL=C.UTF-8");
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  double started = steadyNowMs();
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return Outcome{"", "spawn failed", -1, 0};
  return awaitChild(pid, outPath, errPath, started);
}

int64_t utcNowMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::string isoOf(int64_t micros) {
  time_t seconds = static_cast<time_t>(micros / 1000000);
  tm fields{};
  gmtime_r(&seconds, &fields);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", fields.tm_year + 1900, fields.tm_mon + 1,
                fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec, static_cast<long long>(micros % 1000000));
  return text;
}

// "2026-12-15T13:00:00.250Z" and the like, to microseconds since 1970.
int64_t microsOf(const std::string& iso) {
  tm fields{};
  int fractionAt = 0;
  if (std::sscanf(iso.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &fields.tm_year, &fields.tm_mon, &fields.tm_mday,
                  &fields.tm_hour, &fields.tm_min, &fields.tm_sec, &fractionAt) != 6) {
    return -1;
  }
  fields.tm_year -= 1900;
  fields.tm_mon -= 1;
  int64_t micros = static_cast<int64_t>(timegm(&fields)) * 1000000;
  if (iso[fractionAt] == '.') {
    std::string digits = iso.substr(fractionAt + 1, iso.size() - fractionAt - 2);
    digits = (digits + "000000").substr(0, 6);
    micros += std::stoll(digits);
  }
  return micros;
}

// ------------------------------------------------------------- start-at ----

// How late a process wakes on a busy machine is the scheduler's doing (tens
// of milliseconds at a load of 8 on 2 cores): lateness is bounded by a
// second, which an oversleep of the tool's own would still cross, and the
// skew must say truly how late the batch started.
constexpr int64_t kLateBoundMicros = 1000000;

TEST(StartAt, AFutureInstantStartsTheBatchAtItAndSaysHowLate) {
  TempDir dir;
  int64_t asked = (utcNowMicros() / 1000 + kLeadMs + 300) * 1000;  // whole ms
  std::string stamp = isoOf(asked);
  Outcome outcome = run(concat(
      {kVellomat, "--stats", "--start-at", stamp, "--export-json", dir.path + "/x.json", "-p", "2", "-q", "2"}, kTrue));
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_GE(outcome.wallMs, kLeadMs + 100) << "it did not wait";
  nlohmann::json json = nlohmann::json::parse(readFile(dir.path + "/x.json"));
  EXPECT_EQ(json["settings"]["startAt"], stamp);
  int64_t skew = json["startSkewMicros"].get<int64_t>();
  EXPECT_GE(skew, 0);
  EXPECT_LT(skew, kLateBoundMicros);
  int64_t start = microsOf(json["batches"][0]["start"]);
  EXPECT_GE(start, asked + skew - 1000) << json["batches"][0]["start"];  // the stamp is in milliseconds
  EXPECT_LT(start, asked + kLateBoundMicros);
  char line[128];
  std::snprintf(line, sizeof line, "Start skew: %.3f ms after %s", static_cast<double>(skew) / 1000.0, stamp.c_str());
  EXPECT_TRUE(hasLine(outcome.out, line)) << outcome.out;
  EXPECT_EQ(outcome.out.find("has passed"), std::string::npos);
}

TEST(StartAt, SecondsFromNowWaitAndAddNoLineWithoutStats) {
  TempDir dir;
  Outcome outcome = run(concat({kVellomat, "--start-at", "+1.2", "--export-json", dir.path + "/x.json"}, kTrue));
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_GE(outcome.wallMs, 1100);
  // Only the usual lines: the banner, the command, the stamps, the total.
  std::vector<std::string> out = lines(outcome.out, true);
  ASSERT_EQ(out.size(), 9u) << outcome.out;
  EXPECT_NE(out[6].find("] Start time"), std::string::npos);
  nlohmann::json json = nlohmann::json::parse(readFile(dir.path + "/x.json"));
  EXPECT_LT(json["startSkewMicros"].get<int64_t>(), kLateBoundMicros);
}

TEST(StartAt, APastInstantStartsAtOnceAndSaysHowLate) {
  TempDir dir;
  // Seconds past starts at once; more than a minute past is a mistake.
  std::string past = isoOf((utcNowMicros() / 1000000 - 3) * 1000000);
  Outcome outcome =
      run(concat({kVellomat, "--stats", "--start-at", past, "--export-json", dir.path + "/x.json"}, kTrue));
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_LT(outcome.wallMs, 5000);
  std::vector<std::string> out = lines(outcome.out, true);
  auto late = std::find_if(out.begin(), out.end(), [&](const std::string& line) {
    return line.rfind("Start at " + past + " has passed: starting ", 0) == 0;
  });
  ASSERT_NE(late, out.end()) << outcome.out;
  ASSERT_NE(late + 1, out.end());
  EXPECT_NE((late + 1)->find("] Start time"), std::string::npos) << "the line comes before the start stamp";
  double lateSeconds = std::stod(late->substr(late->find("starting ") + 9));
  nlohmann::json json = nlohmann::json::parse(readFile(dir.path + "/x.json"));
  int64_t skew = json["startSkewMicros"].get<int64_t>();
  EXPECT_NEAR(static_cast<double>(skew) / 1e6, lateSeconds, 1.0);
  EXPECT_NEAR(static_cast<double>(skew), static_cast<double>(utcNowMicros() - microsOf(past)), 3e6);
}

TEST(StartAt, ABadInstantIsRefusedWithTheUsage) {
  for (const std::string value : {"tomorrow", "2026-12-15T13:00:00", "2026-02-30T00:00:00Z", "+-1", "+1e3", ""}) {
    Outcome outcome = run(concat({kVellomat, "--start-at", value}, kTrue));
    EXPECT_EQ(outcome.status, 1) << value;
    EXPECT_NE(outcome.err.find("Vellomat: Invalid value for --start-at: " + value), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out.find("Start time"), std::string::npos);
  }
}

// ---------------------------------------------------------------- label ----

TEST(Label, ComesFromTheOptionTheEngineOrTheHostAndProcess) {
  TempDir dir;
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> env;
    std::string label;  // empty: the host's name, a dash and digits
  };
  const std::vector<Case> cases = {
      {{}, {}, ""},
      {{}, {"SLURM_PROCID=2", "SLURM_NTASKS=4"}, "slurm-2-of-4"},
      {{}, {"PARALLEL_SEQ=3"}, "parallel-3"},
      {{}, {"OMPI_COMM_WORLD_RANK=1", "OMPI_COMM_WORLD_SIZE=2"}, "mpi-1-of-2"},
      {{}, {"JOB_COMPLETION_INDEX=7"}, "k8s-7"},
      {{"--label", "edge-eu"}, {"SLURM_PROCID=2", "SLURM_NTASKS=4"}, "edge-eu"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {kVellomat};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args = concat(concat(args, {"--export-json", dir.path + "/x.json"}), kTrue);
    Outcome outcome = run(args, c.env);
    ASSERT_EQ(outcome.status, 0) << outcome.out;
    nlohmann::json json = nlohmann::json::parse(readFile(dir.path + "/x.json"));
    std::string host = json["host"];
    EXPECT_FALSE(host.empty());
    std::string label = json["label"];
    if (c.label.empty()) {
      ASSERT_EQ(label.rfind(host + "-", 0), 0u) << label;
      std::string pid = label.substr(host.size() + 1);
      EXPECT_TRUE(!pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos) << label;
    } else {
      EXPECT_EQ(label, c.label);
    }
  }
}

// ---------------------------------------------------------------- merge ----

// A child that fails now and then, the same command for every shard: exit 3
// or SIGKILL by its process id (under Wine, without a shell, always exit 3).
const std::vector<std::string> kSometimesFails =
    kWindows ? std::vector<std::string>{kProbe, "run", "NUL", "0", "3"}  // no shell: every run fails
             : std::vector<std::string>{"sh", "-c", "case $(($$ % 7)) in 0) exit 3;; 1) kill -9 $$;; esac"};

struct ShardRuns {
  std::vector<uint64_t> micros;
  std::vector<uint64_t> succeeded;           // the successful runs' times
  std::map<std::string, uint64_t> failures;  // "kind code" -> count
  uint64_t runs = 0;
  uint64_t failed = 0;
};

// Counted from the runs themselves, not from the shards' summaries.
void addShard(const nlohmann::json& json, ShardRuns* into) {
  for (const auto& batch : json["batches"]) {
    for (const auto& one : batch["runs"]) {
      into->micros.push_back(one["micros"].get<uint64_t>());
      ++into->runs;
      std::string kind = one["error"] == "timeout"  ? "timeout null"
                         : !one["signal"].is_null() ? "signal " + one["signal"].dump()
                         : one["exit"].is_null()    ? "wait null"
                         : one["exit"] != 0         ? "exit " + one["exit"].dump()
                                                    : "";
      if (kind.empty()) into->succeeded.push_back(one["micros"].get<uint64_t>());
      if (kind.empty()) continue;
      ++into->failures[kind];
      ++into->failed;
    }
  }
}

uint64_t nearestRank(const std::vector<uint64_t>& sorted, double percent) {
  size_t rank = static_cast<size_t>(std::ceil(static_cast<double>(sorted.size()) * percent / 100.0));
  return sorted[std::max<size_t>(rank, 1) - 1];
}

// Three shards as an engine would start them, together, then merged.
std::vector<std::string> runShards(const std::string& dir, int count, const std::vector<std::string>& counts,
                                   const std::vector<std::string>& command = kSometimesFails) {
  std::string at = isoOf((utcNowMicros() / 1000 + kLeadMs) * 1000);
  std::vector<std::string> files;
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    std::string file = dir + "/shard-" + std::to_string(i) + ".json";
    files.push_back(file);
    std::vector<std::string> args = {kVellomat, "--start-at", at, "--export-json", file, "--output=null"};
    args.insert(args.end(), counts.begin(), counts.end());
    args.insert(args.end(), command.begin(), command.end());
    std::string env = "PARALLEL_SEQ=" + std::to_string(i + 1);
    pid_t pid = fork();
    if (pid == 0) {
      Outcome outcome = run(args, {env});
      // What a failed shard said, for the test's log.
      if (outcome.status != 0)
        std::fprintf(stderr, "shard %d: status %d\n%s%s", i, outcome.status, outcome.out.c_str(), outcome.err.c_str());
      _exit(outcome.status);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  return files;
}

TEST(Merge, TheMergedFiguresAreThoseOfAllRunsTogether) {
  TempDir dir;
  std::vector<std::string> files = runShards(dir.path, 3, {"-p", "3", "-q", "20"});
  ShardRuns all;
  std::vector<int64_t> starts;
  for (const std::string& file : files) {
    nlohmann::json json = nlohmann::json::parse(readFile(file));
    addShard(json, &all);
    starts.push_back(microsOf(json["batches"][0]["start"]) - microsOf(json["settings"]["startAt"]));
  }
  for (int64_t late : starts) {
    EXPECT_GT(late, -1000) << "a shard started before the asked instant";  // the stamp is in milliseconds
    EXPECT_LT(late, kLateBoundMicros) << "a shard started far from the asked instant";
  }
  std::sort(all.micros.begin(), all.micros.end());
  std::sort(all.succeeded.begin(), all.succeeded.end());
  ASSERT_EQ(all.runs, 180u);
  ASSERT_GT(all.failed, 0u) << "the child never failed: the case shows nothing";

  // One check that holds and one that cannot: status 4, after the exports.
  std::string failedCheck = "failed==" + std::to_string(all.failed);
  std::vector<std::string> args = {kMerge,
                                   "--check",
                                   failedCheck,
                                   "--check",
                                   "ok.max<1us",
                                   "--stats",
                                   "--expect",
                                   "3",
                                   "--export-json",
                                   dir.path + "/m.json",
                                   "--export-csv",
                                   dir.path + "/m.csv",
                                   "--export-markdown",
                                   dir.path + "/m.md"};
  args.insert(args.end(), files.begin(), files.end());
  Outcome outcome = run(args);
  ASSERT_EQ(outcome.status, 4) << outcome.out << outcome.err;
  EXPECT_TRUE(mergeLines(outcome.err).empty()) << outcome.err;
  EXPECT_EQ(lines(outcome.out, true)[0].rfind("Shards: 3, first start ", 0), 0u) << outcome.out;
  std::vector<std::string> printed = lines(outcome.out, true);
  ASSERT_GE(printed.size(), 4u);
  EXPECT_EQ(printed[printed.size() - 4], "Checks: 1 of 2 failed") << outcome.out;
  EXPECT_EQ(printed[printed.size() - 2].rfind("  merged  " + failedCheck + " ", 0), 0u) << outcome.out;
  EXPECT_EQ(printed.back().substr(printed.back().size() - 4), "FAIL") << outcome.out;
  for (int i = 1; i <= 3; ++i) {
    EXPECT_NE(outcome.out.find("\nparallel-" + std::to_string(i) + " "), std::string::npos) << outcome.out;
  }

  nlohmann::json merged = nlohmann::json::parse(readFile(dir.path + "/m.json"));
  const nlohmann::json& summary = merged["merged"];
  EXPECT_EQ(summary["runs"], all.runs);
  EXPECT_EQ(summary["failed"], all.failed);
  std::map<std::string, uint64_t> failures;
  for (const auto& failure : summary["failures"]) {
    failures[failure["kind"].get<std::string>() + " " + failure["code"].dump()] += failure["count"].get<uint64_t>();
  }
  EXPECT_EQ(failures, all.failures);
  const nlohmann::json& times = summary["runTimeMicros"];
  EXPECT_EQ(times["min"], all.micros.front());
  EXPECT_EQ(times["max"], all.micros.back());
  EXPECT_EQ(times["p90"], nearestRank(all.micros, 90));
  EXPECT_EQ(times["p99"], nearestRank(all.micros, 99));
  // The successful runs apart, and the checks judged on the union.
  // (On Windows the child, without a shell, always fails.)
  const nlohmann::json& succeeded = summary["succeeded"];
  EXPECT_EQ(succeeded["runs"], all.succeeded.size());
  EXPECT_EQ(merged["settings"]["checks"], (nlohmann::json{failedCheck, "ok.max<1us"}));
  ASSERT_EQ(summary["checks"].size(), 2u);
  EXPECT_EQ(summary["checks"][0]["pass"], true);
  EXPECT_EQ(summary["checks"][1]["pass"], false);
  if (all.succeeded.empty()) {
    EXPECT_TRUE(succeeded["runTimeMicros"].is_null());
    EXPECT_TRUE(summary["checks"][1]["measured"].is_null());
  } else {
    EXPECT_EQ(succeeded["runTimeMicros"]["min"], all.succeeded.front());
    EXPECT_EQ(succeeded["runTimeMicros"]["max"], all.succeeded.back());
    EXPECT_EQ(succeeded["runTimeMicros"]["p90"], nearestRank(all.succeeded, 90));
    EXPECT_EQ(summary["checks"][1]["measured"], all.succeeded.back());
  }
  EXPECT_EQ(merged["shards"].size(), 3u);
  EXPECT_EQ(merged["formatVersion"], 2);
  // Each shard's machine and each batch's noise flags travel as the shard
  // wrote them; the union, on several machines, has neither.
  for (size_t i = 0; i < files.size(); ++i) {
    nlohmann::json shard = nlohmann::json::parse(readFile(files[i]));
    EXPECT_EQ(merged["shards"][i]["machine"], shard["machine"]);
    EXPECT_TRUE(shard["machine"].is_object());
  }
  EXPECT_TRUE(merged["machine"].is_null());
  EXPECT_FALSE(summary.contains("noise"));
  for (const auto& batch : merged["batches"]) EXPECT_TRUE(batch["summary"]["noise"]["fired"].is_array());
  size_t copied = 0;
  for (const auto& batch : merged["batches"]) copied += batch["runs"].size();
  EXPECT_EQ(copied, all.runs);
  EXPECT_EQ(lines(readFile(dir.path + "/m.csv"), true).size(), all.runs + 1);
  std::string markdown = readFile(dir.path + "/m.md");
  EXPECT_NE(markdown.find("| 3 | " + std::to_string(all.runs) + " | " + std::to_string(all.failed) + " | "),
            std::string::npos)
      << markdown;
  for (int i = 1; i <= 3; ++i) {
    EXPECT_NE(markdown.find("| parallel-" + std::to_string(i) + " | "), std::string::npos) << markdown;
  }
}

TEST(Merge, ShardsOfAnotherRunAreRefusedWithTheDifference) {
  TempDir dir;
  std::vector<std::string> files = runShards(dir.path, 2, {"-p", "1", "-q", "2"});
  std::string other = dir.path + "/other.json";
  Outcome shard = run(concat({kVellomat, "--export-json", other, "-p", "1", "-q", "3"}, kTrue));
  ASSERT_EQ(shard.status, 0);
  Outcome outcome = run({kMerge, files[0], other});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("ran different commands"), std::string::npos) << outcome.err;

  // The same command with another count of runs: the setting is named.
  std::vector<std::string> args = {kVellomat, "--export-json", other, "--output=null", "-p", "1", "-q", "3"};
  args.insert(args.end(), kSometimesFails.begin(), kSometimesFails.end());
  ASSERT_EQ(run(args).status, 0);
  outcome = run({kMerge, files[0], files[1], other});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("differ in settings.runsPerWorker: 3 against 2"), std::string::npos) << outcome.err;

  outcome = run({kMerge, files[0], files[0]});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("are both shard \"parallel-1\""), std::string::npos) << outcome.err;
}

TEST(Merge, AShardThatDidNotReportIsSaid) {
  TempDir dir;
  std::vector<std::string> files = runShards(dir.path, 2, {"-p", "1", "-q", "2"});
  std::string missing = dir.path + "/shard-2.json";
  Outcome outcome = run({kMerge, "--expect", "3", files[0], files[1], missing});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(hasLine(outcome.err, "vellomat-merge: cannot read " + missing)) << outcome.err;
  EXPECT_TRUE(hasLine(outcome.err, "vellomat-merge: 1 of 3 expected shards missing: 2 reported")) << outcome.err;
  EXPECT_TRUE(outcome.out.empty());

  // Without --expect, a file that is not there ends the merge as an I/O failure.
  outcome = run({kMerge, files[0], missing});
  EXPECT_EQ(outcome.status, 2);
  // A file that is no export, or JSON cut short.
  std::ofstream(dir.path + "/foreign.json") << "{\"hello\": 1}";
  std::string text = readFile(files[1]);
  std::ofstream(dir.path + "/cut.json") << text.substr(0, text.size() / 2);
  for (const std::string& bad : {dir.path + "/foreign.json", dir.path + "/cut.json"}) {
    outcome = run({kMerge, files[0], bad});
    EXPECT_EQ(outcome.status, 1) << bad;
    EXPECT_EQ(mergeLines(outcome.err).rfind("vellomat-merge: " + bad + ": ", 0), 0u) << outcome.err;
  }
}

// A base whose every run fails at once never passes for a fast one: the
// merge judges each round on its successful runs, as Vellomat does.
TEST(Merge, ACandidateWhoseRunsAllFailedIsJudgedNeitherFasterNorSlower) {
  TempDir dir;
  std::vector<std::string> command = {kProbe, "run", kWindows ? "NUL" : "/dev/null", "{ms}", "{status}"};
  std::vector<std::string> files = runShards(
      dir.path, 2,
      {"--parameter-list", "status", "1,0", "--parameter-list", "ms", "1,40", "--repeat", "6", "-p", "1", "-q", "2"},
      command);
  Outcome outcome = run(concat({kMerge, "--export-json", dir.path + "/m.json"}, files));
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  nlohmann::json merged = nlohmann::json::parse(readFile(dir.path + "/m.json"));
  const nlohmann::json& verdicts = merged["comparison"]["verdicts"];
  ASSERT_EQ(verdicts.size(), 3u) << merged.dump();
  for (const nlohmann::json& verdict : verdicts) {
    EXPECT_EQ(verdict["base"], "{status=1 ms=1}");
    EXPECT_NE(verdict["verdict"], "faster") << verdict.dump();
    EXPECT_NE(verdict["verdict"], "slower") << verdict.dump();
  }
}

// Each shard's round ran both candidates on one machine at nearly the same
// time: the merge pairs them round by round, shard by shard, and keeps each
// candidate's runs apart from the other's.
std::vector<std::string> words(const std::string& line) {
  std::istringstream stream(line);
  return {std::istream_iterator<std::string>(stream), {}};
}

std::string printedAs(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

TEST(Merge, EachCandidateStandsApartAndIsJudgedOverEveryShardsRounds) {
  TempDir dir;
  std::vector<std::string> sleep = {kProbe, "run", kWindows ? "NUL" : "/dev/null", "{ms}"};
  std::vector<std::string> files =
      runShards(dir.path, 2, {"--parameter-list", "ms", "10,60", "--repeat", "6", "-p", "1", "-q", "2"}, sleep);
  std::map<std::string, std::vector<uint64_t>> times;  // by the value of ms
  std::vector<double> ratios;                          // shard by shard, round by round
  for (const std::string& file : files) {
    nlohmann::json shard = nlohmann::json::parse(readFile(file));
    std::map<std::string, std::vector<double>> medians;
    for (const auto& batch : shard["batches"]) {
      std::string ms = batch["parameters"]["ms"];
      for (const auto& one : batch["runs"]) times[ms].push_back(one["micros"].get<uint64_t>());
      medians[ms].resize(6);
      medians[ms][batch["repeat"].get<size_t>()] = batch["summary"]["runTimeMicros"]["median"].get<double>();
    }
    for (size_t r = 0; r < 6; ++r) ratios.push_back(medians["60"][r] / medians["10"][r]);
  }
  Outcome outcome = run(concat({kMerge, "--export-json", dir.path + "/m.json", "--export-html", dir.path + "/m.html",
                                "--export-csv", dir.path + "/m.csv"},
                               files));
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  // Each CSV row names its candidate after its repeat.
  std::vector<std::string> rows = lines(readFile(dir.path + "/m.csv"), true);
  ASSERT_EQ(rows.size(), 49u);
  EXPECT_EQ(rows[0].rfind("shard,label,batch,parallel,repeat,candidate,worker,", 0), 0u) << rows[0];
  std::map<std::string, int> named;
  for (size_t i = 1; i < rows.size(); ++i) {
    // The test's labels and names hold no comma: no field is quoted.
    std::vector<std::string> fields;
    std::stringstream row(rows[i]);
    for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
    ASSERT_GT(fields.size(), 5u) << rows[i];
    ++named[fields[5]];
  }
  EXPECT_EQ(named, (std::map<std::string, int>{{"{ms=10}", 24}, {"{ms=60}", 24}}));

  nlohmann::json merged = nlohmann::json::parse(readFile(dir.path + "/m.json"));
  const nlohmann::json& candidates = merged["candidates"];
  ASSERT_EQ(candidates.size(), 2u) << merged.dump();
  for (size_t c = 0; c < 2; ++c) {
    std::string ms = c == 0 ? "10" : "60";
    std::vector<uint64_t>& own = times[ms];
    std::sort(own.begin(), own.end());
    ASSERT_EQ(own.size(), 24u);
    EXPECT_EQ(candidates[c]["name"], "{ms=" + ms + "}");
    EXPECT_EQ(candidates[c]["parameters"], (nlohmann::json{{"ms", ms}}));
    EXPECT_EQ(candidates[c]["runs"], own.size());
    EXPECT_EQ(candidates[c]["runTimeMicros"]["median"].get<double>(), (own[11] + own[12]) / 2.0);
    EXPECT_EQ(candidates[c]["runTimeMicros"]["max"], own.back());
  }
  // The report leads with the table Vellomat leads with, a row a candidate,
  // its runs per second those of all shards together.
  std::vector<std::string> printed = lines(outcome.out, true);
  ASSERT_GT(printed.size(), 4u) << outcome.out;
  EXPECT_EQ(printed[1], "Candidates over 12 rounds (\xC2\xB1: half of the runs lie this close to the median):");
  EXPECT_EQ(words(printed[2]),
            (std::vector<std::string>{"candidate", "runs", "failed", "median", "\xC2\xB1", "p99", "runs/s"}));
  for (size_t c = 0; c < 2; ++c) {
    std::vector<std::string> row = words(printed[3 + c]);
    ASSERT_EQ(row.size(), 10u) << printed[3 + c];
    EXPECT_EQ(row[0], candidates[c]["name"]);
    EXPECT_EQ(row[1], std::to_string(candidates[c]["runs"].get<uint64_t>()));
    EXPECT_EQ(row[3], printedAs("%.3f", candidates[c]["runTimeMicros"]["median"].get<double>() / 1000));
    EXPECT_EQ(row[9], printedAs("%.1f", candidates[c]["runsPerSecond"].get<double>()));
  }
  EXPECT_EQ(merged["merged"]["runs"], 48u);
  const nlohmann::json& verdict = merged["comparison"]["verdicts"][0];
  EXPECT_EQ(merged["comparison"]["rounds"], 12u);
  EXPECT_EQ(verdict["rounds"], 12u);
  EXPECT_EQ(verdict["verdict"], "slower") << verdict.dump();
  EXPECT_EQ(verdict["base"], "{ms=10}");
  EXPECT_EQ(verdict["candidate"], "{ms=60}");
  ASSERT_EQ(verdict["roundRatios"].size(), ratios.size());
  for (size_t r = 0; r < ratios.size(); ++r) EXPECT_NEAR(verdict["roundRatios"][r].get<double>(), ratios[r], 0.0006);
  EXPECT_NE(readFile(dir.path + "/m.html").find("data-candidate-verdict=\"0\" data-verdict=\"slower\""),
            std::string::npos);

  // The same verdict printed as Vellomat prints it; no run report of both
  // candidates' runs together, and each one's own only with --stats.
  EXPECT_TRUE(hasLine(outcome.out,
                      "Comparison over 12 rounds, the candidates' order drawn at random each round, each round's "
                      "median wall times paired:"))
      << outcome.out;
  EXPECT_TRUE(hasLine(outcome.out, verdict["summary"].get<std::string>())) << outcome.out;
  for (const auto& [options, reports] :
       std::vector<std::pair<std::vector<std::string>, size_t>>{{{}, 0}, {{"--stats"}, 2}}) {
    Outcome report = run(concat(concat({kMerge}, options), files));
    size_t found = 0;
    for (const std::string& line : lines(report.out, true)) found += line.rfind("Run time: ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(found, reports) << report.out;
    size_t verdict = lineStarting(lines(report.out, true), "Comparison over 12 rounds");
    size_t figures = lineStarting(lines(report.out, true), "Candidate {ms=60}, its 12 batches taken together:");
    EXPECT_EQ(figures != std::string::npos, reports > 0) << report.out;
    // After the verdicts.
    if (figures != std::string::npos) {
      EXPECT_GT(figures, verdict) << report.out;
    }
  }

  // A batch of values the lists never made, or of none, is no round of any
  // candidate: refused, with its file and place.
  const std::vector<std::pair<nlohmann::json, std::string>> strays = {
      {nlohmann::json{{"ms", "99"}}, ": batch 2, parameters {\"ms\":\"99\"}: no candidate of settings.parameters"},
      {nlohmann::json(nullptr), ": batch 2 has no parameters, while other batches name their candidates by theirs"}};
  for (const auto& [parameters, message] : strays) {
    nlohmann::ordered_json shard = nlohmann::ordered_json::parse(readFile(files[1]));  // runs stay last
    shard["batches"][2]["parameters"] = parameters;
    if (parameters.is_null()) shard["batches"][2].erase("parameters");
    std::string stray = dir.path + "/stray.json";
    std::ofstream(stray) << shard.dump();
    outcome = run({kMerge, files[0], stray});
    EXPECT_EQ(outcome.status, 1) << outcome.out;
    EXPECT_EQ(mergeLines(outcome.err), "vellomat-merge: " + stray + message + "\n");
  }
}

// Each run of {w=4} and {w=2} reports the metric work=w and takes about as
// long; their CPU times are then written as 1 ms and 3 ms a run. Each
// figure --judge names gives its own verdict, and one a merge wired to the
// wall time would miss: {w=2} is 3× slower on CPU, 2× faster on the metric.
std::string withCpuTimes(const std::string& file, const std::string& dir, uint64_t w4, uint64_t w2) {
  nlohmann::ordered_json shard = nlohmann::ordered_json::parse(readFile(file));
  for (auto& batch : shard["batches"]) {
    for (auto& one : batch["runs"]) {
      one["userMicros"] = batch["parameters"]["w"] == "4" ? w4 : w2;
      one["systemMicros"] = 0;
    }
  }
  std::string edited = dir + "/cpu-" + std::to_string(w4) + "-" + std::filesystem::path(file).filename().string();
  std::ofstream(edited) << shard.dump();
  return edited;
}

TEST(Merge, JudgeNamesTheFigureOfTheMergedVerdictsAndRefusesOneTheShardsDoNotHold) {
  TempDir dir;
  std::vector<std::string> metric = {kProbe, "metric", "x", "work", "{w}"};
  std::vector<std::string> made =
      runShards(dir.path, 2, {"--parameter-list", "w", "4,2", "--repeat", "6", "-p", "1", "-q", "2"}, metric);
  std::vector<std::string> files;
  for (const std::string& file : made) files.push_back(withCpuTimes(file, dir.path, 1000, 3000));
  struct Case {
    std::vector<std::string> judge;
    std::string heading;  // what each round paired
    std::string verdict;
    double ratio;
    std::string second;  // the second verdict's figure; empty for none
    std::string secondVerdict;
    uint64_t runs;  // each side's, as the verdict counts them
  };
  const std::vector<Case> cases = {
      {{}, "median wall times", "", 0, "", "", 0},  // as merges always judged: the wall time alone
      {{"--judge", "cpu"}, "median CPU times", "slower", 3, "wall", "", 24},
      {{"--judge", "wall"}, "median wall times", "", 0, "cpu", "slower", 24},
      {{"--judge", "metric.work.median"}, "metric.work.median figures", "faster", 0.5, "", "", 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heading);
    std::string json = dir.path + "/m.json";
    std::string page = dir.path + "/m.html";
    Outcome outcome = run(concat(concat({kMerge, "--export-json", json, "--export-html", page}, c.judge), files));
    ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    // The shards judged the wall time: nothing to say (Wine says its own).
    EXPECT_EQ(outcome.err.find("were judged on"), std::string::npos) << outcome.err;
    nlohmann::json comparison = nlohmann::json::parse(readFile(json))["comparison"];
    EXPECT_EQ(comparison["judged"], c.judge.empty() ? "wall" : c.judge[1]);
    std::vector<std::string> printed = lines(outcome.out, true);
    size_t heading = lineStarting(printed, "Comparison over 12 rounds");
    ASSERT_NE(heading, std::string::npos) << outcome.out;
    EXPECT_EQ(printed[heading],
              "Comparison over 12 rounds, the candidates' order drawn at random each round, each "
              "round's " +
                  c.heading + " paired:");
    const nlohmann::json& verdict = comparison["verdicts"][0];
    EXPECT_EQ(verdict["runs"]["base"], c.runs);
    EXPECT_EQ(printed[heading + 1], verdict["summary"]);
    if (!c.verdict.empty()) {
      EXPECT_EQ(verdict["verdict"], c.verdict) << verdict;
      EXPECT_NEAR(verdict["ratio"].get<double>(), c.ratio, 0.001) << verdict;
    }
    if (c.second.empty()) {
      EXPECT_TRUE(verdict["second"].is_null()) << verdict;
      EXPECT_TRUE(heading + 2 == printed.size() || printed[heading + 2].rfind("  ", 0) != 0) << outcome.out;
      continue;
    }
    // The second verdict under the first, as Vellomat prints it.
    const nlohmann::json& second = verdict["second"];
    EXPECT_EQ(second["figure"], c.second) << verdict;
    if (!c.secondVerdict.empty()) {
      EXPECT_EQ(second["verdict"], c.secondVerdict) << verdict;
    }
    std::string word = c.second == "cpu" ? "CPU time: " : "Wall time: ";
    EXPECT_EQ(second["summary"].get<std::string>().rfind(word, 0), 0u) << second;
    EXPECT_EQ(printed[heading + 2], "  " + second["summary"].get<std::string>()) << outcome.out;
  }
  // The page names the figure its verdicts judged.
  Outcome cpu = run(concat({kMerge, "--judge", "cpu", "--export-html", dir.path + "/cpu.html"}, files));
  ASSERT_EQ(cpu.status, 0) << cpu.err;
  EXPECT_NE(readFile(dir.path + "/cpu.html").find("<span data-judged>the CPU time (user and system)</span>"),
            std::string::npos);

  // Shards judged on another figure than the merge's: said, unless --judge chose.
  std::vector<std::string> judgedCpu;
  for (const std::string& file : files) {
    nlohmann::ordered_json shard = nlohmann::ordered_json::parse(readFile(file));
    shard["comparison"]["judged"] = "cpu";
    judgedCpu.push_back(dir.path + "/cpu-" + std::filesystem::path(file).filename().string());
    std::ofstream(judgedCpu.back()) << shard.dump();
  }
  Outcome unsaid = run(concat({kMerge}, judgedCpu));
  EXPECT_EQ(unsaid.status, 0) << unsaid.err;
  EXPECT_NE(unsaid.err.find("vellomat-merge: the shards were judged on cpu, this merge judges wall: --judge cpu "
                            "judges as they did\n"),
            std::string::npos)
      << unsaid.err;
  EXPECT_EQ(unsaid.out, run(concat({kMerge}, files)).out);
  Outcome chosen = run(concat({kMerge, "--judge", "wall"}, judgedCpu));
  EXPECT_EQ(chosen.err.find("were judged on"), std::string::npos) << chosen.err;

  // A figure the exports do not hold is refused, with why, before any verdict.
  std::vector<std::string> noCpu;
  for (const std::string& file : made) noCpu.push_back(withCpuTimes(file, dir.path, 0, 0));
  std::vector<std::string> plain;
  for (const std::string& file : made) {
    nlohmann::ordered_json shard = nlohmann::ordered_json::parse(readFile(file));
    for (auto& batch : shard["batches"]) batch.erase("parameters");
    plain.push_back(dir.path + "/plain-" + std::filesystem::path(file).filename().string());
    std::ofstream(plain.back()) << shard.dump();
  }
  const std::vector<std::tuple<std::string, std::vector<std::string>, std::string>> refused = {
      {"metric.none.median", files,
       "--judge metric.none.median: no batch of the shards reports the metric none over "
       "its successful runs"},
      {"cpu", noCpu, "--judge cpu: no successful run of the shards has a CPU time (their system gave none)"},
      {"wall", plain,
       "--judge names the figure candidates are judged on, and the shards measured none "
       "(vellomat-compare takes --judge for separate exports)"},
      {"max", files,
       "invalid value for --judge: max: a verdict judges a median, mean, p90 or p99: one run's extreme "
       "or a count is not a speed (see vellomat-merge --help)"},
  };
  for (const auto& [figure, inputs, message] : refused) {
    std::string json = dir.path + "/refused.json";
    Outcome outcome = run(concat({kMerge, "--judge", figure, "--export-json", json}, inputs));
    EXPECT_EQ(outcome.status, 1) << outcome.out;
    EXPECT_EQ(mergeLines(outcome.err), "vellomat-merge: " + message + "\n");
    EXPECT_EQ(outcome.out, "");
    EXPECT_FALSE(std::filesystem::exists(json)) << figure;
  }
}

// The page is written by the merge's own code on every system: a shard a
// row, and the union's figures where a reader of the page looks for them.
TEST(Merge, ThePageShowsEveryShardAndTheUnion) {
  TempDir dir;
  std::vector<std::string> files = runShards(dir.path, 2, {"-p", "1", "-q", "3"});
  ASSERT_EQ(
      run(concat({kMerge, "--export-html", dir.path + "/m.html", "--export-json", dir.path + "/m.json"}, files)).status,
      0);
  std::string page = readFile(dir.path + "/m.html");
  EXPECT_NE(page.find("data-batch=\"0\" data-figure=\"runs\" data-value=\"6\""), std::string::npos) << page;
  size_t rows = 0;
  for (size_t at = page.find("<tr data-shard="); at != std::string::npos; at = page.find("<tr data-shard=", at + 1))
    ++rows;
  EXPECT_EQ(rows, 2u);
  nlohmann::json merged = nlohmann::json::parse(readFile(dir.path + "/m.json"));
  for (const auto& shard : merged["shards"]) {
    EXPECT_NE(page.find("<td>" + shard["label"].get<std::string>() + "</td>"), std::string::npos) << shard["label"];
  }
  EXPECT_EQ(page.find("http://"), std::string::npos);
  EXPECT_EQ(page.find("https://"), std::string::npos);
}

}  // namespace
