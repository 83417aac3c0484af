// What runs report about themselves, end to end: real batches whose runs
// write metric lines (and one bad line, and too many bytes), through the
// report, the checks, the exports, vellomat-merge and vellomat-compare.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

const std::string kVellomat = VELLOMAT;
const std::string kMerge = VELLOMAT_MERGE;
const std::string kCompare = VELLOMAT_COMPARE;

// Runs the words through the shell with TMPDIR set, standard output and
// error into a file of the directory.
Outcome run(const std::string& dir, const std::vector<std::string>& words) {
  std::string line = "cd ";
  line += quoted(dir);
  line += " && TMPDIR=";
  line += quoted(dir + "/tmp");
  for (const std::string& word : words) {
    line += ' ';
    line += quoted(word);
  }
  line += " > out.txt 2>&1";
  return runShellLine(line, dir + "/out.txt");
}

std::string makeDir() {
  char pattern[] = "/tmp/vellomat-metrics-test-XXXXXX";
  std::string dir = mkdtemp(pattern);
  std::filesystem::create_directory(dir + "/tmp");
  return dir;
}

bool emptyDir(const std::string& dir) { return std::filesystem::is_empty(dir); }

// Each run reports its request time (run 0: 10 ms, run 1: 11 ms, ...) and a
// count of rows in two lines that add up; run 2 of worker 0 writes a bad
// line, run 3 of worker 0 more than the bound.
const char* const kReporter =
    "echo \"request $((VELLOMAT_RUN + 10))ms\" >> \"$VELLOMAT_METRICS\"; "
    "echo 'rows 2' >> \"$VELLOMAT_METRICS\"; echo 'rows 3' >> \"$VELLOMAT_METRICS\"; "
    "if [ $VELLOMAT_WORKER = 0 ] && [ $VELLOMAT_RUN = 2 ]; then echo 'inner fast' >> \"$VELLOMAT_METRICS\"; fi; "
    "if [ $VELLOMAT_WORKER = 0 ] && [ $VELLOMAT_RUN = 3 ]; then head -c 70000 /dev/zero | tr '\\0' '#' >> "
    "\"$VELLOMAT_METRICS\"; fi; exit 0";

double nearestRank(std::vector<double> values, double percent) {
  std::sort(values.begin(), values.end());
  auto rank = static_cast<size_t>(std::ceil(static_cast<double>(values.size()) * percent / 100 - 1e-9));
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

TEST(Metrics, ThroughStatsChecksExportsMergeAndCompare) {
  std::string dir = makeDir();
  // Two shards at one instant, so that the merge takes them as one batch.
  std::string shards = "at=$(date -u -d '+2 sec' +%Y-%m-%dT%H:%M:%SZ); ";
  for (const char* name : {"a", "b"}) {
    shards += kVellomat + " --stats --label " + name + " --start-at \"$at\" --export-json " + name +
              ".json --export-csv " + name +
              ".csv --check 'metric.request.p99<=13ms' --check 'metric.rows.min==5' -p 2 -q 4 sh -c " +
              quoted(kReporter) + " > " + name + ".txt 2>&1 & ";
  }
  ASSERT_EQ(run(dir, {"sh", "-c", shards + "wait"}).status, 0);
  for (const char* name : {"a", "b"}) {
    SCOPED_TRACE(name);
    std::string out = readFile(dir + "/" + name + ".txt");
    EXPECT_NE(out.find("Metric request: 8 runs, min 10.000 ms, median 11.500 ms, p90 13.000 ms, p99 13.000 ms, max "
                       "13.000 ms"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Metric rows: 8 runs, min 5, median 5, p90 5, p99 5, max 5"), std::string::npos) << out;
    // The bad line is said, never read as 0; the bytes past the bound are not read.
    EXPECT_NE(out.find("1 line in 1 run could not be read: 'inner fast'"), std::string::npos) << out;
    EXPECT_NE(out.find("1 run wrote more than 64 KiB of metrics: the rest was not read"), std::string::npos) << out;
    EXPECT_NE(out.find("Checks: all 2 passed"), std::string::npos) << out;

    nlohmann::json json = nlohmann::json::parse(readFile(dir + "/" + name + ".json"));
    const nlohmann::json& batch = json["batches"][0];
    std::vector<double> requests;
    for (const nlohmann::json& one : batch["runs"]) requests.push_back(one["metrics"]["request"].get<double>());
    const nlohmann::json& request = batch["summary"]["metrics"][0];
    EXPECT_EQ(request["name"], "request");
    EXPECT_EQ(request["unit"], "micros");
    EXPECT_EQ(request["runs"], 8);
    EXPECT_DOUBLE_EQ(request["p90"].get<double>(), nearestRank(requests, 90));
    EXPECT_DOUBLE_EQ(request["min"].get<double>(), 10000);
    EXPECT_TRUE(batch["summary"]["metrics"][1]["unit"].is_null());
    EXPECT_EQ(batch["summary"]["metricFaults"]["badLines"], 1);
    EXPECT_EQ(batch["summary"]["metricFaults"]["cutRuns"], 1);
    std::string csv = readFile(dir + "/" + name + ".csv");
    EXPECT_NE(csv.substr(0, csv.find('\n')).find(",dueMicros,metric.request,metric.rows"), std::string::npos) << csv;
  }
  // Every run's file and the directory went with the batch.
  EXPECT_TRUE(emptyDir(dir + "/tmp"));

  Outcome merged = run(dir, {kMerge, "--stats", "--check", "metric.request.runs==16", "--check",
                             "metric.request.max<13ms", "--export-json", "merged.json", "a.json", "b.json"});
  EXPECT_EQ(merged.status, 4) << merged.out;
  EXPECT_NE(merged.out.find("Metric request: 16 runs, min 10.000 ms"), std::string::npos) << merged.out;
  EXPECT_NE(merged.out.find("Checks: 1 of 2 failed"), std::string::npos) << merged.out;
  nlohmann::json union_ = nlohmann::json::parse(readFile(dir + "/merged.json"));
  EXPECT_EQ(union_["merged"]["metrics"][1]["name"], "rows");
  EXPECT_EQ(union_["merged"]["metrics"][1]["runs"], 16);

  Outcome compared = run(dir, {kCompare, "a.json", "b.json"});
  EXPECT_EQ(compared.status, 0) << compared.out;
  size_t row = compared.out.find("metric request median");
  ASSERT_NE(row, std::string::npos) << compared.out;
  std::string line = compared.out.substr(row, compared.out.find('\n', row) - row);
  size_t first = line.find("11.500 ms");
  ASSERT_NE(first, std::string::npos) << line;
  EXPECT_NE(line.find("11.500 ms", first + 1), std::string::npos) << line;
  EXPECT_NE(compared.out.find("metric rows p99"), std::string::npos) << compared.out;
  std::filesystem::remove_all(dir);
}

TEST(Metrics, TheSuccessfulRunsValuesStandApartFromTheFailedRuns) {
  std::string dir = makeDir();
  // Each worker's runs report 0 to 3; the odd ones fail. Over two batches,
  // all batches' lines take both in.
  const std::string reporter = "echo \"n $VELLOMAT_RUN\" >> \"$VELLOMAT_METRICS\"; exit $((VELLOMAT_RUN % 2))";
  Outcome once = run(dir, {kVellomat, "--stats", "-p", "2", "-q", "4", "sh", "-c", reporter});
  Outcome twice = run(dir, {kVellomat, "--stats", "--repeat", "2", "-p", "2", "-q", "4", "sh", "-c", reporter});
  const std::string lines =
      "Metric n: 8 runs, min 0, median 1.5, p90 3, p99 3, max 3\r\n"
      "Metric n of the 4 successful runs: min 0, median 1, p90 2, p99 2, max 2\r\n";
  EXPECT_NE(once.out.find(lines), std::string::npos) << once.out;
  size_t all = twice.out.find("All batches:\r\n");
  ASSERT_NE(all, std::string::npos) << twice.out;
  EXPECT_LT(twice.out.find(lines), twice.out.rfind(lines, all)) << "each batch's own: " << twice.out;
  EXPECT_NE(twice.out.find("Metric n: 16 runs, min 0, median 1.5, p90 3, p99 3, max 3\r\n"
                           "Metric n of the 8 successful runs: min 0, median 1, p90 2, p99 2, max 2\r\n",
                           all),
            std::string::npos)
      << twice.out;
  std::filesystem::remove_all(dir);
}

// A run may write its file whole and move it into place; what it left
// running may write after it ended, into a file no later run reads.
TEST(Metrics, AFileMovedInPlaceCountsAndALateLineCountsForNoRun) {
  std::string dir = makeDir();
  Outcome outcome = run(dir, {kVellomat, "--stats", "-q", "4", "sh", "-c",
                              "echo 'whole 1' > \"$VELLOMAT_METRICS.part\"; mv \"$VELLOMAT_METRICS.part\" "
                              "\"$VELLOMAT_METRICS\"; if [ $VELLOMAT_RUN = 0 ]; then (sleep 0.2; echo 'late 1' >> "
                              "\"$VELLOMAT_METRICS\") & fi; sleep 0.15"});
  ASSERT_EQ(outcome.status, 0) << outcome.out;
  EXPECT_NE(outcome.out.find("Metric whole: 4 runs, min 1, median 1, p90 1, p99 1, max 1\r\n"), std::string::npos)
      << outcome.out;
  EXPECT_EQ(outcome.out.find("Metric late"), std::string::npos) << outcome.out;
  EXPECT_TRUE(emptyDir(dir + "/tmp"));
  std::filesystem::remove_all(dir);
}

TEST(Metrics, AFigureTakenFromEachRunsOutput) {
  std::string dir = makeDir();
  Outcome outcome = run(dir, {kVellomat, "--stats", "--export-json", "out.json", "--metric", "took=took ([0-9.]+ ?ms)",
                              "--metric", "hits=^hits=([0-9]+)$", "-q", "3", "sh", "-c",
                              "echo \"took 1$VELLOMAT_RUN.5 ms\"; echo hits=4; echo hits=5x; echo took never"});
  ASSERT_EQ(outcome.status, 0) << outcome.out;
  EXPECT_NE(outcome.out.find("Metric took: 3 runs, min 10.500 ms, median 11.500 ms"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("Metric hits: 3 runs, min 4, median 4"), std::string::npos) << outcome.out;
  // What the runs printed was read, not shown.
  EXPECT_EQ(outcome.out.find("\nhits=5x"), std::string::npos) << outcome.out;
  nlohmann::json json = nlohmann::json::parse(readFile(dir + "/out.json"));
  EXPECT_DOUBLE_EQ(json["batches"][0]["runs"][2]["metrics"]["took"].get<double>(), 12500);
  EXPECT_TRUE(emptyDir(dir + "/tmp"));
  // A bad expression or name is refused before anything runs.
  for (const char* bad : {"took=took (", "took=no group", "a b=(x)", "o=(1)\\1"}) {
    outcome = run(dir, {kVellomat, "--metric", bad, "true"});
    EXPECT_EQ(outcome.status, 1) << bad;
    EXPECT_NE(outcome.out.find("Invalid value for --metric"), std::string::npos) << outcome.out;
  }
  std::filesystem::remove_all(dir);
}

std::vector<std::string> csvFields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
  if (!line.empty() && line.back() == ',') fields.emplace_back();
  return fields;
}

// The merged CSV has a column a metric of any shard, in the order first
// met; each shard's values land in their columns whatever its own order,
// and a shard that never reported one leaves it empty.
TEST(Metrics, TheMergedCsvHasEveryShardsMetrics) {
  std::string dir = makeDir();
  // The runs last long enough that the shards, started at one instant,
  // overlap however late a loaded machine starts one of them.
  const std::string reporter =
      "if [ \"$SHARD\" = b ]; then echo 'wait 2.5ms' >> \"$VELLOMAT_METRICS\"; fi; "
      "echo \"rows $VELLOMAT_RUN\" >> \"$VELLOMAT_METRICS\"; sleep 0.1";
  std::string shards = "at=$(date -u -d '+2 sec' +%Y-%m-%dT%H:%M:%SZ); ";
  for (const char* name : {"a", "b"}) {
    shards += std::string("SHARD=") + name + " " + kVellomat + " --label " + name +
              " --start-at \"$at\" --export-json " + name + ".json -q 3 sh -c " + quoted(reporter) + " > /dev/null & ";
  }
  ASSERT_EQ(run(dir, {"sh", "-c", shards + "wait"}).status, 0);
  Outcome merged = run(dir, {kMerge, "--export-csv", "merged.csv", "a.json", "b.json"});
  ASSERT_EQ(merged.status, 0) << merged.out;
  std::stringstream csv(readFile(dir + "/merged.csv"));
  std::string header;
  std::getline(csv, header);
  EXPECT_NE(header.find(",dueMicros,metric.rows,metric.wait"), std::string::npos) << header;
  size_t rows = 0;
  for (std::string line; std::getline(csv, line); ++rows) {
    std::vector<std::string> fields = csvFields(line);
    ASSERT_EQ(fields.size(), 18u) << line;
    EXPECT_EQ(std::stod(fields[16]), std::stod(fields[6])) << line;  // rows: the run's number
    if (fields[1] == "a") {
      EXPECT_EQ(fields[17], "") << line;
    } else {
      EXPECT_EQ(std::stod(fields[17]), 2500) << line;
    }
  }
  EXPECT_EQ(rows, 6u);
  // The rows waited in a file that has no name: nothing is left of it.
  EXPECT_TRUE(emptyDir(dir + "/tmp"));
  std::filesystem::remove_all(dir);
}

// Every candidate's runs report, not the first's alone, each its own
// values, through the file and --metric alike; a hook is no run and gets no
// file of its own.
TEST(Metrics, EveryCandidateReportsAndNoHook) {
  std::string dir = makeDir();
  Outcome outcome =
      run(dir, {kVellomat, "--stats", "--export-json", "out.json", "--parameter-list", "v", "1,2", "--repeat", "2",
                "--metric", "said=^said ([0-9]+)$", "--prepare", "test -z \"$VELLOMAT_METRICS\"", "-q", "2", "sh", "-c",
                "echo 'wrote {v}' >> \"$VELLOMAT_METRICS\"; echo 'said 1{v}'"});
  ASSERT_EQ(outcome.status, 0) << outcome.out;
  nlohmann::json json = nlohmann::json::parse(readFile(dir + "/out.json"));
  ASSERT_EQ(json["batches"].size(), 4u) << outcome.out;
  for (const nlohmann::json& batch : json["batches"]) {
    ASSERT_EQ(batch["runs"].size(), 2u) << outcome.out;
    double value = batch["parameters"]["v"] == "2" ? 2 : 1;
    for (const nlohmann::json& one : batch["runs"]) {
      EXPECT_DOUBLE_EQ(one["metrics"]["wrote"].get<double>(), value) << batch["parameters"];
      EXPECT_DOUBLE_EQ(one["metrics"]["said"].get<double>(), 10 + value) << batch["parameters"];
    }
  }
  EXPECT_TRUE(emptyDir(dir + "/tmp"));
  std::filesystem::remove_all(dir);
}

// Only a regular file at a run's VELLOMAT_METRICS is read: a FIFO (that no
// writer opens), a link (to a file that holds a line) and a folder (with
// folders in it) are the run's bad reports, counted and said, and each
// goes, the folder with the directory.
TEST(Metrics, WhatIsNoRegularFileIsABadReportAndGoes) {
  struct Case {
    const char* name;
    std::string command;
  };
  const Case cases[] = {
      {"a FIFO", "rm -f \"$VELLOMAT_METRICS\"; mkfifo \"$VELLOMAT_METRICS\""},
      {"a link", "echo 'x 1' > ../x; ln -s \"$PWD/../x\" \"$VELLOMAT_METRICS\""},
      {"a folder", "mkdir -p \"$VELLOMAT_METRICS/sub/deeper\"; echo 'x 1' > \"$VELLOMAT_METRICS/sub/deeper/x\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = makeDir();
    std::filesystem::create_directory(dir + "/work");
    // Bounded: a tool that waits for the FIFO's writer would wait for good.
    Outcome outcome = run(dir, {"timeout", "60", kVellomat, "--stats", "--export-json", "out.json", "-q", "3", "sh",
                                "-c", "cd work && " + c.command});
    ASSERT_EQ(outcome.status, 0) << outcome.out;
    EXPECT_NE(outcome.out.find("3 runs left no regular file at VELLOMAT_METRICS (a FIFO, a folder, a link): not read"),
              std::string::npos)
        << outcome.out;
    EXPECT_EQ(outcome.out.find("Metric x"), std::string::npos) << outcome.out;
    nlohmann::json json = nlohmann::json::parse(readFile(dir + "/out.json"));
    EXPECT_EQ(json["batches"][0]["summary"]["metricFaults"]["notFileRuns"], 3);
    EXPECT_TRUE(emptyDir(dir + "/tmp"));
    std::filesystem::remove_all(dir);
  }
}

TEST(Metrics, AStopLeavesNoReportDirectory) {
  std::string dir = makeDir();
  Outcome outcome =
      run(dir, {"sh", "-c", kVellomat + " --stats -p 2 -q 1 sleep 5 & pid=$!; sleep 1; kill -TERM $pid; wait $pid"});
  EXPECT_EQ(outcome.status, 143) << outcome.out;
  EXPECT_TRUE(emptyDir(dir + "/tmp"));
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// GNU time's figure for the same command, from a process of its own.
uint64_t timedPeak(const std::string& dir, const std::string& command) {
  EXPECT_EQ(std::system(("/usr/bin/time -o " + dir + "/peak -f %M " + command).c_str()), 0);
  return std::stoull(readFile(dir + "/peak"));
}

TEST(Metrics, TheLauncherGivesASmallChildsOwnPeak) {
  if (access("/usr/bin/time", X_OK) != 0) {
    if (std::getenv("VELLOMAT_REQUIRE_ALL") != nullptr) FAIL() << "no /usr/bin/time";
    GTEST_SKIP() << "no /usr/bin/time (apt-get install time)";
  }
  std::string dir = makeDir();
  struct Case {
    const char* command;
    double least;  // of GNU time's figure
    double most;
  };
  // A program's own peak varies from run to run, /bin/true's by a sixth
  // when many run at once (912 against 1080 KiB seen; medians of five 972
  // against 1076 under the sanitizers' suite), that of dd with its 50 MiB
  // buffer by a few hundred KiB: medians of five against five. The fault to
  // catch, the tool's own peak folded in, is several MiB above.
  const Case cases[] = {{"/bin/true", 0.6, 1.25},
                        {"dd if=/dev/zero of=/dev/null bs=50M count=1 status=none", 0.95, 1.01}};
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Outcome outcome = run(dir, {"sh", "-c", kVellomat + " --peak=launcher --export-json peak.json -q 5 " + c.command});
    ASSERT_EQ(outcome.status, 0) << outcome.out;
    std::vector<double> timed;
    for (int i = 0; i < 5; ++i) timed.push_back(static_cast<double>(timedPeak(dir, c.command)));
    nlohmann::json json = nlohmann::json::parse(readFile(dir + "/peak.json"));
    EXPECT_EQ(json["settings"]["peak"], "launcher");
    std::vector<double> ours;
    for (const nlohmann::json& one : json["batches"][0]["runs"]) {
      ASSERT_TRUE(one["peakKiB"].is_number()) << one;
      EXPECT_EQ(one["exit"], 0);
      ours.push_back(one["peakKiB"].get<double>());
    }
    ASSERT_EQ(ours.size(), 5u);
    EXPECT_LE(median(ours), median(timed) * c.most);
    EXPECT_GE(median(ours), median(timed) * c.least);
  }
  // A program that cannot start fails its runs as under a shell.
  Outcome outcome = run(dir, {kVellomat, "--peak=launcher", "--stats", "-q", "2", "/no/such/program"});
  EXPECT_NE(outcome.out.find("Runs: 2, failed: 2 (exit 127: 2)"), std::string::npos) << outcome.out;
  std::filesystem::remove_all(dir);
}

}  // namespace
