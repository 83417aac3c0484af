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

#include "testsupport.h"

// Spawns the built programs as child processes over export files and checks the exit status, the
// captured output and the files written. Most tests take their input texts from shards(), which
// makes real exports once per process; they edit copies with replaced, edited, firstMicros or
// moved, write them into a directory of their own and pass the paths to run(). Expected figures
// are mostly recomputed from the runs in the output, as in expectFiguresOfItsRuns, because real
// run times differ each time. Two shards can be merged only if they ran at the same time, so
// whatever makes a pair first takes one start instant from isoIn.
extern char** environ;

namespace {

// These come from macros the build defines. run() hands the first argument to posix_spawn, which
// does not search PATH, so each must be a path that can be opened as it stands.
const std::string kVellomat = VELLOMAT;
const std::string kMerge = VELLOMAT_MERGE;
const std::string kCompare = VELLOMAT_COMPARE;

// Where a program's standard output goes: a file to read back, nowhere (the
// descriptor closed), a pipe whose reader has gone, or a full disk.
enum class Output { file, closed, gone, full };

// Starts args[0] with the whole list as its argument vector and waits for it through awaitChild.
// Standard error always goes to a file; standard output goes where output says. The directory is
// local to the call, so two threads may call this at once without sharing a file, as shards()
// does.
Outcome run(const std::vector<std::string>& args, Output output = Output::file) {
  TempDir dir;
  std::string outPath = dir.path + "/out";
  std::string errPath = dir.path + "/err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // -1 marks that no pipe was made; the close after the spawn tests for it.
  int gone[2] = {-1, -1};
  if (output == Output::file) {
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  } else if (output == Output::closed) {
    // The child starts without descriptor 1, so the next file it opens can be given that very
    // number. A program that then wrote its report to descriptor 1 would write into its own
    // export.
    posix_spawn_file_actions_addclose(&actions, 1);
  } else if (output == Output::full) {
    // Opening /dev/full succeeds and each write to it fails with ENOSPC, so the program learns of
    // the trouble only when it writes or flushes.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
  } else if (pipe(gone) == 0) {
    // The read end is closed before the child exists, so nobody can read the pipe and the child's
    // first write already meets the broken pipe, with no race against a reader that leaves later.
    close(gone[0]);
    posix_spawn_file_actions_adddup2(&actions, gone[1], 1);
  }
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  // posix_spawn wants char* without const but does not change the strings. The pointers lead into
  // args, which outlives the spawn, and the list must end with a null pointer.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // Taken before the spawn, so that a time reckoned from it includes starting the process.
  double started = steadyNowMs();
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copy as descriptor 1 by now; without this the parent would lose a
  // descriptor on each such call.
  if (gone[1] >= 0) close(gone[1]);
  // posix_spawn returns its error instead of setting errno. The status -1 matches no status that a
  // test expects, so a program that cannot be started fails the caller's status check.
  if (spawned != 0) return Outcome{"", "spawn failed", -1, 0};
  return awaitChild(pid, outPath, errPath, started);
}

// Adding 100 supplies the leading zero, which substr then uncovers: 7 gives "107" and so "07".
// Holds for 0 to 99 only.
std::string twoDigits(int value) { return std::to_string(100 + value).substr(1); }

// The UTC instant this many milliseconds from now, as --start-at takes it.
std::string isoIn(int64_t millis) {
  using namespace std::chrono;
  // Counted in microseconds throughout, so the fraction of the second survives; the whole seconds
  // are split off for gmtime_r below.
  int64_t micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() + millis * 1000;
  time_t seconds = static_cast<time_t>(micros / 1000000);
  tm fields{};
  gmtime_r(&seconds, &fields);
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions. The fraction keeps its
  // leading zeros by the same trick as twoDigits: 4500 microseconds give "1004500" and so
  // ".004500".
  return std::to_string(fields.tm_year + 1900) + "-" + twoDigits(fields.tm_mon + 1) + "-" + twoDigits(fields.tm_mday) +
         "T" + twoDigits(fields.tm_hour) + ":" + twoDigits(fields.tm_min) + ":" + twoDigits(fields.tm_sec) + "." +
         std::to_string(1000000 + micros % 1000000).substr(1) + "Z";
}

// Two shards of one batch that ran at the same time, and a paced pair:
// made once, each test edits copies.
struct Shards {
  std::string dir;
  // These fields hold the JSON texts themselves, not paths. Each test writes them out where it
  // needs them, so no edit can reach another test.
  std::string a;
  std::string b;
  std::string pacedA;
  std::string pacedB;
  std::string candidatesA;  // of --parameter-list v 1,2 over two rounds
  std::string candidatesB;
};

// The exports are made on the first call, inside whichever test comes first, and a failure to make
// them is reported there. The directory is declared before the texts because the initializer
// writes into it.
const Shards& shards() {
  static TempDir dir;
  static Shards made = [] {
    Shards result{dir.path, {}, {}, {}, {}, {}, {}};
    // Runs one command as two shards, labelled a and b, and returns both export texts. The file
    // names are the same on each call, so a text has to be read before the next call overwrites
    // its file; the threads do that themselves.
    auto make = [&](const std::vector<std::string>& extra, const std::string& command) {
      // One instant for both, far enough ahead for a loaded machine, and
      // runs long enough that the two batches surely overlap.
      std::string at = isoIn(1500);
      std::vector<std::thread> both;
      // Sized before the threads start: each writes its own element, and nothing may reallocate
      // the vector meanwhile.
      std::vector<std::string> texts(2);
      for (int i = 0; i < 2; ++i) {
        // i is copied because the loop changes it while the thread runs. The other names are
        // captured by reference, which holds because both threads are joined before the lambda
        // returns.
        both.emplace_back([&, i] {
          std::string file = dir.path + "/made-" + std::to_string(i) + ".json";
          std::vector<std::string> args = {kVellomat,          "--start-at",    at,   "--label",
                                           i == 0 ? "a" : "b", "--export-json", file, "--output=null"};
          args.insert(args.end(), extra.begin(), extra.end());
          args.insert(args.end(), {"sh", "-c", command});
          Outcome outcome = run(args);
          EXPECT_EQ(outcome.status, 0) << outcome.err;
          texts[i] = readFile(file);
        });
      }
      for (std::thread& one : both) one.join();
      return texts;
    };
    // The process number modulo 3 gives exit codes 0, 1 and 2, so a shard usually holds both
    // successes and failures of two kinds. Which runs fail is not known beforehand; tests have to
    // count them from the export.
    const std::string command = "sleep 0.1; exit $(($$ % 3))";
    // Two workers with four runs each make 8 runs per shard, 16 in a merge. The CSV test counts on
    // the 8.
    std::vector<std::string> plain = make({"-p", "2", "-q", "4"}, command);
    // Each shard is asked for 200 runs a second, which the rate test expects to find summed to 400
    // for the pair.
    std::vector<std::string> paced = make({"--rate", "200", "-p", "2", "-q", "5"}, command);
    result.a = plain[0];
    result.b = plain[1];
    result.pacedA = paced[0];
    result.pacedB = paced[1];
    // Each candidate's runs report a metric of their own value: v ms.
    std::vector<std::string> candidates = make({"--parameter-list", "v", "1,2", "--repeat", "2", "-q", "2"},
                                               "echo \"v {v}ms\" >> \"$VELLOMAT_METRICS\"; " + command);
    // Two values over two rounds make 4 batches per shard, the number that one refusal in the
    // table of damages quotes.
    result.candidatesA = candidates[0];
    result.candidatesB = candidates[1];
    return result;
  }();
  return made;
}

// The text with the first occurrence of from replaced.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // A pattern that is not found is a test failure rather than a silent pass-through; otherwise a
  // change in the export's spacing or key names would leave the input undamaged and the case would
  // test nothing.
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The first run's "micros" field with its value replaced.
std::string firstMicros(const std::string& text, const std::string& value) {
  // value goes in as raw JSON, so it may be a negative number, null or a quoted string. The old
  // value is taken to end at the next comma, so micros must not be the last field of its run. The
  // quote before the name keeps keys such as runTimeMicros from matching.
  size_t at = text.find("\"micros\": ");
  size_t end = text.find(',', at);
  return text.substr(0, at) + "\"micros\": " + value + text.substr(end);
}

// Gives each batch the same start and end, so the shard's whole span shrinks to one instant, far
// from the other shard's when the stamp is an old one. The runs themselves stay as they were.
std::string moved(const std::string& text, const std::string& stamp) {
  nlohmann::ordered_json json = nlohmann::ordered_json::parse(text);
  for (auto& batch : json["batches"]) {
    batch["start"] = stamp;
    batch["end"] = stamp;
  }
  return json.dump(1);
}

// The smallest value with at least percent of the values at or below it, as the rank is rounded
// up. For 16 runs p90 is rank ceil(14.4) = 15, index 14, and p99 is rank ceil(15.84) = 16, the
// largest. sorted must be ascending and not empty; the lower bound of 1 keeps a percent of 0 from
// reaching index -1.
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
      // The order decides: a run whose error is "timeout" counts as a timeout whatever its signal
      // or exit say, then a signal, then an exit code other than 0. The key is the kind and the
      // code as JSON prints it, such as "exit 2" or "timeout null", the same form that is built
      // from the summary's failures below.
      std::string kind = !one["error"].is_null() && one["error"] == "timeout" ? "timeout null"
                         : !one["signal"].is_null()                           ? "signal " + one["signal"].dump()
                         : one["exit"] != 0                                   ? "exit " + one["exit"].dump()
                                                                              : "";
      // An empty kind is a successful run: its time counts, its outcome adds no failure.
      if (kind.empty()) continue;
      ++failures[kind];
      ++failed;
    }
  }
  std::sort(micros.begin(), micros.end());
  const nlohmann::json& summary = merged["merged"];
  // Asserted, not just expected, because the figures below mean nothing if the merge holds a
  // different number of runs. It leaves this helper only; the calling test goes on.
  ASSERT_EQ(summary["runs"], micros.size());
  EXPECT_EQ(summary["failed"], failed);
  // Both sides are compared as maps, so the order in which the summary lists its failures does not
  // matter, while a kind missing on either side or a differing count does.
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

// One row of the damage table: how to spoil the input and what the merge must answer. Accepted
// inputs are rows as well, with status 0 and an edit that may return the text unchanged.
struct Case {
  const char* name;
  std::function<std::string(const std::string&)> edit;  // of shard a
  int status;
  std::string message;      // part of the one line; empty for an accepted input
  bool candidates = false;  // of the shards that measured candidates, each edited, as their settings must agree
};

// The export with its JSON edited.
std::string edited(const std::string& text, const std::function<void(nlohmann::ordered_json*)>& edit) {
  // Suits damage that is still well-formed JSON. A key given twice or bytes that are not UTF-8
  // cannot pass through parse and dump, so those cases edit the text with replaced instead. The
  // ordered type keeps the keys in their written order.
  nlohmann::ordered_json json = nlohmann::ordered_json::parse(text);
  edit(&json);
  return json.dump(1);
}

// "0" to "99", all different, so that a list made of them cannot be refused for a repeated value
// before its size is judged.
nlohmann::ordered_json hundredValues() {
  nlohmann::ordered_json values = nlohmann::ordered_json::array();
  for (int i = 0; i < 100; ++i) values.push_back(std::to_string(i));
  return values;
}

// Each case writes shard a edited and shard b, merges them and takes one of two paths. A refusal
// must be a single line with the program's name, the file and the place, and must leave no export.
// An accepted input must merge to figures that match its runs, and the comparison must accept the
// same pair and write its page.
TEST(MergeInputs, EachDamageIsRefusedWithItsPlaceOrMergedExactly) {
  const Shards& made = shards();
  std::string label600(600, 'x');
  // Batches and runs are numbered from 0 in the messages. The largest run time allowed is 2^63 -
  // 1, so 9223372036854775808 is the first value past it. The edited summary gets a 1 put before
  // its digits, so a failed count of 3 becomes 13 and no longer agrees with the runs of the batch.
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
         // Cuts from the brace that opens the first run to the next closing brace, which is the
         // run's own as long as a run holds no nested object. The array put in its place leaves
         // the JSON well-formed, so it is the shape that must be refused.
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
      // Text no page may hold, shown as the replacement character.
      {"a label and a host with NUL",
       [](const std::string& t) {
         return edited(t, [](nlohmann::ordered_json* json) {
           (*json)["label"] = std::string("a\0b", 3);
           (*json)["host"] = std::string("h\0", 2);
         });
       },
       0, ""},
      // What Vellomat itself would refuse of candidates, or never write.
      {"a value twice",
       [](const std::string& t) {
         return edited(t, [](nlohmann::ordered_json* json) {
           (*json)["settings"]["parameters"][0]["values"] = {"1", "2", "2"};
         });
       },
       1, "settings.parameters[0].values: \"2\" twice", true},
      {"a list's name twice",
       [](const std::string& t) {
         return edited(t, [](nlohmann::ordered_json* json) {
           // The copy repeats the values along with the name; the refusal is expected to speak of
           // the name.
           auto& lists = (*json)["settings"]["parameters"];
           lists.push_back(lists[0]);
         });
       },
       1, "settings.parameters: the name \"v\" twice", true},
      {"lists whose product passes the bound",
       [](const std::string& t) {
         return edited(t, [](nlohmann::ordered_json* json) {
           // With v's two values this asks for 2 x 100 x 100 x 100 x 100 = 200,000,000 candidates
           // against a bound of 1000. The refusal has to come from the sizes, as building the
           // combinations would take far too long.
           for (const char* name : {"a", "b", "c", "d"}) {
             (*json)["settings"]["parameters"].push_back({{"name", name}, {"values", hundredValues()}});
           }
         });
       },
       1, "settings.parameters: the lists make more than 1000 candidates", true},
      {"a round past the settings' rounds",
       [](const std::string& t) {
         return edited(t, [](nlohmann::ordered_json* json) { (*json)["batches"][0]["repeat"] = 15; });
       },
       1, "batch 0, repeat 15: beyond the 2 rounds of settings.repeat", true},
      {"a round past the batches",
       [](const std::string& t) {
         // settings.repeat is raised as well, so that round 300000 lies within the settings'
         // rounds and only the comparison with the 4 batches present can refuse it. The case
         // before this one covers the settings' own bound.
         return edited(t, [](nlohmann::ordered_json* json) {
           (*json)["settings"]["repeat"] = 300001;
           (*json)["batches"][0]["repeat"] = 300000;
         });
       },
       1, "batch 0, repeat 300000: beyond the 4 batches of its shard", true},
      {"candidates as written", [](const std::string& t) { return t; }, 0, "", true},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    TempDir dir;
    std::string a = dir.path + "/a.json";
    // For candidate cases the same edit is applied to shard b below; were only one side edited,
    // the merge could refuse the pair for differing settings and never reach the rule under test.
    writeFile(a, one.edit(one.candidates ? made.candidatesA : made.a));
    writeFile(dir.path + "/b.json", one.candidates ? one.edit(made.candidatesB) : made.b);
    std::string merged = dir.path + "/m.json";
    Outcome outcome =
        run({kMerge, "--export-json", merged, "--export-html", dir.path + "/m.html", a, dir.path + "/b.json"});
    EXPECT_EQ(outcome.status, one.status) << outcome.err;
    if (one.status != 0) {
      // The line names the file (beside the first shard, for a difference between them).
      EXPECT_EQ(outcome.err.rfind("vellomat-merge: ", 0), 0u) << outcome.err;
      // a is the first file on the command line, and it is the one at fault or the one named first
      // in a difference.
      EXPECT_NE(outcome.err.find(a), std::string::npos) << outcome.err;
      EXPECT_NE(outcome.err.find(one.message), std::string::npos) << outcome.err;
      // Exactly one line feed: the message ends its line and holds no other, whatever text from
      // the input it quotes.
      EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
      // A refusal must come before the export is put in place.
      EXPECT_FALSE(std::filesystem::exists(merged));
      continue;
    }
    EXPECT_TRUE(outcome.err.empty()) << outcome.err;
    nlohmann::json json = nlohmann::json::parse(readFile(merged));
    expectFiguresOfItsRuns(json);
    // Shard a is given first, so the merge's batch 0 is its. The label must come through
    // unchanged, with its quotes, line feed or NUL.
    EXPECT_EQ(json["batches"][0]["label"], nlohmann::json::parse(readFile(a))["label"]);
    // Each candidate's metric is its own runs' alone, in its row of the
    // table the report leads with; none of both candidates' runs together.
    for (size_t c = 0; one.candidates && c < 2; ++c) {
      // Candidate c has the value c + 1, and its runs reported that many milliseconds. The JSON
      // holds microseconds, so value 2 gives a median of 2000 there and 2.000 ms in the report's
      // row.
      std::string ms = std::to_string(c + 1);
      EXPECT_EQ(json["candidates"][c]["metrics"][0]["median"], (c + 1) * 1000) << json["candidates"][c];
      std::vector<std::string> rows = lines(outcome.out, true);
      auto row = std::find_if(rows.begin(), rows.end(),
                              [&](const std::string& line) { return line.rfind("  {v=" + ms + "}", 0) == 0; });
      // Has to stop the test, as the next check reads through the iterator.
      ASSERT_NE(row, rows.end()) << outcome.out;
      // The last nine characters are a space, "1.000" and " ms", so the metric's median must close
      // the row.
      EXPECT_EQ(row->substr(row->size() - 9), " " + ms + ".000 ms") << *row;
      EXPECT_EQ(outcome.out.find("\nMetric v:"), std::string::npos) << outcome.out;
    }
    // The pages of the merge and of a comparison of the two.
    Outcome compared = run({kCompare, "--export-html", dir.path + "/c.html", a, dir.path + "/b.json"});
    EXPECT_EQ(compared.status, 0) << compared.err;
    for (const char* page : {"/m.html", "/c.html"}) {
      std::string html = readFile(dir.path + page);
      // The closing tag shows that the page was written to its end.
      EXPECT_NE(html.find("</html>"), std::string::npos) << page;
      EXPECT_EQ(html.find('\0'), std::string::npos) << page;
    }
  }
}

// A pipe gives its bytes once. A program that opened the input a second time, or went back to its
// start, would wait for ever or find nothing there.
TEST(MergeInputs, AnExportFromAPipeIsReadOnce) {
  const Shards& made = shards();
  TempDir dir;
  std::string fifo = dir.path + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  writeFile(dir.path + "/b.json", made.b);
  // Opening a FIFO for writing blocks until somebody opens it for reading, so the writing needs
  // its own thread while this one waits for the child.
  std::thread writer([&] { writeFile(fifo, made.a); });
  Outcome outcome = run({kMerge, "--export-json", dir.path + "/m.json", fifo, dir.path + "/b.json"});
  // Joined before the assertion: ASSERT_EQ returns from the test on failure, and destroying a
  // thread that is still joinable ends the whole process.
  writer.join();
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  expectFiguresOfItsRuns(nlohmann::json::parse(readFile(dir.path + "/m.json")));
}

// Each row names outputs that would overwrite an input or each other. The refusal must carry the
// option's name and leave the inputs as they were.
TEST(MergeInputs, OutputsThatNameAnInputEachOtherOrStandardOutputAreRefused) {
  const Shards& made = shards();
  TempDir dir;
  std::string a = dir.path + "/a.json";
  std::string b = dir.path + "/b.json";
  writeFile(a, made.a);
  writeFile(b, made.b);
  // The file exists here, so both spellings lead to something on disk. The test of two names
  // further down covers an output that does not exist yet.
  writeFile(dir.path + "/x", "");
  struct Row {
    std::vector<std::string> options;
    std::string message;
  };
  // "/x" and "/./x" are different strings for one file, so comparing the arguments as text would
  // not find them equal.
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
  // a was itself named as an output in the first row; it must still hold its export byte for byte.
  EXPECT_EQ(readFile(a), made.a);
  // Standard output's own file, through a shell's redirection.
  std::string out = dir.path + "/out.json";
  // After sh -c the first operand becomes $0, here the merge program, and the rest $1 to $3. The
  // shell opens the redirection before exec, so the program starts with its standard output
  // already on the file that --export-json names.
  Outcome outcome =
      run({"/bin/sh", "-c", "exec \"$0\" --export-json \"$1\" \"$2\" \"$3\" > \"$1\"", kMerge, out, a, b});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("names the file standard output goes to"), std::string::npos) << outcome.err;
}

TEST(MergeInputs, HelpAndVersionAnswer) {
  Outcome help = run({kMerge, "--help"});
  EXPECT_EQ(help.status, 0);
  // rfind with position 0 can match only at the very start, so a result of 0 means that the text
  // begins with the phrase. The same form serves the other prefix checks.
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
  // On Linux a file name is a string of bytes, so a lone 0xFF is allowed in it although it can
  // never occur in UTF-8.
  writeFile(a, made.a);
  writeFile(dir.path + "/b.json", made.b);
  Outcome outcome = run(
      {kMerge, "--export-json", dir.path + "/m.json", "--export-csv", dir.path + "/m.csv", a, dir.path + "/b.json"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  nlohmann::json json = nlohmann::json::parse(readFile(dir.path + "/m.json"));
  // EF BF BD is U+FFFD in UTF-8, one for the one bad byte; the rest of the path stays as it was.
  EXPECT_EQ(json["shards"][0]["file"], dir.path + "/a\xef\xbf\xbd.json");
  std::stringstream csv(readFile(dir.path + "/m.csv"));
  std::string header;
  std::getline(csv, header);
  EXPECT_EQ(header.rfind("shard,label,batch,parallel,repeat,worker,run,startMicros,", 0), 0u) << header;
  std::map<std::string, int> perShard;
  // The inner find gives the first comma and the outer one the second, so the key is the shard and
  // the label: a row starting "0,a,0,2" is counted under "0,a".
  for (std::string line; std::getline(csv, line);) ++perShard[line.substr(0, line.find(',', line.find(',') + 1))];
  // Two workers with four runs each give 8 rows per shard; a run left out or written twice would
  // change the count.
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
      // Signed, so that start minus due can fall below zero without wrapping to a huge number.
      int64_t start = one["startMicros"].get<int64_t>();
      int64_t due = one["dueMicros"].get<int64_t>();
      // A run is late once it starts more than 1000 microseconds after it was due; exactly 1000
      // does not count.
      if (start - due > 1000) ++late;
      // Response time includes the wait before the start: due at 5000, started at 5200 and running
      // for 100000 gives 100200 microseconds.
      response = std::max<uint64_t>(response, static_cast<uint64_t>(start + one["micros"].get<int64_t>() - due));
    }
  }
  const nlohmann::json& rate = json["merged"]["rate"];
  // The sum of the two shards' 200 a second, not either one's own rate.
  EXPECT_EQ(rate["asked"], 400.0);
  EXPECT_EQ(rate["late"]["count"], late);
  EXPECT_EQ(rate["responseMicros"]["max"], response);
  EXPECT_GT(rate["achieved"].get<double>(), 0);
  EXPECT_NE(outcome.out.find("Rate: asked 400.000 runs per second"), std::string::npos) << outcome.out;
}

// Run i's due time under 20:1s,60:1s: every 50 ms for a second, then the
// ramp from 20 to 60 a second, 20 t + 20 t^2 runs t seconds into it.
double plannedDueMicros(int i) {
  // In the ramp n = 20 t + 20 t^2 is solved for t, written as 2n / (20 + sqrt(400 + 80n)) so that
  // two nearly equal numbers are never subtracted. Run 35 has n = 15, the root is 40 and t = 30 /
  // 60, so it is due at 1,500,000 microseconds. Run 20 has n = 0 and is due exactly at the second
  // stage's start.
  if (i < 20) return i * 50000.0;
  double n = i - 20;
  return 1e6 + 2 * n * 1e6 / (20 + std::sqrt(400 + 80 * n));
}

// Two shards that followed one plan of stages: each stage's figures in the
// report, the JSON, the page, the due times in the CSV; the merge reads
// the stages back, copies them and sums the shards' plans into the union's.
TEST(MergeInputs, APlanOfStagesReachesEveryExportAndTheMerge) {
  TempDir dir;
  std::string at = isoIn(1500);
  // One slot per thread, made beforehand. The outcomes are judged only after both threads are
  // joined.
  std::vector<Outcome> outcomes(2);
  std::vector<std::thread> both;
  for (int i = 0; i < 2; ++i) {
    both.emplace_back([&, i] {
      std::string file = dir.path + "/" + std::to_string(i);
      // Both shards get the same start instant and the same plan; each run reports a metric "rows"
      // of 5, which the merge's stage figures are checked against later.
      outcomes[i] = run({kVellomat,
                         "--stats",
                         "--start-at",
                         at,
                         "--label",
                         i == 0 ? "a" : "b",
                         "--rate",
                         "20:1s,60:1s",
                         "--output=null",
                         "-p",
                         "2",
                         "--export-json",
                         file + ".json",
                         "--export-csv",
                         file + ".csv",
                         "--export-html",
                         file + ".html",
                         "sh",
                         "-c",
                         "echo rows 5 >> \"$VELLOMAT_METRICS\""});
    });
  }
  for (std::thread& one : both) one.join();
  for (int i = 0; i < 2; ++i) {
    std::string file = dir.path + "/" + std::to_string(i);
    ASSERT_EQ(outcomes[i].status, 0) << outcomes[i].err;
    EXPECT_NE(outcomes[i].out.find("  1, from 0.000 s: 20.000/s for 1.000 s: achieved "), std::string::npos)
        << outcomes[i].out;
    EXPECT_NE(outcomes[i].out.find("  2, from 1.000 s: 20.000 to 60.000/s over 1.000 s: achieved "), std::string::npos)
        << outcomes[i].out;
    nlohmann::json json = nlohmann::json::parse(readFile(file + ".json"));
    EXPECT_EQ(json["settings"]["ratePlan"], "20:1s,60:1s");
    // The flat second has 20 runs due and the ramp, averaging 40 a second, has 40. That makes 60
    // runs over 2 seconds, a mean rate of 30.
    EXPECT_EQ(json["settings"]["rate"], 30.0);
    EXPECT_EQ(json["settings"]["durationSeconds"], 2.0);
    const nlohmann::json& stages = json["batches"][0]["summary"]["rate"]["stages"];
    ASSERT_EQ(stages.size(), 2u);
    EXPECT_EQ(stages[0]["due"], 20);
    EXPECT_EQ(stages[1]["due"], 40);
    EXPECT_EQ(stages[1]["fromRate"], 20.0);
    EXPECT_EQ(stages[1]["toRate"], 60.0);
    // Each run belongs to exactly one stage, so the stages' runs add up to the batch's.
    EXPECT_EQ(stages[0]["runs"].get<int>() + stages[1]["runs"].get<int>(), json["batches"][0]["summary"]["runs"]);
    std::vector<std::string> rows = lines(readFile(file + ".csv"));
    std::vector<double> due;
    // dueMicros, before the stage's and the metric's columns.
    ASSERT_NE(rows[0].find(",dueMicros,stage,metric.rows"), std::string::npos) << rows[0];
    for (size_t r = 1; r < rows.size(); ++r) {
      std::string row = rows[r];
      // Drops the last two columns, the metric and the stage, which leaves dueMicros as the last
      // one.
      for (int column = 0; column < 2; ++column) row.resize(row.rfind(','));
      due.push_back(std::stod(row.substr(row.rfind(',') + 1)));
    }
    // Two workers share the schedule, so the rows need not stand in the order of their due times.
    std::sort(due.begin(), due.end());
    ASSERT_EQ(due.size(), 60u);
    // Half a microsecond is the most that rounding to a whole one can move a due time.
    for (int r = 0; r < 60; ++r) ASSERT_NEAR(due[r], plannedDueMicros(r), 0.5) << "run " << r;
    EXPECT_NE(readFile(file + ".html").find("planned runs/s"), std::string::npos);
  }
  // The limit of 60 s is far above what these short commands take, so the check passes for the
  // whole and for each stage; what is tested is where its verdicts appear.
  Outcome merged = run({kMerge, "--check", "max<60s", "--export-json", dir.path + "/m.json", "--export-csv",
                        dir.path + "/m.csv", "--export-markdown", dir.path + "/m.md", "--export-html",
                        dir.path + "/m.html", dir.path + "/0.json", dir.path + "/1.json"});
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_NE(merged.out.find("  2, from 1.000 s: 40.000 to 120.000/s over 1.000 s: achieved "), std::string::npos)
      << merged.out;
  EXPECT_NE(merged.out.find("Checks: all 1 passed; each stage: 2 passed"), std::string::npos) << merged.out;
  nlohmann::json json = nlohmann::json::parse(readFile(dir.path + "/m.json"));
  // The union's stages are judged as a batch's: over the runs due in each.
  const nlohmann::json& judged = json["merged"]["checks"][0]["stages"];
  ASSERT_EQ(judged.size(), 2u) << json["merged"]["checks"];
  for (int i = 0; i < 2; ++i) EXPECT_EQ(judged[i]["pass"], true) << judged[i];
  // The merged rows keep the stage each run was due in, by its shard's clock.
  std::vector<std::string> rows = lines(readFile(dir.path + "/m.csv"));
  // A header and the 60 runs of each shard.
  ASSERT_EQ(rows.size(), 121u);
  EXPECT_NE(rows[0].find(",dueMicros,stage,metric.rows"), std::string::npos) << rows[0];
  int second = 0;
  for (size_t r = 1; r < rows.size(); ++r) {
    // The metric is the last column here, so cutting it off leaves the stage as the last.
    std::string row = rows[r].substr(0, rows[r].rfind(','));
    std::string stage = row.substr(row.rfind(',') + 1);
    ASSERT_TRUE(stage == "1" || stage == "2") << rows[r];
    second += stage == "2" ? 1 : 0;
  }
  // The ramp has 40 runs due in each shard, hence 80 of the 120.
  EXPECT_EQ(second, 80);
  // The settings keep the plan as each shard was given it; only the stages under "merged" carry
  // the summed rates and counts.
  EXPECT_EQ(json["settings"]["ratePlan"], "20:1s,60:1s");
  const nlohmann::json& stages = json["merged"]["rate"]["stages"];
  ASSERT_EQ(stages.size(), 2u);
  EXPECT_EQ(stages[0]["due"], 40);
  EXPECT_EQ(stages[1]["due"], 80);
  EXPECT_EQ(stages[0]["runs"].get<int>() + stages[1]["runs"].get<int>(), json["merged"]["runs"]);
  for (const nlohmann::json& stage : stages) {
    ASSERT_EQ(stage["metrics"].size(), 1u) << stage;
    // Every run reported the metric, so it must cover as many runs as the stage does, and the
    // median of equal values is that value, 5.
    EXPECT_EQ(stage["metrics"][0]["runs"], stage["runs"]);
    EXPECT_EQ(stage["metrics"][0]["median"], 5.0);
  }
  // The Markdown's Stages table and the page's checks hold the union's
  // stages, not a shard's: twice a shard's rates and runs due.
  std::vector<std::string> markdown = lines(readFile(dir.path + "/m.md"));
  ASSERT_NE(lineStarting(markdown, "Stages (each run counted in the stage it was due in"), std::string::npos)
      << readFile(dir.path + "/m.md");
  std::string page = readFile(dir.path + "/m.html");
  for (size_t i = 0; i < 2; ++i) {
    std::string stage = std::to_string(i + 1);
    std::string row =
        "| merged | " + stage + (i == 0 ? " | 0.000 | 1.000 | 40.000 | " : " | 1.000 | 1.000 | 40.000 to 120.000 | ");
    size_t at = lineStarting(markdown, row);
    ASSERT_NE(at, std::string::npos) << row << "\n" << readFile(dir.path + "/m.md");
    // Looked for beyond the row's prefix, so that figures among the start, length and rates cannot
    // pass for the counts of runs due and made.
    std::string counts = " | " + std::to_string(stages[i]["due"].get<int>()) + " | " +
                         std::to_string(stages[i]["runs"].get<int>()) + " | ";
    EXPECT_NE(markdown[at].find(counts, row.size()), std::string::npos) << markdown[at];
    // The check's "<" stands escaped in the page. The merge as a whole takes the batch number 0 in
    // these rows.
    std::string check = "<tr data-batch=\"0\" data-stage=\"" + stage + "\"><td>merged, stage " + stage +
                        "</td><td><code>max&lt;60s</code></td><td class=\"n\">";
    size_t cell = page.find(check);
    ASSERT_NE(cell, std::string::npos) << check;
    // Cut down to this one row, so that a pass found in it is this stage's and not a later row's.
    std::string tr = page.substr(cell, page.find("</tr>", cell) - cell);
    EXPECT_NE(tr.find(" ms</td><td class=\"pass\" data-stage-check=\"pass\">pass</td>"), std::string::npos) << tr;
  }
  for (int i = 0; i < 2; ++i) {
    nlohmann::json own = nlohmann::json::parse(readFile(dir.path + "/" + std::to_string(i) + ".json"));
    // Copies, not references, since a field is erased from both sides before they are compared.
    // Each shard has a single batch, so batch i of the merge is shard i's.
    nlohmann::json copied = json["batches"][i]["summary"]["rate"]["stages"];
    nlohmann::json written = own["batches"][0]["summary"]["rate"]["stages"];
    // As the batch-wide figure, a shard's dropped runs are its own to tell.
    for (auto* stagesOfOne : {&copied, &written}) {
      for (auto& stage : *stagesOfOne) stage.erase("dropped");
    }
    EXPECT_EQ(copied, written) << "shard " << i;
  }
}

// A search's levels are batches at rates of its own: the comparison sets
// two searches' answers side by side, by their brackets, and refuses to pair
// a search's levels with batches; the merge refuses searches. A check on the
// runs a level makes gives two capacities apart without a service: 5 runs
// break a level of 0.2 s from 25 a second, 9 from 45.
TEST(MergeInputs, SearchesCompareByTheirCapacitiesAndNeverMerge) {
  TempDir dir;
  for (const auto& [name, check] : {std::pair{"low", "runs<5"}, std::pair{"high", "runs<9"}}) {
    Outcome made = run({kVellomat, "--find-rate", "--duration", "0.2", "--check", check, "--output=null", "-p", "2",
                        "--export-json", dir.path + "/" + name + ".json", "/bin/true"});
    ASSERT_EQ(made.status, 0) << made.out;
  }
  // An ordinary export without a search, to be set against a search and refused.
  ASSERT_EQ(run({kVellomat, "-q", "2", "--export-json", dir.path + "/plain.json", "/bin/true"}).status, 0);
  std::string low = dir.path + "/low.json";
  std::string high = dir.path + "/high.json";
  // The second file is judged against the first: low then high reads "higher", high then low reads
  // "lower" and with --fail-if-slower 5 ends with status 4. The "\r\n" in a phrase ties the
  // verdict to the end of its line, and in the failing case puts the FAIL line directly after it.
  const struct {
    std::vector<std::string> command;
    int status;
    std::string said;  // on standard output, or on standard error's one line when refused
  } cases[] = {
      {{kCompare, low, high}, 0, "Capacity of " + high + " against " + low + ": "},
      {{kCompare, low, high}, 0, "]: higher\r\n"},
      {{kCompare, "--fail-if-slower", "5", high, low}, 4, "]: lower\r\nFAIL: capacity of " + low + " at most "},
      {{kCompare, "--fail-if-slower", "5", low, high}, 0, "Capacity of " + low + ": holds at "},
      {{kCompare, low, low}, 0, ": no difference found, the brackets overlap\r\n"},
      {{kCompare, low, dir.path + "/plain.json"}, 1, "vellomat-compare: " + low + " is a --find-rate search, "},
      {{kCompare, "--export-json", dir.path + "/c.json", low, high},
       1,
       "vellomat-compare: --find-rate searches compare in the report alone"},
      {{kMerge, low, high}, 1, "vellomat-merge: " + low + ": a --find-rate search"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    Outcome outcome = run(c.command);
    EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
    // A refusal prints no part of a report, and its one line on standard error must begin with the
    // phrase, not merely hold it.
    if (c.status == 1) {
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(outcome.err.rfind(c.said, 0), 0u) << outcome.err;
      EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
      continue;
    }
    EXPECT_NE(outcome.out.find(c.said), std::string::npos) << outcome.out;
    // Never a table of batches: the levels are no loads to pair.
    EXPECT_EQ(outcome.out.find("median"), std::string::npos) << outcome.out;
  }
  // One refused comparison asked for this file; it must not have been left behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path + "/c.json"));
}

// The merge and the comparison alike, over the ways out and the inputs
// that broke them: each case runs both programs on shard a (edited) and
// shard b, with their outputs named as the case says.
struct ToolCase {
  const char* name;
  std::function<std::string(const std::string&)> edit;  // of shard a
  Output output;
  // Both programs must end with this same status, and the status also tells the loop what to
  // expect on disk: after 1 no export, after 0, 2 or 141 complete files.
  int status;
  std::string said;  // in what either printed, standard error too; empty for nothing to find
};

// Returns the paths rather than a count, so that a failed comparison with "" shows what was left.
// It looks at the one directory and does not go into those below it.
std::string temporariesIn(const std::string& dir) {
  std::string found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().find(".tmp") != std::string::npos) found += entry.path().string() + " ";
  }
  return found;
}

// Crosses each case with both programs. A report that cannot be delivered changes the exit status
// but must not cost the user the export files, and no way out may leave a temporary file.
TEST(ToolOutputs, EachWayOutWritesTheFilesAndEndsWithItsStatus) {
  const Shards& made = shards();
  auto same = [](const std::string& t) { return t; };
  // Written as text: an ordered object built key by key is itself slow.
  auto manyKeys = [](const std::string& t) {
    // Puts a new first member into the top object: the text becomes {"unknownField": {"k0": 0,
    // "k1": 1, ...}, followed by the rest of the export after its own opening brace.
    std::string keys = "{\"unknownField\": {";
    for (int i = 0; i < 100000; ++i)
      keys += (i == 0 ? "\"k" : ", \"k") + std::to_string(i) + "\": " + std::to_string(i);
    return keys + "}," + t.substr(t.find('{') + 1);
  };
  // 141 is 128 plus 13, the number of SIGPIPE, as a shell would show it. A closed standard output
  // counts as a choice and ends with 0, while a full disk is an error with status 2.
  const std::vector<ToolCase> cases = {
      {"standard output closed", same, Output::closed, 0, ""},
      {"standard output's reader gone", same, Output::gone, 141, ""},
      {"standard output on a full disk", same, Output::full, 2, "cannot write the report to standard output"},
      {"a huge summary.runs",
       [](const std::string& t) {
         // Still below 2^63, so the number passes as a whole number in range and must be refused
         // for disagreeing with the runs the batch holds.
         return edited(t, [](nlohmann::ordered_json* json) {
           (*json)["batches"][0]["summary"]["runs"] = 9000000000000000000ull;
         });
       },
       Output::file, 1, "summary.runs: 9000000000000000000, but the batch holds"},
      {"an unknown field of 100000 keys", manyKeys, Output::file, 0, ""},
      {"command.words given twice",
       [](const std::string& t) { return replaced(t, "\"words\": [", "\"words\": [\"x\"], \"words\": ["); },
       Output::file, 1, "command.words: given twice"},
      {"a huge start skew",
       [](const std::string& t) {
         // The value that stood there moves to a new key "was", so the text stays valid JSON. The
         // skew is one above the lowest 64-bit integer, where careless arithmetic would overflow.
         return replaced(t, "\"startSkewMicros\": ", "\"startSkewMicros\": -9223372036854775807, \"was\": ");
       },
       Output::file, 0, ""},
      {"an escape sequence in the label",
       [](const std::string& t) { return replaced(t, "\"label\": \"a\"", "\"label\": \"a\\u001b[2J\\nb\""); },
       Output::file, 0, ""},
      {"a shard stopped by SIGINT",
       [](const std::string& t) { return replaced(t, "\"interrupted\": null", "\"interrupted\": \"SIGINT\""); },
       Output::file, 0, "stopped by SIGINT"},
  };
  for (const ToolCase& one : cases) {
    for (const std::string& tool : {kMerge, kCompare}) {
      SCOPED_TRACE(std::string(one.name) + ", " + tool);
      TempDir dir;
      std::string a = dir.path + "/a.json";
      std::string b = dir.path + "/b.json";
      writeFile(a, one.edit(made.a));
      writeFile(b, made.b);
      std::string json = dir.path + "/out.json";
      // The merge is asked for a CSV and the comparison for Markdown, so each program has two
      // files to finish.
      std::string second = dir.path + (tool == kMerge ? "/out.csv" : "/out.md");
      auto began = std::chrono::steady_clock::now();
      Outcome outcome =
          run({tool, "--export-json", json, tool == kMerge ? "--export-csv" : "--export-markdown", second, "--", a, b},
              one.output);
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      EXPECT_EQ(outcome.status, one.status) << outcome.err;
      // A wide limit for a loaded machine. It is there for the 100000 keys: looking through all
      // earlier keys for each new one would take some five billion steps.
      EXPECT_LT(seconds, 20) << "a reading in time out of proportion to the input";
      EXPECT_EQ(outcome.out.find('\x1b'), std::string::npos) << "a raw escape reached the terminal";
      if (!one.said.empty()) {
        EXPECT_NE((outcome.out + outcome.err).find(one.said), std::string::npos) << outcome.out << outcome.err;
      }
      EXPECT_EQ(temporariesIn(dir.path), "");
      if (one.status == 1) {
        EXPECT_FALSE(std::filesystem::exists(json));
        continue;
      }
      // Whatever became of the report, the files are whole.
      nlohmann::json written = nlohmann::json::parse(readFile(json), nullptr, false);
      // parse was told not to throw, so a damaged file gives a discarded value. It is reported as
      // one failure and the remaining cases still run.
      if (written.is_discarded()) {
        ADD_FAILURE() << "not JSON: " << readFile(json).substr(0, 80);
        continue;
      }
      EXPECT_FALSE(readFile(second).empty());
      if (tool == kMerge) {
        expectFiguresOfItsRuns(written);
        // The interruption must show both for the merge as a whole and on the shard it came from,
        // which is shard 0 as a is given first.
        if (one.said == "stopped by SIGINT") {
          EXPECT_EQ(written["interrupted"], "SIGINT");
          EXPECT_EQ(written["shards"][0]["interrupted"], "SIGINT");
        }
      } else {
        EXPECT_EQ(written["format"], "vellomat-comparison");
      }
    }
  }
}

// Outputs named twice, by different names or through a link: refused
// before anything is read, or written through the link to its target.
TEST(ToolOutputs, OneFileByTwoNamesIsRefusedAndALinkIsWrittenThrough) {
  const Shards& made = shards();
  for (const std::string& tool : {kMerge, kCompare}) {
    SCOPED_TRACE(tool);
    TempDir dir;
    std::string a = dir.path + "/a.json";
    std::string b = dir.path + "/b.json";
    writeFile(a, made.a);
    writeFile(b, made.b);
    // "sub/.." resolves only if sub exists; it also holds the link's target later on.
    mkdir((dir.path + "/sub").c_str(), 0700);
    const char* other = tool == kMerge ? "--export-csv" : "--export-markdown";
    // l2.json does not exist yet, so there is no file whose identity could be compared; the
    // programs must see from the paths that both names lead to one place.
    for (const std::string& twice : {dir.path + "/./l2.json", dir.path + "/sub/../l2.json"}) {
      Outcome outcome = run({tool, "--export-json", dir.path + "/l2.json", other, twice, a, b});
      EXPECT_EQ(outcome.status, 1) << outcome.err;
      EXPECT_NE(outcome.err.find("name the same file"), std::string::npos) << outcome.err;
      EXPECT_FALSE(std::filesystem::exists(dir.path + "/l2.json"));
    }
    std::string target = dir.path + "/sub/target.json";
    // "old" is not valid JSON, so the check below that the target parses proves that it was
    // overwritten.
    writeFile(target, "old");
    // A relative target is resolved from the directory that holds the link, not from where the
    // program was started.
    std::filesystem::create_symlink("sub/target.json", dir.path + "/latest.json");
    Outcome outcome = run({tool, "--export-json", dir.path + "/latest.json", a, b});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // Renaming a finished temporary file over the link would replace the link with a plain file
    // and leave the target old.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path + "/latest.json"));
    EXPECT_TRUE(nlohmann::json::accept(readFile(target)));
    // Both directories are searched, as a temporary could have been made beside the link or beside
    // its target.
    EXPECT_EQ(temporariesIn(dir.path) + temporariesIn(dir.path + "/sub"), "");
  }
}

// Times edited so that NEW is faster by 0.04 %, with every run apart and
// successful (the verdict judges the successful runs alone): a change that
// is significant never prints as 1.00x, nor its interval as touching 1;
// and peaks of 0 KiB (older Windows exports) are no measure.
TEST(ToolOutputs, ASmallSignificantChangePrintsApartFromOneAndZeroPeaksAreUnknown) {
  const Shards& made = shards();
  // Makes each run a success of the same length. The summary's failed count and failures are
  // cleared along with the runs, because a summary that disagrees with its runs is refused.
  auto timed = [](const std::string& text, uint64_t micros) {
    return edited(text, [&](nlohmann::ordered_json* json) {
      for (auto& batch : (*json)["batches"]) {
        batch["summary"]["failed"] = 0;
        batch["summary"]["failures"] = nlohmann::ordered_json::array();
        for (auto& one : batch["runs"]) {
          one["micros"] = micros;
          one["peakKiB"] = 0;
          one["exit"] = 0;
          one["signal"] = nullptr;
        }
      }
    });
  };
  TempDir dir;
  writeFile(dir.path + "/base.json", timed(made.a, 100000));
  // 100000 / 99960 is about 1.0004, which two decimals would round to 1.00. As all runs of a side
  // are equal, the two sides do not overlap at all and the difference is significant in spite of
  // its size.
  writeFile(dir.path + "/new.json", timed(made.a, 99960));
  Outcome outcome = run({kCompare, dir.path + "/base.json", dir.path + "/new.json"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.out.find("faster than"), std::string::npos) << outcome.out;
  // C3 97 is the multiplication sign in UTF-8. The three checks cover the verdict, the median's
  // row and the upper end of the interval.
  EXPECT_EQ(outcome.out.find("1.00\xC3\x97 faster"), std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.out.find("  median     100.000 ms  99.960 ms  1.00\xC3\x97"), std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.out.find("1.00]"), std::string::npos) << outcome.out;
  writeFile(dir.path + "/b.json", timed(made.b, 100000));
  // base.json comes from shard a with its batch times untouched, so it still overlaps shard b and
  // the two can be merged.
  Outcome merged = run({kMerge, "--export-json", dir.path + "/m.json", dir.path + "/base.json", dir.path + "/b.json"});
  ASSERT_EQ(merged.status, 0) << merged.err;
  nlohmann::json json = nlohmann::json::parse(readFile(dir.path + "/m.json"));
  // With each peak at 0 there is nothing to average, so the mean must be null and not 0.
  EXPECT_TRUE(json["merged"]["memoryKiB"]["meanPeak"].is_null()) << json["merged"]["memoryKiB"];
}

}  // namespace
