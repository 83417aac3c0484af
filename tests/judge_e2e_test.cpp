// Candidates end to end: Vellomat with --parameter-list, hooks and the
// verdict, as real processes with real children and clocks. The hooks are
// sh command lines, so this suite is Linux's.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "stats/order.h"
#include "testsupport.h"

namespace {

const std::string kVellomat = VELLOMAT;
const std::string kProbe = PROBE;
const std::string kCompare = VELLOMAT_COMPARE;
// Vellomat on a machine whose load average reads 1000, all else real.
const std::string kBusyLoad = FAKE_BUSY_LOAD;

Outcome run(const std::vector<std::string>& args, const std::string& dir) {
  std::string line;
  for (const std::string& arg : args) line += quoted(arg) + " ";
  line += "> " + quoted(dir + "/out") + " 2> " + quoted(dir + "/err") + " </dev/null";
  Outcome outcome = runShellLine(line, dir + "/out");
  outcome.err = readFile(dir + "/err");
  return outcome;
}

TEST(Judge, AnAAAndAnABAreJudgedOnTheirRounds) {
  // Sleeps of 10 and 100 ms: the A/B is slower by far more than a busy
  // machine's launches add (tens of ms); the A/A is the same command under
  // two values of a parameter that names only its log.
  const struct {
    const char* name;
    std::vector<std::string> command;  // after the probe and its mode
    std::string slower;                // the verdict's line starts so; empty for none
    int status;                        // under --fail-if-slower 10
  } cases[] = {
      {"A/A", {"run", "{dir}/{ms}.log", "10"}, "", 0},
      {"A/B", {"run", "{dir}/log", "{ms}"}, "{ms=100} is ", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> command = {kProbe};
    for (std::string word : c.command) {
      if (word.rfind("{dir}", 0) == 0) word = dir.path + word.substr(5);
      command.push_back(word);
    }
    Outcome outcome = run(concat({kVellomat,
                                  "--parameter-list",
                                  "ms",
                                  "10,100",
                                  "--fail-if-slower",
                                  "10",
                                  "--max-time",
                                  "5s",
                                  "--seed",
                                  "4711",
                                  "--export-json",
                                  dir.path + "/x.json",
                                  "--export-markdown",
                                  dir.path + "/x.md",
                                  "--export-csv",
                                  dir.path + "/x.csv",
                                  "-p",
                                  "2",
                                  "-q",
                                  "2"},
                                 command),
                          dir.path);
    EXPECT_EQ(outcome.status, c.status) << outcome.out;
    nlohmann::json json = nlohmann::json::parse(readFile(dir.path + "/x.json"));
    // The A/B is settled at the first look; the A/A when its interval
    // lies within 1 % of no change, or when the 5 s are spent.
    int rounds = json["comparison"]["rounds"];
    std::string stop = json["comparison"]["stop"];
    if (c.slower.empty()) {
      EXPECT_TRUE(stop == "settled" || stop == "time spent") << stop;
    } else {
      EXPECT_EQ(stop, "settled");
      EXPECT_EQ(rounds, 10);
    }
    EXPECT_EQ(json["comparison"]["seed"], 4711);
    EXPECT_EQ(json["comparison"]["maxSeconds"], 5);
    EXPECT_LT(json["comparison"]["seconds"].get<double>(), 6) << outcome.out;
    EXPECT_NE(outcome.out.find("Comparison over " + std::to_string(rounds) + " rounds in "), std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.out.find(", the candidates' order drawn at random from seed 4711 each round"), std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.out.find("\nStopped after " + std::to_string(rounds) + " rounds: "), std::string::npos)
        << outcome.out;
    // Two batches a round, each naming its values, in the order the seed draws.
    ASSERT_EQ(json["batches"].size(), 2u * static_cast<size_t>(rounds));
    for (size_t i = 0; i < json["batches"].size(); ++i) {
      const char* drawn = roundOrder(4711, i / 2, 0, 2)[i % 2] == 0 ? "10" : "100";
      EXPECT_EQ(json["batches"][i]["parameters"]["ms"], drawn) << i;
    }
    EXPECT_EQ(json["settings"]["parameters"][0]["values"], nlohmann::json({"10", "100"}));
    // Each CSV row names its batch's candidate after the repeat: batch,parallel,repeat,candidate.
    std::vector<std::string> rows = lines(readFile(dir.path + "/x.csv"));
    ASSERT_EQ(rows.size(), 1 + 4 * json["batches"].size());
    EXPECT_EQ(rows[0].rfind("batch,parallel,repeat,candidate,worker,", 0), 0u) << rows[0];
    for (size_t i = 1; i < rows.size(); ++i) {
      size_t batch = std::stoul(rows[i]);
      std::string name = "{ms=" + json["batches"][batch]["parameters"]["ms"].get<std::string>() + "}";
      EXPECT_NE(rows[i].find("," + name + ","), std::string::npos) << rows[i];
    }
    const nlohmann::json& verdict = json["comparison"]["verdicts"][0];
    EXPECT_EQ(verdict["rounds"], rounds);
    EXPECT_EQ(verdict["roundRatios"].size(), static_cast<size_t>(rounds));
    std::string summary = verdict["summary"];
    EXPECT_NE(outcome.out.find(summary), std::string::npos);
    EXPECT_NE(readFile(dir.path + "/x.md").find(summary), std::string::npos);
    double ratio = verdict["ratio"];
    if (c.slower.empty()) {
      // Drift between rounds cancels: whatever is said, no change beyond 10 %.
      EXPECT_TRUE(verdict["verdict"] == "same" || verdict["verdict"] == "inconclusive" || std::abs(ratio - 1) < 0.1)
          << summary;
      EXPECT_EQ(outcome.out.find("Failed: --fail-if-slower"), std::string::npos);
    } else {
      EXPECT_EQ(verdict["verdict"], "slower") << summary;
      EXPECT_GT(ratio, 1.5) << summary;
      EXPECT_LT(ratio, 11) << summary;
      EXPECT_EQ(summary.rfind(c.slower, 0), 0u) << summary;
      EXPECT_NE(outcome.out.find("\nFailed: --fail-if-slower 10: {ms=100} is "), std::string::npos) << outcome.out;
    }
  }
}

TEST(Judge, GrowingRoundsEndWhenTheTimeIsSpentUnlessRepeatOrAShardFixesThem) {
  // Each candidate counts its runs in a file of its own and sleeps 20 ms in
  // every other batch, 1 ms in the rest, the two out of step: one is the
  // slower by far in half the rounds, the other in the other half, so no
  // look can find a change or rule one out, whatever the machine does.
  auto command = [](const std::string& dir) {
    return std::vector<std::string>{
        "--parameter-list",
        "v",
        "0,1",
        "-p",
        "1",
        "-q",
        "2",
        "sh",
        "-c",
        "n=$(cat " + dir + "/{v} 2>/dev/null || echo 0); echo $((n + 1)) > " + dir +
            "/{v}; if [ $(( (n / 2 + {v}) % 2 )) = 0 ]; then sleep 0.02; else sleep 0.001; fi"};
  };
  const struct {
    std::vector<std::string> options;
    int rounds;  // 0: as many as 2 s take
    const char* stop;
  } cases[] = {{{"--max-time", "2s", "--seed", "9"}, 0, "time spent"},
               {{"--max-time", "2s", "--seed", "9"}, 0, "time spent"},  // the same order again
               {{"--repeat", "10"}, 10, "fixed"},
               {{"--label", "one"}, 10, "fixed"}};  // a shard keeps the shards' rounds
  std::vector<std::string> orders;
  for (const auto& c : cases) {
    TempDir dir;
    Outcome outcome = run(concat(concat({kVellomat, "--output=null", "--export-json", dir.path + "/x.json"}, c.options),
                                 command(dir.path)),
                          dir.path);
    EXPECT_EQ(outcome.status, 0) << outcome.out;
    nlohmann::json json = nlohmann::json::parse(readFile(dir.path + "/x.json"));
    const nlohmann::json& comparison = json["comparison"];
    int rounds = comparison["rounds"];
    EXPECT_EQ(comparison["stop"], c.stop);
    EXPECT_EQ(json["settings"]["repeat"], rounds);
    EXPECT_EQ(json["batches"].size(), 2u * static_cast<size_t>(rounds));
    EXPECT_EQ(comparison["verdicts"][0]["rounds"], rounds);
    if (c.rounds > 0) {
      EXPECT_EQ(rounds, c.rounds);
      EXPECT_TRUE(comparison["maxSeconds"].is_null());
      EXPECT_EQ(outcome.out.find("\nStopped after"), std::string::npos) << outcome.out;
      continue;
    }
    // Within the time: the last round began while another as long as the
    // mean still fitted.
    double seconds = comparison["seconds"];
    EXPECT_GT(seconds, 1.5) << outcome.out;
    EXPECT_LT(seconds, 2.5) << outcome.out;
    EXPECT_GE(rounds, 10) << outcome.out;
    EXPECT_NE(outcome.out.find("\nStopped after " + std::to_string(rounds) +
                               " rounds: another would have passed the time, 2 s;"),
              std::string::npos)
        << outcome.out;
    const nlohmann::json& verdict = comparison["verdicts"][0];
    EXPECT_EQ(verdict["verdict"], "inconclusive") << verdict["summary"];
    // Inconclusive: the smallest change these rounds could find is beyond 10 %.
    EXPECT_GT(verdict["detectablePercent"].get<double>(), 10) << verdict["summary"];
    EXPECT_NE(verdict["summary"].get<std::string>().find(" or more would have been found"), std::string::npos);
    std::string order;
    for (const nlohmann::json& batch : json["batches"]) order += batch["parameters"]["v"].get<std::string>();
    for (size_t i = 0; i < order.size(); ++i) {
      EXPECT_EQ(order[i], roundOrder(9, i / 2, 0, 2)[i % 2] == 0 ? '0' : '1') << i;
    }
    orders.push_back(order);
  }
  ASSERT_EQ(orders.size(), 2u);
  size_t common = std::min(orders[0].size(), orders[1].size());
  EXPECT_EQ(orders[0].substr(0, common), orders[1].substr(0, common));
}

TEST(Judge, CandidatesWhoseWorkersFitTheCoresRunSideBySideElseInTurns) {
  // Two candidates of one worker each sleep 300 ms: on two cores or more
  // they start together; held to one core they take turns.
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  if (CPU_COUNT(&before) < 2) GTEST_SKIP() << "side by side needs two cores the test may use";
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  const struct {
    bool oneCore;
    bool together;
  } cases[] = {{false, true}, {true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.oneCore ? "one core" : "every core");
    TempDir dir;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (c.oneCore) {
      ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    }
    Outcome outcome = run({kVellomat, "--parameter-list", "v", "a,b", "--repeat", "2", "--seed", "1", "--export-json",
                           dir.path + "/x.json", "-p", "1", "-q", "1", "sh", "-c", "sleep 0.3; : {v}"},
                          dir.path);
    sched_setaffinity(0, sizeof before, &before);
    ASSERT_EQ(outcome.status, 0) << outcome.out;
    nlohmann::json json = nlohmann::json::parse(readFile(dir.path + "/x.json"));
    const nlohmann::json& batches = json["batches"];
    ASSERT_EQ(batches.size(), 4u);
    EXPECT_EQ(json["comparison"]["sideBySide"], c.together ? nlohmann::json({1}) : nlohmann::json::array());
    EXPECT_EQ(outcome.out.find(", side by side at -p 1, ") != std::string::npos, c.together) << outcome.out;
    for (size_t round = 0; round < 2; ++round) {
      const nlohmann::json& a = batches[2 * round];
      const nlohmann::json& b = batches[2 * round + 1];
      EXPECT_EQ(a["repeat"], round);
      EXPECT_EQ(b["repeat"], round);
      EXPECT_NE(a["parameters"], b["parameters"]);
      // Each batch's span is its own, the 300 ms of its one run.
      EXPECT_GE(b["wallMicros"].get<uint64_t>(), 300000u);
      EXPECT_EQ(a["start"] == b["start"], c.together) << a["start"] << " " << b["start"];
    }
  }
}

TEST(Judge, HooksRunInTheirOrderAsOftenAsAskedAndUntimed) {
  TempDir dir;
  std::string log = dir.path + "/log";
  auto hook = [&](const char* what) { return "echo " + std::string(what) + " {n} $VELLOMAT_WORKER >> " + log; };
  Outcome outcome = run({kVellomat,
                         "--parameter-list",
                         "n",
                         "a,b",
                         "--repeat",
                         "1",
                         "--setup",
                         hook("setup"),
                         "--cleanup",
                         hook("cleanup"),
                         "--prepare",
                         hook("prepare") + "; sleep 0.5",
                         "--conclude",
                         hook("conclude"),
                         "--worker-setup",
                         hook("wsetup"),
                         "--worker-cleanup",
                         hook("wcleanup"),
                         "--export-json",
                         dir.path + "/x.json",
                         "-p",
                         "2",
                         "-q",
                         "2",
                         "sh",
                         "-c",
                         hook("run")},
                        dir.path);
  ASSERT_EQ(outcome.status, 0) << outcome.out;
  std::vector<std::string> lines;
  std::istringstream in(readFile(log));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Each candidate's setups first, its cleanups last.
  ASSERT_EQ(lines.size(), 2u * (1 + 2 + 3 * 4 + 2 + 1));
  EXPECT_EQ(lines[0].rfind("setup a", 0), 0u);
  EXPECT_EQ(lines[1].rfind("setup b", 0), 0u);
  EXPECT_EQ(lines[lines.size() - 2].rfind("cleanup a", 0), 0u);
  EXPECT_EQ(lines.back().rfind("cleanup b", 0), 0u);
  // Each worker of each batch: its setup, then prepare, run, conclude for
  // each of its runs, then its cleanup.
  std::map<std::string, std::string> sequences;  // by candidate and worker
  for (size_t i = 2; i + 2 < lines.size(); ++i) {
    std::istringstream words(lines[i]);
    std::string what, n, worker;
    words >> what >> n >> worker;
    sequences[n + worker] += what + " ";
  }
  const std::string each = "wsetup prepare run conclude prepare run conclude wcleanup ";
  // Side by side on a machine of four cores or more, the candidates'
  // workers are numbered apart, one's 0 and 1, the other's 2 and 3; in
  // turns, each has 0 and 1.
  std::map<std::string, std::string> apart{{"a0", each}, {"a1", each}, {"b2", each}, {"b3", each}};
  std::map<std::string, std::string> swapped{{"b0", each}, {"b1", each}, {"a2", each}, {"a3", each}};
  std::map<std::string, std::string> turns{{"a0", each}, {"a1", each}, {"b0", each}, {"b1", each}};
  EXPECT_TRUE(sequences == apart || sequences == swapped || sequences == turns) << ::testing::PrintToString(sequences);
  // The run times leave the 0.5 s of each --prepare out.
  nlohmann::json json = nlohmann::json::parse(readFile(dir.path + "/x.json"));
  for (const nlohmann::json& batch : json["batches"]) {
    EXPECT_LT(batch["summary"]["runTimeMicros"]["median"].get<double>(), 450000) << batch.dump();
  }
}

TEST(Judge, AFailingHookStopsItsCandidateWithStatus2) {
  const struct {
    std::vector<std::string> options;
    std::string line;
    size_t batches;  // in the export
  } cases[] = {
      {{"--parameter-list", "n", "a,b", "--setup", "test {n} != b"},
       "--setup failed for {n=b}: exit status 1; {n=b} is not measured",
       6},
      {{"--parameter-list", "n", "a,b", "--prepare", "test {n} = b -o $VELLOMAT_RUN = 0"},
       "--prepare failed for {n=a}: exit status 1; {n=a} is not measured",
       7},
      {{"--worker-cleanup", "exit 7"}, "--worker-cleanup failed: exit status 7; the command is not measured", 1},
      {{"--setup", "kill -9 $$"}, "--setup failed: ended by signal 9; the command is not measured", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    Outcome outcome = run(concat(concat({kVellomat, "--repeat", "6", "--export-json", dir.path + "/x.json"}, c.options),
                                 {"-q", "3", "/bin/true"}),
                          dir.path);
    EXPECT_EQ(outcome.status, 2) << outcome.out;
    EXPECT_NE(outcome.out.find("\n" + c.line + "\r\n"), std::string::npos) << outcome.out;
    nlohmann::json json = nlohmann::json::parse(readFile(dir.path + "/x.json"));
    EXPECT_EQ(json["batches"].size(), c.batches);
  }
}

TEST(Judge, CandidatesShareTheChildrensOutputFileAndContradictionsAreRefused) {
  TempDir dir;
  std::string file = dir.path + "/children";
  Outcome outcome = run({kVellomat, "--parameter-list", "n", "a,b", "--repeat", "2", "--output=" + file, "-p", "2",
                         "-q", "5", "echo", "{n}"},
                        dir.path);
  ASSERT_EQ(outcome.status, 0) << outcome.out;
  // Every run's line, none written over another's.
  std::string text = readFile(file);
  EXPECT_EQ(std::count(text.begin(), text.end(), 'a'), 20);
  EXPECT_EQ(std::count(text.begin(), text.end(), 'b'), 20);
  EXPECT_EQ(text.size(), 80u);

  auto upTo = [](int last) {
    std::string list = "1";
    for (int value = 2; value <= last; ++value) list.append(",").append(std::to_string(value));
    return list;
  };
  const struct {
    std::vector<std::string> options;
    std::string line;
  } refused[] = {
      {{"--prepare", "true", "--rate", "10"}, "Both --prepare and --rate decide when a run starts"},
      {{"--fail-if-slower", "5"}, "--fail-if-slower judges candidates against the first"},
      {{"--judge", "cpu"}, "--judge names the figure candidates are judged on"},
      // 7 x 11 x 13 = 1001.
      {{"--parameter-list", "a", upTo(7), "--parameter-list", "b", upTo(11), "--parameter-list", "c", upTo(13)},
       "Too many candidates for --parameter-list: the lists make more than 1000, the most a session judges"},
      {{"--max-time", "1m"}, "--max-time and --seed set the candidates' rounds"},
      {{"--seed", "3"}, "--max-time and --seed set the candidates' rounds"},
      {{"--parameter-list", "n", "a,b", "--max-time", "1m", "--repeat", "3"},
       "Both --repeat and --max-time say how many rounds"},
      {{"--parameter-list", "n", "a,b", "--max-time", "1m", "--label", "x"}, "--max-time lets the rounds grow"},
  };
  for (const auto& c : refused) {
    outcome = run(concat(concat({kVellomat}, c.options), {"/bin/true"}), dir.path);
    EXPECT_EQ(outcome.status, 1) << outcome.out;
    EXPECT_NE(outcome.err.find("Vellomat: " + c.line), std::string::npos) << outcome.err;
  }
  // A parameter the command never names is said.
  outcome = run({kVellomat, "--parameter-list", "CC", "a,b", "--repeat", "1", "/bin/true", "{cc}"}, dir.path);
  EXPECT_NE(outcome.out.find("Note: {CC} appears nowhere in the command or its hooks"), std::string::npos);
}

TEST(Judge, SeparateExportsAreJudgedOnBatchesOnlyWhenBothRepeated) {
  TempDir dir;
  for (const char* name : {"a", "b"}) {
    for (const char* repeat : {"1", "6"}) {
      std::string file = dir.path + "/" + name + repeat + ".json";
      Outcome made = run({kVellomat, "--repeat", repeat, "--export-json", file, "-q", "3", kProbe, "run",
                          dir.path + "/log", std::string(name) == "a" ? "5" : "40"},
                         dir.path);
      ASSERT_EQ(made.status, 0) << made.out;
    }
  }
  const struct {
    const char* base;
    const char* next;
    size_t onBatches;
    bool drift;  // said whatever the noise flags: without repeats on both sides
  } cases[] = {{"a1", "b1", 0, true}, {"a1", "b6", 0, true}, {"a6", "b6", 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " " + c.next);
    Outcome outcome = run({kCompare, "--export-json", dir.path + "/c.json", dir.path + "/" + c.base + ".json",
                           dir.path + "/" + c.next + ".json"},
                          dir.path);
    ASSERT_EQ(outcome.status, 0) << outcome.out;
    nlohmann::json json = nlohmann::json::parse(readFile(dir.path + "/c.json"))["comparisons"][0];
    ASSERT_EQ(json["onBatches"].size(), c.onBatches);
    if (c.onBatches > 0) {
      const nlohmann::json& verdict = json["onBatches"][0];
      EXPECT_EQ(verdict["batches"], 6);
      EXPECT_EQ(verdict["verdict"], "slower");
      EXPECT_NE(outcome.out.find(verdict["summary"].get<std::string>()), std::string::npos);
      EXPECT_EQ(verdict["summary"].get<std::string>().rfind("On batches as units, -p 1: ", 0), 0u);
    }
    if (c.drift) {
      EXPECT_EQ(json["drift"].get<std::string>().rfind("not repeated on both sides: a drift", 0), 0u);
    }
    if (!json["drift"].is_null()) {
      EXPECT_NE(outcome.out.find("\nNote: " + json["drift"].get<std::string>()), std::string::npos);
    }
  }
}

TEST(Judge, EachCandidateLeadsWithItsOwnFiguresOverItsRounds) {
  // Each run reports its own time as a metric: the candidates' medians are
  // exact, whatever the machine does.
  const std::vector<std::string> command = {"sh", "-c", "echo req {ms}ms >> \"$VELLOMAT_METRICS\""};
  const struct {
    const char* name;
    std::vector<std::string> options;
    size_t stamps;  // batches printed as they end
    int status;
    std::vector<std::string> rows;  // each row's name, in order
    std::vector<uint64_t> runs;
    std::vector<const char*> checks;  // each row's result, "" without --check
  } cases[] = {
      {"summary alone", {"-q", "2"}, 0, 0, {"{ms=10}", "{ms=30}"}, {8, 8}, {}},
      {"each batch too", {"--per-batch", "-q", "2"}, 8, 0, {"{ms=10}", "{ms=30}"}, {8, 8}, {}},
      {"each candidate's full figures", {"--stats", "-q", "2"}, 0, 0, {"{ms=10}", "{ms=30}"}, {8, 8}, {}},
      {"checks per candidate",
       {"--check", "metric.req.median<20ms", "-q", "2"},
       0,
       4,
       {"{ms=10}", "{ms=30}"},
       {8, 8},
       {"pass", "FAIL"}},
      // A rate's figures are each batch's own: its check stays with the batches.
      {"checks per candidate at a rate",
       {"--check", "metric.req.median<20ms", "--check", "response.p99<60s", "--rate", "100", "-q", "2"},
       0,
       4,
       {"{ms=10}", "{ms=30}"},
       {8, 8},
       {"pass", "FAIL"}},
      {"a row per parallel count",
       {"--sweep", "1,2", "-q", "2"},
       0,
       0,
       {"{ms=10} -p 1", "{ms=30} -p 1", "{ms=10} -p 2", "{ms=30} -p 2"},
       {8, 8, 16, 16},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Outcome outcome = run(concat(concat({kVellomat, "--parameter-list", "ms", "10,30", "--repeat", "4", "--export-json",
                                         dir.path + "/x.json", "--export-markdown", dir.path + "/x.md"},
                                        c.options),
                                 command),
                          dir.path);
    EXPECT_EQ(outcome.status, c.status) << outcome.out;
    std::vector<std::string> all = lines(outcome.out, true);
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const std::string& l) { return l.find("] Start time") != std::string::npos; }),
              static_cast<std::ptrdiff_t>(c.stamps));
    size_t table = lineStarting(all, "Candidates over 4 rounds");
    ASSERT_NE(table, std::string::npos) << outcome.out;
    ASSERT_LT(table + 1 + c.rows.size(), all.size());
    std::istringstream heading(all[table + 1]);
    std::vector<std::string> columns{std::istream_iterator<std::string>(heading), {}};
    EXPECT_EQ(columns,
              (std::vector<std::string>{"candidate", "runs", "failed", "median", "\xC2\xB1", "p99", "req", "median"}))
        << all[table + 1];
    // Before the verdicts, and with --stats before each candidate's full figures too.
    size_t verdicts = lineStarting(all, "Comparison over 4 rounds");
    EXPECT_LT(table, verdicts);
    std::string markdown = readFile(dir.path + "/x.md");
    nlohmann::json json = nlohmann::json::parse(readFile(dir.path + "/x.json"));
    ASSERT_EQ(json["candidates"].size(), c.rows.size());
    for (size_t i = 0; i < c.rows.size(); ++i) {
      SCOPED_TRACE(c.rows[i]);
      const std::string& row = all[table + 2 + i];
      std::string median = i % 2 == 0 ? "10.000 ms" : "30.000 ms";
      EXPECT_EQ(row.rfind("  " + c.rows[i] + "  ", 0), 0u) << row;
      EXPECT_NE(row.find("  " + std::to_string(c.runs[i]) + "       0  "), std::string::npos) << row;
      EXPECT_EQ(row.substr(row.size() - median.size()), median) << row;
      EXPECT_NE(markdown.find("| `" + c.rows[i] + "` | " + std::to_string(c.runs[i]) + " | 0 | "), std::string::npos)
          << markdown;
      const nlohmann::json& candidate = json["candidates"][i];
      EXPECT_EQ(c.rows[i].rfind(candidate["name"].get<std::string>(), 0), 0u);
      EXPECT_EQ(candidate["batches"], 4);
      EXPECT_EQ(candidate["runs"], c.runs[i]);
      EXPECT_EQ(candidate["metrics"][0]["median"], i % 2 == 0 ? 10000 : 30000);
      // The spread is half the runs' distance from the median: the run times'.
      EXPECT_GE(candidate["spreadMicros"].get<double>(), 0);
      EXPECT_LE(candidate["spreadMicros"].get<double>(),
                candidate["runTimeMicros"]["max"].get<double>() - candidate["runTimeMicros"]["min"].get<double>());
      size_t figures = lineStarting(all, "Candidate " + c.rows[i] + ", its 4 batches taken together:");
      bool stats = std::find(c.options.begin(), c.options.end(), "--stats") != c.options.end();
      EXPECT_EQ(figures != std::string::npos, stats) << outcome.out;
      if (figures != std::string::npos) {
        EXPECT_GT(figures, verdicts) << outcome.out;
      }
      if (stats && figures != std::string::npos) {
        ASSERT_LT(figures + 1, all.size());
        EXPECT_EQ(all[figures + 1], "Runs: " + std::to_string(c.runs[i]) + ", failed: 0");
      }
      if (c.checks.empty()) continue;
      EXPECT_EQ(candidate["checks"][0]["pass"], std::string(c.checks[i]) == "pass");
      // The check's row, after the summary's.
      size_t checks = lineStarting(all, "Checks: ");
      ASSERT_NE(checks, std::string::npos) << outcome.out;
      ASSERT_LT(checks + 2 + i, all.size());
      const std::string& checked = all[checks + 2 + i];
      EXPECT_EQ(checked.rfind("  " + c.rows[i] + " ", 0), 0u) << checked;
      EXPECT_NE(checked.find("  metric.req.median<20ms  "), std::string::npos) << checked;
      EXPECT_EQ(checked.substr(checked.size() - 4), c.checks[i]);
    }
    if (!c.checks.empty()) {
      bool rate = std::find(c.options.begin(), c.options.end(), "--rate") != c.options.end();
      EXPECT_NE(lineStarting(all, rate ? "Checks: 1 of 10 failed" : "Checks: 1 of 2 failed"), std::string::npos)
          << outcome.out;
      // Each batch's check of the rate, after the candidates' rows.
      size_t checks = lineStarting(all, "Checks: ");
      for (size_t b = 0; rate && b < 8 && checks + 4 + b < all.size(); ++b) {
        EXPECT_NE(all[checks + 4 + b].find(", batch " + std::to_string(b + 1) + " of 8  response.p99<60s  "),
                  std::string::npos)
            << all[checks + 4 + b];
      }
      EXPECT_NE(markdown.find("| candidate | check | measured | result |"), std::string::npos) << markdown;
    }
  }
}

TEST(Judge, TheComparisonPairsCandidatesByNameOrRefusesWithTheReason) {
  TempDir dir;
  // Two exports of the same candidates, one of others, one of a part of
  // them and one of none.
  const std::pair<const char*, std::vector<std::string>> exports[] = {
      {"ab", {"--parameter-list", "n", "a,b"}},
      {"ab2", {"--parameter-list", "n", "a,b"}},
      {"other", {"--parameter-list", "m", "a,b"}},
      {"bc", {"--parameter-list", "n", "b,c"}},
      {"none", {}},
  };
  for (const auto& [name, options] : exports) {
    Outcome made =
        run(concat(concat({kVellomat, "--repeat", "6", "--export-json", dir.path + "/" + name + ".json"}, options),
                   {"-q", "3", kProbe, "run", dir.path + "/log", "1"}),
            dir.path);
    ASSERT_EQ(made.status, 0) << made.out;
  }
  const struct {
    const char* base;
    const char* next;
    int status;
    std::vector<std::string> compared;  // the candidates paired, each at every round
    std::string line;                   // on standard error, or what is not compared
  } cases[] = {
      {"ab", "ab2", 0, {"{n=a}", "{n=b}"}, ""},
      {"ab", "bc", 0, {"{n=b}"}, "Not compared: BASE's batch {n=a} -p 1, repeat 1 has no match in "},
      {"ab", "other", 1, {}, "vellomat-compare: no candidate in common: "},
      {"ab", "none", 1, {}, "vellomat-compare: "},
      {"none", "ab", 1, {}, "vellomat-compare: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " " + c.next);
    Outcome outcome = run({kCompare, "--export-json", dir.path + "/c.json", dir.path + "/" + c.base + ".json",
                           dir.path + "/" + c.next + ".json"},
                          dir.path);
    EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
    if (c.status != 0) {
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(outcome.err.rfind(c.line, 0), 0u) << outcome.err;
      EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
      // It names the candidates of the side that measured them.
      EXPECT_NE(outcome.err.find("{n=a}, {n=b}"), std::string::npos) << outcome.err;
      continue;
    }
    // Never pooled: each pair is one candidate's batch against its own.
    EXPECT_EQ(outcome.out.find("shards taken together"), std::string::npos) << outcome.out;
    if (!c.line.empty()) {
      EXPECT_NE(outcome.out.find("\n" + c.line), std::string::npos) << outcome.out;
    }
    nlohmann::json json = nlohmann::json::parse(readFile(dir.path + "/c.json"))["comparisons"][0];
    ASSERT_EQ(json["pairs"].size(), 6 * c.compared.size());
    for (size_t i = 0; i < json["pairs"].size(); ++i) {
      const nlohmann::json& pair = json["pairs"][i];
      EXPECT_NE(std::find(c.compared.begin(), c.compared.end(), pair["candidate"].get<std::string>()),
                c.compared.end());
      EXPECT_EQ(pair["baseRuns"], 3);
      EXPECT_EQ(pair["newRuns"], 3);
    }
    // Repeated on both sides: a verdict on batches as units per candidate.
    std::vector<std::string> judged;
    for (const nlohmann::json& verdict : json["onBatches"]) {
      judged.push_back(verdict["candidate"]);
      EXPECT_NE(verdict["summary"].get<std::string>().find(judged.back()), std::string::npos);
    }
    std::sort(judged.begin(), judged.end());
    EXPECT_EQ(judged, c.compared);
  }
}

TEST(Judge, TheFigureJudgedIsTheOneNamedAndTheCpuTimesVerdictStandsBesideTheWallTimes) {
  // A sleep of 100 ms against a busy loop of a few ms: the loop is far
  // faster by the wall time and far slower by the CPU time, whatever the
  // machine's load; each reports a metric, the loop's 4 times the sleep's.
  const std::string command =
      "if [ {c} = sleep ]; then sleep 0.1; echo 'm 5' >> \"$VELLOMAT_METRICS\"; "
      "else i=0; while [ $i -lt 10000 ]; do i=$((i+1)); done; echo 'm 20' >> \"$VELLOMAT_METRICS\"; fi";
  const struct {
    std::vector<std::string> judge;
    const char* judged;   // as the exports name it
    const char* paired;   // in the heading
    const char* verdict;  // of {c=loop} against {c=sleep}
    const char* second;   // the second verdict's figure and verdict; empty for none
    const char* page;     // what the page says was judged
  } cases[] = {
      {{}, "wall", "median wall times", "faster", "CPU time slower", "the wall time"},
      {{"--judge", "cpu"}, "cpu", "median CPU times", "slower", "wall time faster", "the CPU time (user and system)"},
      {{"--judge", "p90"}, "p90", "p90 wall times", "faster", "", "p90"},
      {{"--judge=metric.m.median"}, "metric.m.median", "metric.m.median figures", "slower", "", "metric.m.median"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.judged);
    TempDir dir;
    Outcome outcome =
        run(concat(concat({kVellomat, "--output=null", "--export-json", dir.path + "/x.json", "--export-markdown",
                           dir.path + "/x.md", "--export-html", dir.path + "/x.html", "--repeat", "6"},
                          c.judge),
                   {"--parameter-list", "c", "sleep,loop", "-p", "3", "-q", "1", "sh", "-c", command}),
            dir.path);
    ASSERT_EQ(outcome.status, 0) << outcome.out;
    EXPECT_NE(outcome.out.find(", each round's " + std::string(c.paired) + " paired:\r\n"), std::string::npos)
        << outcome.out;
    nlohmann::json comparison = nlohmann::json::parse(readFile(dir.path + "/x.json"))["comparison"];
    EXPECT_EQ(comparison["judged"], c.judged);
    const nlohmann::json& verdict = comparison["verdicts"][0];
    EXPECT_EQ(verdict["verdict"], c.verdict) << verdict.dump();
    std::string summary = verdict["summary"];
    EXPECT_NE(outcome.out.find("\n" + summary + "\r\n"), std::string::npos) << outcome.out;
    EXPECT_NE(readFile(dir.path + "/x.md").find(summary), std::string::npos);
    EXPECT_NE(readFile(dir.path + "/x.html").find("judged on <span data-judged>" + std::string(c.page) + "</span>"),
              std::string::npos);
    if (std::string(c.judged) == "metric.m.median") {
      EXPECT_EQ(verdict["ratio"], 4) << summary;
    }
    if (*c.second == 0) {
      EXPECT_TRUE(verdict["second"].is_null()) << verdict.dump();
      EXPECT_TRUE(verdict["disagreement"].is_null()) << verdict.dump();
      continue;
    }
    const nlohmann::json& second = verdict["second"];
    std::string secondFigure = second["figure"] == "cpu" ? "CPU time" : "wall time";
    EXPECT_EQ(secondFigure + " " + second["verdict"].get<std::string>(), c.second) << second.dump();
    // Beside the verdict, then which to believe: the sleep's waiting is
    // what the CPU time leaves out.
    EXPECT_NE(outcome.out.find(summary + "\r\n  " + second["summary"].get<std::string>() + "\r\n  " +
                               verdict["disagreement"].get<std::string>() + "\r\n"),
              std::string::npos)
        << outcome.out;
    EXPECT_EQ(verdict["disagreement"].get<std::string>().rfind(
                  "The wall time and the CPU time disagree: believe the wall time here; ", 0),
              0u);
  }
}

// Two exports, a sleep of 100 ms and a busy loop of a few ms, both
// repeated: the loop is far faster by the wall time and far slower by the
// CPU time. With --judge wall or cpu each verdict of vellomat-compare, a
// pair's and the one on batches as units, has the other figure's under
// it, as Vellomat prints it, and which to believe; without --judge, or
// where no run's CPU time is known, the report ends with its verdict.
TEST(Judge, SeparateExportsGetTheOtherFiguresVerdictUnderEachWithJudge) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> commands = {
      {"sleep", "sleep 0.1"}, {"loop", "i=0; while [ $i -lt 10000 ]; do i=$((i+1)); done"}};
  for (const auto& [name, command] : commands) {
    Outcome made = run({kVellomat, "--output=null", "--repeat", "6", "-q", "5", "--export-json",
                        dir.path + "/" + name + ".json", "sh", "-c", command},
                       dir.path);
    ASSERT_EQ(made.status, 0) << made.out;
    // The same runs as a system that gives no CPU time would write them.
    nlohmann::ordered_json json = nlohmann::ordered_json::parse(readFile(dir.path + "/" + name + ".json"));
    for (auto& batch : json["batches"]) {
      for (auto& one : batch["runs"]) one["userMicros"] = one["systemMicros"] = 0;
    }
    std::ofstream(dir.path + "/" + name + "-nocpu.json") << json.dump();
  }
  const struct {
    std::vector<std::string> judge;
    const char* inputs;   // "" or "-nocpu"
    const char* verdict;  // of the loop against the sleep, on batches as units
    const char* second;   // the second line's start; empty for none
    const char* secondVerdict;
  } cases[] = {
      {{}, "", "faster", "", ""},
      {{"--judge", "wall"}, "", "faster", "  CPU time: ", "slower"},
      {{"--judge", "cpu"}, "", "slower", "  Wall time: ", "faster"},
      {{"--judge", "wall"}, "-nocpu", "faster", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.judge.empty() ? "no --judge" : c.judge[1]) + c.inputs);
    Outcome outcome = run(concat(concat({kCompare, "--export-json", dir.path + "/c.json"}, c.judge),
                                 {dir.path + "/sleep" + c.inputs + ".json", dir.path + "/loop" + c.inputs + ".json"}),
                          dir.path);
    ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    std::vector<std::string> printed = lines(outcome.out, true);
    nlohmann::json json = nlohmann::json::parse(readFile(dir.path + "/c.json"))["comparisons"][0];
    ASSERT_EQ(json["pairs"].size(), 6u);
    ASSERT_EQ(json["onBatches"].size(), 1u);
    const nlohmann::json& onBatches = json["onBatches"][0];
    EXPECT_EQ(onBatches["verdict"], c.verdict) << onBatches;
    std::vector<nlohmann::json> verdicts(json["pairs"].begin(), json["pairs"].end());
    verdicts.push_back(onBatches);
    for (const nlohmann::json& verdict : verdicts) {
      size_t at = lineStarting(printed, verdict["summary"].get<std::string>());
      ASSERT_NE(at, std::string::npos) << outcome.out;
      if (*c.second == 0) {
        EXPECT_FALSE(verdict.contains("second")) << verdict;
        // A pair's verdict ends its table; the last, the report.
        EXPECT_TRUE(at + 1 == printed.size() || printed[at + 1].empty()) << outcome.out;
        continue;
      }
      const nlohmann::json& second = verdict["second"];
      EXPECT_EQ(second["verdict"], c.secondVerdict) << verdict;
      ASSERT_LT(at + 2, printed.size()) << outcome.out;
      EXPECT_EQ(printed[at + 1], "  " + second["summary"].get<std::string>());
      EXPECT_EQ(printed[at + 1].rfind(c.second, 0), 0u) << outcome.out;
      // The sleep's waiting is what the CPU time leaves out.
      EXPECT_EQ(printed[at + 2], "  " + verdict["disagreement"].get<std::string>());
      EXPECT_EQ(printed[at + 2].rfind("  The wall time and the CPU time disagree: believe the wall time here; ", 0), 0u)
          << outcome.out;
    }
  }
}

TEST(Judge, AVerdictIsOnTheSuccessfulRunsAndASideThatNeverSucceededGetsNoneOfSpeed) {
  // Every run of {v=1} fails at once, every run of {v=0} sleeps 20 ms.
  const struct {
    const char* values;
    int status;  // under --fail-if-slower 5
    const char* line;
    const char* gate;  // empty when the gate holds
  } cases[] = {
      {"0,1", 4, "{v=1} against {v=0}: no verdict of speed, {v=1} succeeded in 0 of 20 runs, {v=0} in 20 of 20",
       "Failed: --fail-if-slower 5: {v=1} failed more often than {v=0}: "},
      {"1,0", 0, "{v=0} against {v=1}: no verdict of speed, {v=0} succeeded in 20 of 20 runs, {v=1} in 0 of 20", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values);
    TempDir dir;
    Outcome outcome = run({kVellomat, "--export-json", dir.path + "/x.json", "-p", "1", "-q", "2", "--parameter-list",
                           "v", c.values, "--fail-if-slower", "5", "sh", "-c", "[ {v} = 1 ] && exit 1; sleep 0.02"},
                          dir.path);
    EXPECT_EQ(outcome.status, c.status) << outcome.out;
    EXPECT_NE(outcome.out.find("\n" + std::string(c.line) + "\r\n"), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.out.find(" faster than "), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.out.find("Failed: --fail-if-slower") != std::string::npos, *c.gate != 0) << outcome.out;
    if (*c.gate != 0) {
      EXPECT_NE(outcome.out.find("\n" + std::string(c.gate)), std::string::npos) << outcome.out;
    }
    nlohmann::json json = nlohmann::json::parse(readFile(dir.path + "/x.json"));
    const nlohmann::json& verdict = json["comparison"]["verdicts"][0];
    EXPECT_EQ(verdict["verdict"], "too few successful runs");
    EXPECT_EQ(verdict["succeeded"]["candidate"].get<int>() + verdict["succeeded"]["base"].get<int>(), 20);
  }
}

TEST(Judge, ALoadAverageAboveTheCoresIsNamedAgainstTheCoresTheToolMayUse) {
  cpu_set_t usable;
  ASSERT_EQ(sched_getaffinity(0, sizeof usable, &usable), 0);
  TempDir dir;
  Outcome lone = run({kBusyLoad, "--stats", "-p", "1", "-q", "2", kProbe, "run", dir.path + "/log", "1"}, dir.path);
  ASSERT_EQ(lone.status, 0) << lone.out;
  EXPECT_NE(
      lone.out.find("\nNoise: the load average at start, 1000.00, was above the " + std::to_string(CPU_COUNT(&usable)) +
                    " cores the tool may use: the figures may not be trusted\r\n"),
      std::string::npos)
      << lone.out;
}

TEST(Judge, OnAProcessorBusierThanItsCoresOnlyAWallTimeInTheSchedulersStepsIsHeldBack) {
  // Under a load average of 1000, probes that burn a set amount of
  // processor time, counted in their own CPU time so that however the
  // machine crowds them they do the same work, then wait until a set
  // instant: the wall time moves in the steps the waiting sets while the
  // CPU time keeps the work's +15 %, as on a scheduler crowded beyond its
  // cores. A sleep's waiting is the command's own, beyond any step.
  const std::vector<std::string> step = {kProbe, "step", "x", "{s}"};
  const struct {
    const char* name;
    const char* values;  // of {s}: the probe's CPU:WALL in us, or a sleep in ms
    std::vector<std::string> command;
    std::vector<std::string> options;
    // Runs a batch: a round's median of 15 steps holds through the few
    // that a crowded machine delays by a whole step.
    const char* runs;
    int heldBack;         // 1: always; 0: never; -1: as the noise lets the two intervals meet or not
    const char* verdict;  // the wall time's; empty for any but "no difference"
    const char* stop;     // why the rounds ended; empty for within the time or at it
  } cases[] = {
      {"a sleep of 10 ms against 30",
       "10,30",
       {kProbe, "run", "/dev/null", "{s}"},
       {"--max-time", "20s"},
       "5",
       0,
       "slower",
       "settled"},
      // The wall time stepped 3 ms up, beyond the work's 15 %, over rounds
      // as many as asked.
      {"a step up", "2000:6000,2300:9000", step, {"--repeat", "20"}, "15", 1, "slower", "fixed"},
      // Growing rounds, and a gate whose bound lies between the two ratios
      // and inside the verdict's interval: the rounds end once each
      // figure's own interval lies on its side of the bound.
      {"a step up, gated between",
       "2000:6000,2300:9000",
       step,
       {"--max-time", "20s", "--fail-if-slower", "20"},
       "15",
       1,
       "slower",
       "settled"},
      // The same step for both: the work's change never reaches the wall
      // time, whose own interval narrows round by round to no change.
      {"the same step", "2000:10000,2300:10000", step, {"--max-time", "20s"}, "15", -1, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Outcome outcome = run(concat(concat({kBusyLoad, "--export-json", dir.path + "/x.json", "-p", "1", "-q", c.runs,
                                         "--parameter-list", "s", c.values},
                                        c.options),
                                 c.command),
                          dir.path);
    // No gate fails: the one given lies inside the verdict's interval.
    ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    nlohmann::json json = nlohmann::json::parse(readFile(dir.path + "/x.json"));
    const nlohmann::json& comparison = json["comparison"];
    if (*c.stop != 0) {
      EXPECT_EQ(comparison["stop"], c.stop) << outcome.out;
    } else {
      EXPECT_TRUE(comparison["stop"] == "settled" || comparison["stop"] == "time spent") << outcome.out;
    }
    const nlohmann::json& verdict = comparison["verdicts"][0];
    const nlohmann::json& cpu = verdict["second"];
    std::string summary = verdict["summary"];
    EXPECT_EQ(json["machine"]["loadAverageAtStart"], 1000);
    const std::vector<std::string> noise = verdict["noise"];
    EXPECT_NE(std::find(noise.begin(), noise.end(), "loadAverage"), noise.end()) << summary;
    EXPECT_NE(summary.find("; noise flags:"), std::string::npos) << summary;
    EXPECT_NE(summary.find(" loadAverage"), std::string::npos) << summary;
    ASSERT_EQ(cpu["figure"], "cpu") << verdict.dump();
    bool heldBack = verdict["heldBack"];
    if (c.heldBack >= 0) {
      EXPECT_EQ(heldBack, c.heldBack == 1) << outcome.out;
    }
    // Whatever the wall time says, never that there is no difference.
    EXPECT_NE(verdict["verdict"], "same") << summary;
    if (*c.verdict != 0) {
      EXPECT_EQ(verdict["verdict"], c.verdict) << summary;
    }
    EXPECT_FALSE(cpu["heldBack"].get<bool>()) << cpu.dump();
    if (c.command == step) {
      EXPECT_EQ(cpu["verdict"], "slower") << cpu.dump();
    }
    EXPECT_EQ(summary.find("busier than its cores") != std::string::npos, heldBack) << summary;
    // Why they stopped, as the report gives it: a verdict left
    // inconclusive settled on the two intervals, not on a change.
    if (comparison["stop"] == "settled") {
      std::string how = heldBack && verdict["verdict"] == "inconclusive"
                            ? ", or the wall time's own interval and the CPU time's each settled where a busy "
                              "processor held the wall time back"
                            : "";
      EXPECT_NE(outcome.out.find("\nStopped after " + std::to_string(comparison["rounds"].get<int>()) +
                                 " rounds: every verdict is settled, a change found or ruled out beyond \xC2\xB1" +
                                 "1 %" + how + "; each interval"),
                std::string::npos)
          << outcome.out;
    }
    if (!heldBack) continue;
    // Held back: the wall time's interval holds the CPU time's.
    ASSERT_TRUE(verdict["interval"].is_array() && cpu["interval"].is_array()) << verdict.dump();
    EXPECT_LE(verdict["interval"][0].get<double>(), cpu["interval"][0].get<double>()) << outcome.out;
    EXPECT_GE(verdict["interval"][1].get<double>(), cpu["interval"][1].get<double>()) << outcome.out;
  }
}

}  // namespace
