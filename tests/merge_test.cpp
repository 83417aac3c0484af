// vellomat-merge over damaged and unusual inputs: real exports of two
// shards that ran together, edited one fault at a time. Each refusal must
// be one line that names the file and the place, status 1; each accepted
// input must give a merged export that parses and whose figures are those
// of the runs it holds.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

const std::string kVellomat = VELLOMAT;
const std::string kMerge = VELLOMAT_MERGE;

struct Outcome {
  std::string out;
  std::string err;
  int status;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

struct TempDir {
  std::string path;
  TempDir() {
    char pattern[] = "/tmp/vellomat-merge-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

Outcome run(const std::vector<std::string>& args) {
  TempDir dir;
  std::string outPath = dir.path + "/out";
  std::string errPath = dir.path + "/err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return Outcome{"", "spawn failed", -1};
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return Outcome{readFile(outPath), readFile(errPath),
                 WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

std::string twoDigits(int value) { return std::to_string(100 + value).substr(1); }

// The UTC instant this many milliseconds from now, as --start-at takes it.
std::string isoIn(int64_t millis) {
  using namespace std::chrono;
  int64_t micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() + millis * 1000;
  time_t seconds = static_cast<time_t>(micros / 1000000);
  tm fields{};
  gmtime_r(&seconds, &fields);
  return std::to_string(fields.tm_year + 1900) + "-" + twoDigits(fields.tm_mon + 1) + "-" + twoDigits(fields.tm_mday) +
         "T" + twoDigits(fields.tm_hour) + ":" + twoDigits(fields.tm_min) + ":" + twoDigits(fields.tm_sec) + "." +
         std::to_string(1000000 + micros % 1000000).substr(1) + "Z";
}

// Two shards of one batch that ran at the same time, and a paced pair:
// made once, each test edits copies.
struct Shards {
  std::string dir;
  std::string a;
  std::string b;
  std::string pacedA;
  std::string pacedB;
};

const Shards& shards() {
  static TempDir dir;
  static Shards made = [] {
    Shards result{dir.path, {}, {}, {}, {}};
    auto make = [&](const std::vector<std::string>& extra) {
      // One instant for both, far enough ahead for a loaded machine, and
      // runs long enough that the two batches surely overlap.
      std::string at = isoIn(1500);
      std::vector<std::thread> both;
      std::vector<std::string> texts(2);
      for (int i = 0; i < 2; ++i) {
        both.emplace_back([&, i] {
          std::string file = dir.path + "/made-" + std::to_string(i) + ".json";
          std::vector<std::string> args = {kVellomat,          "--start-at",    at,   "--label",
                                           i == 0 ? "a" : "b", "--export-json", file, "--output=null"};
          args.insert(args.end(), extra.begin(), extra.end());
          args.insert(args.end(), {"sh", "-c", "sleep 0.1; exit $(($$ % 3))"});
          Outcome outcome = run(args);
          EXPECT_EQ(outcome.status, 0) << outcome.err;
          texts[i] = readFile(file);
        });
      }
      for (std::thread& one : both) one.join();
      return texts;
    };
    std::vector<std::string> plain = make({"-p", "2", "-q", "4"});
    std::vector<std::string> paced = make({"--rate", "200", "-p", "2", "-q", "5"});
    result.a = plain[0];
    result.b = plain[1];
    result.pacedA = paced[0];
    result.pacedB = paced[1];
    return result;
  }();
  return made;
}

// The text with the first occurrence of from replaced.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The first run's "micros" field with its value replaced.
std::string firstMicros(const std::string& text, const std::string& value) {
  size_t at = text.find("\"micros\": ");
  size_t end = text.find(',', at);
  return text.substr(0, at) + "\"micros\": " + value + text.substr(end);
}

std::string moved(const std::string& text, const std::string& stamp) {
  nlohmann::ordered_json json = nlohmann::ordered_json::parse(text);
  for (auto& batch : json["batches"]) {
    batch["start"] = stamp;
    batch["end"] = stamp;
  }
  return json.dump(1);
}

uint64_t nearestRank(const std::vector<uint64_t>& sorted, double percent) {
  size_t rank = static_cast<size_t>(std::ceil(static_cast<double>(sorted.size()) * percent / 100.0));
  return sorted[std::max<size_t>(rank, 1) - 1];
}

// The merged summary recomputed from the runs the merged export holds.
void expectFiguresOfItsRuns(const nlohmann::json& merged) {
  std::vector<uint64_t> micros;
  std::map<std::string, uint64_t> failures;
  uint64_t failed = 0;
  for (const auto& batch : merged["batches"]) {
    for (const auto& one : batch["runs"]) {
      micros.push_back(one["micros"].get<uint64_t>());
      std::string kind = !one["error"].is_null() && one["error"] == "timeout" ? "timeout null"
                         : !one["signal"].is_null()                           ? "signal " + one["signal"].dump()
                         : one["exit"] != 0                                   ? "exit " + one["exit"].dump()
                                                                              : "";
      if (kind.empty()) continue;
      ++failures[kind];
      ++failed;
    }
  }
  std::sort(micros.begin(), micros.end());
  const nlohmann::json& summary = merged["merged"];
  ASSERT_EQ(summary["runs"], micros.size());
  EXPECT_EQ(summary["failed"], failed);
  std::map<std::string, uint64_t> said;
  for (const auto& failure : summary["failures"]) {
    said[failure["kind"].get<std::string>() + " " + failure["code"].dump()] = failure["count"].get<uint64_t>();
  }
  EXPECT_EQ(said, failures);
  EXPECT_EQ(summary["runTimeMicros"]["min"], micros.front());
  EXPECT_EQ(summary["runTimeMicros"]["max"], micros.back());
  EXPECT_EQ(summary["runTimeMicros"]["p90"], nearestRank(micros, 90));
  EXPECT_EQ(summary["runTimeMicros"]["p99"], nearestRank(micros, 99));
}

struct Case {
  const char* name;
  std::function<std::string(const std::string&)> edit;  // of shard a
  int status;
  std::string message;  // part of the one line; empty for an accepted input
};

TEST(MergeInputs, EachDamageIsRefusedWithItsPlaceOrMergedExactly) {
  const Shards& made = shards();
  std::string label600(600, 'x');
  const std::vector<Case> cases = {
      {"a bare number", [](const std::string&) { return "5"; }, 1, "not a Vellomat export (not a JSON object)"},
      {"a string", [](const std::string&) { return "\"export\""; }, 1, "not a Vellomat export (not a JSON object)"},
      {"null", [](const std::string&) { return "null"; }, 1, "not a Vellomat export (not a JSON object)"},
      {"nothing", [](const std::string&) { return ""; }, 1, "empty, not an export"},
      {"cut short", [](const std::string& t) { return t.substr(0, t.size() / 2); }, 1, "not JSON at byte "},
      {"negative run time", [](const std::string& t) { return firstMicros(t, "-5"); }, 1,
       "batch 0, run 0, micros: not a whole number from 0 to 9223372036854775807"},
      {"fractional run time", [](const std::string& t) { return firstMicros(t, "12.5"); }, 1,
       "batch 0, run 0, micros: not a whole number from 0 to 9223372036854775807"},
      {"run time as text", [](const std::string& t) { return firstMicros(t, "\"12\""); }, 1,
       "batch 0, run 0, micros: not a whole number from 0 to 9223372036854775807"},
      {"null run time", [](const std::string& t) { return firstMicros(t, "null"); }, 1,
       "batch 0, run 0, micros: not a whole number from 0 to 9223372036854775807"},
      {"run time over 2^63", [](const std::string& t) { return firstMicros(t, "9223372036854775808"); }, 1,
       "batch 0, run 0, micros: not a whole number from 0 to 9223372036854775807"},
      {"no run time", [](const std::string& t) { return replaced(t, "\"micros\": ", "\"microz\": "); }, 1,
       "batch 0, run 0, no micros"},
      {"a run that is an array",
       [](const std::string& t) {
         size_t at = t.find("{\"worker\"");
         return t.substr(0, at) + "[1, 2]" + t.substr(t.find('}', at) + 1);
       },
       1, "batch 0, run 0: not an object"},
      {"two batches keys", [](const std::string& t) { return t.substr(0, t.rfind('}')) + ", \"batches\": []}"; }, 1,
       "batches: given twice"},
      {"a summary edited", [](const std::string& t) { return replaced(t, "\"failed\": ", "\"failed\": 1"); }, 1,
       "batch 0, summary.failed: "},
      {"exit and signal both", [](const std::string& t) { return replaced(t, "\"signal\": null", "\"signal\": 9"); }, 1,
       "batch 0, run 0, exit and signal: exactly one of them is a number"},
      {"a label not UTF-8",
       [](const std::string& t) { return replaced(t, "\"label\": \"a\"", "\"label\": \"a\xff\""); }, 1,
       "not UTF-8 at byte "},
      {"another format version",
       [](const std::string& t) { return replaced(t, "\"formatVersion\": 2", "\"formatVersion\": 3"); }, 1,
       "export format version 3, this program reads version 2"},
      {"an object in settings",
       [](const std::string& t) { return replaced(t, "\"repeat\": 1,", "\"repeat\": 1, \"extra\": {\"k\": 1},"); }, 1,
       "differ in settings.extra: absent against {\"k\":1}"},
      {"a span apart", [](const std::string& t) { return moved(t, "2020-01-01T00:00:00.000Z"); }, 1,
       "did not run at the same time"},
      {"a long label",
       [&](const std::string& t) { return replaced(t, "\"label\": \"a\"", "\"label\": \"" + label600 + "\""); }, 0, ""},
      {"a label with quotes and a line feed",
       [](const std::string& t) { return replaced(t, "\"label\": \"a\"", "\"label\": \"a \\\"b\\\"\\n\\u00e9\""); }, 0,
       ""},
      {"as written", [](const std::string& t) { return t; }, 0, ""},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    TempDir dir;
    std::string a = dir.path + "/a.json";
    writeFile(a, one.edit(made.a));
    writeFile(dir.path + "/b.json", made.b);
    std::string merged = dir.path + "/m.json";
    Outcome outcome = run({kMerge, "--export-json", merged, a, dir.path + "/b.json"});
    EXPECT_EQ(outcome.status, one.status) << outcome.err;
    if (one.status != 0) {
      // The line names the file (beside the first shard, for a difference between them).
      EXPECT_EQ(outcome.err.rfind("vellomat-merge: ", 0), 0u) << outcome.err;
      EXPECT_NE(outcome.err.find(a), std::string::npos) << outcome.err;
      EXPECT_NE(outcome.err.find(one.message), std::string::npos) << outcome.err;
      EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
      EXPECT_FALSE(std::filesystem::exists(merged));
      continue;
    }
    EXPECT_TRUE(outcome.err.empty()) << outcome.err;
    nlohmann::json json = nlohmann::json::parse(readFile(merged));
    expectFiguresOfItsRuns(json);
    EXPECT_EQ(json["batches"][0]["label"], nlohmann::json::parse(one.edit(made.a))["label"]);
  }
}

TEST(MergeInputs, AnExportFromAPipeIsReadOnce) {
  const Shards& made = shards();
  TempDir dir;
  std::string fifo = dir.path + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  writeFile(dir.path + "/b.json", made.b);
  std::thread writer([&] { writeFile(fifo, made.a); });
  Outcome outcome = run({kMerge, "--export-json", dir.path + "/m.json", fifo, dir.path + "/b.json"});
  writer.join();
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  expectFiguresOfItsRuns(nlohmann::json::parse(readFile(dir.path + "/m.json")));
}

TEST(MergeInputs, OutputsThatNameAnInputEachOtherOrStandardOutputAreRefused) {
  const Shards& made = shards();
  TempDir dir;
  std::string a = dir.path + "/a.json";
  std::string b = dir.path + "/b.json";
  writeFile(a, made.a);
  writeFile(b, made.b);
  writeFile(dir.path + "/x", "");
  struct Row {
    std::vector<std::string> options;
    std::string message;
  };
  const std::vector<Row> rows = {
      {{"--export-json", a}, "--export-json names an export being merged: " + a},
      {{"--export-csv", dir.path + "/x", "--export-markdown", dir.path + "/./x"},
       "--export-csv and --export-markdown name the same file"},
      {{"--export-html", b}, "--export-html names an export being merged: " + b},
      {{"--export-markdown", dir.path + "/x", "--export-html", dir.path + "/./x"},
       "--export-markdown and --export-html name the same file"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = {kMerge};
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.insert(args.end(), {a, b});
    Outcome outcome = run(args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find(row.message), std::string::npos) << outcome.err;
  }
  EXPECT_EQ(readFile(a), made.a);
  // Standard output's own file, through a shell's redirection.
  std::string out = dir.path + "/out.json";
  Outcome outcome =
      run({"/bin/sh", "-c", "exec \"$0\" --export-json \"$1\" \"$2\" \"$3\" > \"$1\"", kMerge, out, a, b});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("names the file standard output goes to"), std::string::npos) << outcome.err;
}

TEST(MergeInputs, HelpAndVersionAnswer) {
  Outcome help = run({kMerge, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: vellomat-merge ", 0), 0u) << help.out;
  Outcome version = run({kMerge, "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("vellomat-merge 1.0", 0), 0u) << version.out;
}

// A path whose bytes are not UTF-8 reaches the JSON with U+FFFD in their
// place; the CSV has each run once, with its shard and label.
TEST(MergeInputs, PathsNotUtf8AndTheCsvOfShards) {
  const Shards& made = shards();
  TempDir dir;
  std::string a = dir.path + "/a\xff.json";
  writeFile(a, made.a);
  writeFile(dir.path + "/b.json", made.b);
  Outcome outcome = run(
      {kMerge, "--export-json", dir.path + "/m.json", "--export-csv", dir.path + "/m.csv", a, dir.path + "/b.json"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  nlohmann::json json = nlohmann::json::parse(readFile(dir.path + "/m.json"));
  EXPECT_EQ(json["shards"][0]["file"], dir.path + "/a\xef\xbf\xbd.json");
  std::stringstream csv(readFile(dir.path + "/m.csv"));
  std::string header;
  std::getline(csv, header);
  EXPECT_EQ(header.rfind("shard,label,batch,parallel,repeat,worker,run,startMicros,", 0), 0u) << header;
  std::map<std::string, int> perShard;
  for (std::string line; std::getline(csv, line);) ++perShard[line.substr(0, line.find(',', line.find(',') + 1))];
  EXPECT_EQ(perShard, (std::map<std::string, int>{{"0,a", 8}, {"1,b", 8}}));
}

// Paced shards: the rate section over the union, its late starts and
// response times from each run's due time.
TEST(MergeInputs, TheRateSectionCoversTheUnion) {
  const Shards& made = shards();
  TempDir dir;
  writeFile(dir.path + "/a.json", made.pacedA);
  writeFile(dir.path + "/b.json", made.pacedB);
  Outcome outcome = run({kMerge, "--export-json", dir.path + "/m.json", dir.path + "/a.json", dir.path + "/b.json"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  nlohmann::json json = nlohmann::json::parse(readFile(dir.path + "/m.json"));
  uint64_t late = 0;
  uint64_t response = 0;
  for (const auto& batch : json["batches"]) {
    for (const auto& one : batch["runs"]) {
      int64_t start = one["startMicros"].get<int64_t>();
      int64_t due = one["dueMicros"].get<int64_t>();
      if (start - due > 1000) ++late;
      response = std::max<uint64_t>(response, static_cast<uint64_t>(start + one["micros"].get<int64_t>() - due));
    }
  }
  const nlohmann::json& rate = json["merged"]["rate"];
  EXPECT_EQ(rate["asked"], 400.0);
  EXPECT_EQ(rate["late"]["count"], late);
  EXPECT_EQ(rate["responseMicros"]["max"], response);
  EXPECT_GT(rate["achieved"].get<double>(), 0);
  EXPECT_NE(outcome.out.find("Rate: asked 400.000 runs per second"), std::string::npos) << outcome.out;
}

}  // namespace
