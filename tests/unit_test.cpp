// Unit tests of the scans, the measures and the text conversion.
// Built twice from this file, as the two programs are: once narrow, once
// with VELLOMAT_WIDE.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#define main vellomatMain
#include "vellomat/Vellomat.cpp"
#undef main

#include <algorithm>

#include "format/htmlpage.h"
#include "format/htmlparts.h"
#include "platform/utf8.h"
#include "stats/sweep.h"

namespace {

#ifdef VELLOMAT_WIDE
constexpr bool kWide = true;
// Test strings are written as UTF-8 bytes and decoded here, so the same tables serve both builds.
// The narrow version below passes the bytes through unchanged.
Text toText(std::string_view utf8) { return decodeUtf8(utf8); }
std::string toBytes(const Text& text) { return encodeUtf8(text); }
#else
constexpr bool kWide = false;
Text toText(std::string_view bytes) { return Text(bytes); }
std::string toBytes(const Text& text) { return text; }
#endif

// Marks the rows whose outcome differs between the narrow and the wide build.
enum class Build { both, narrowOnly, wideOnly };

// For narrowOnly the inner comparison is false, which equals kWide only in the narrow build; for
// wideOnly it is true, which equals kWide only in the wide one.
bool appliesHere(Build build) { return build == Build::both || (build == Build::wideOnly) == kWide; }

// main's arguments: the program's name, then these, in the build's text.
struct Arguments {
  // Owns the characters that pointers refers to. Copying an Arguments would leave the copy's
  // pointers aimed at the original's texts, so it is passed by address.
  std::vector<Text> texts;
  std::vector<const Char*> pointers;
};

// Filled in place: the pointers point into the texts.
void fillArguments(const std::vector<std::string>& words, Arguments* into) {
  // The name takes index 0, as in a real argument vector, so the scans start at index 1. Both
  // vectors are appended to, so the target must come in empty.
  into->texts.push_back(toText("Vellomat"));
  for (const std::string& word : words) into->texts.push_back(toText(word));
  // This needs its own loop after the last push_back, because a growing vector moves its strings
  // and would invalidate pointers taken earlier.
  for (const Text& text : into->texts) into->pointers.push_back(text.c_str());
}

// The brackets keep empty words and blanks visible in a failure message: "-p" and "" show as
// [-p][].
std::string traceOf(const std::vector<std::string>& words) {
  std::string trace;
  for (const std::string& word : words) trace += "[" + word + "]";
  return trace;
}

// In usage rows the counts and the text are fillers, since the scan exits before there is anything
// to compare.
struct ScanCase {
  std::vector<std::string> args;  // after the program's name
  bool usage;                     // ends with the usage text and status 1
  int32_t parallelCount;
  int32_t runCount;
  // Each word is followed by one blank, the last one too, hence "x " and not "x".
  std::string cmdLine;
  Build build = Build::both;
};

// With 31 blanks in front, the "5" is character 32, just past what the wide build reads; with 30
// it is character 31 and still counts. This must stay defined above the table, which uses it while
// being initialized.
const std::string k31Blanks(31, ' ');

// Counts are read until the first argument that is not a count with its value; the rest is the
// command, so "x -p 2" leaves the count at 1. A repeated count keeps its last value. A value that
// reads as 0, such as "abc" or "", leads to the usage text, while a negative one passes. Values
// beyond 32 bits stop at the limits: 4294967296 becomes INT32_MAX, not 0.
const ScanCase kScanCases[] = {
    {{"-p", "2", "-q", "3", "x"}, false, 2, 3, "x "},
    {{"-q", "3", "-p", "2", "x"}, false, 2, 3, "x "},
    {{"-p", "2", "x", "-q", "3"}, false, 2, 1, "x -q 3 "},
    {{"x", "-p", "2"}, false, 1, 1, "x -p 2 "},
    {{"-p", "2", "-p", "5", "x"}, false, 5, 1, "x "},
    {{"-q", "2", "-q", "3", "x"}, false, 1, 3, "x "},
    {{"-p", "0", "x"}, true, 0, 0, ""},
    {{"-p", "abc", "x"}, true, 0, 0, ""},
    {{"-p", "2", "-q", "0", "x"}, true, 0, 0, ""},
    {{"-p", "", "x"}, true, 0, 0, ""},
    {{"-p", "7x", "y"}, false, 7, 1, "y "},
    {{"-P", "2", "x"}, false, 1, 1, "-P 2 x "},
    {{"-p", "2", "-q"}, false, 2, 1, "-q "},
    {{"-p", "2"}, false, 2, 1, ""},
    {{"-p"}, false, 1, 1, "-p "},
    {{"-q", "-3", "x", "y"}, false, 1, -3, "x y "},
    {{"-p", "+7", " \t12", "x"}, false, 7, 1, " \t12 x "},
    {{"-p", " \t12", "x"}, false, 12, 1, "x "},
    {{"-p", "-2147483648", "x"}, false, INT32_MIN, 1, "x "},
    {{"-p", "-2147483649", "x"}, false, INT32_MIN, 1, "x "},
    {{"-p", "2147483647", "x"}, false, INT32_MAX, 1, "x "},
    {{"-p", "4294967296", "x"}, false, INT32_MAX, 1, "x "},
    {{"-q", "99999999999999999999", "x"}, false, 1, INT32_MAX, "x "},
    {{"-p", "2", "a b", "\"c\""}, false, 2, 1, "a b \"c\" "},
    // The wide program reads only the first 31 characters of a value, and a
    // character above U+00FF among them reads as 0.
    {{"-p", k31Blanks + "5", "x"}, false, 5, 1, "x ", Build::narrowOnly},
    {{"-p", k31Blanks + "5", "x"}, true, 0, 0, "", Build::wideOnly},
    {{"-p", std::string(30, ' ') + "5", "x"}, false, 5, 1, "x "},
    {{"-p", "3\xc3\xa9", "x"}, false, 3, 1, "x "},  // U+00E9 narrows to a byte
    {{"-p", "3\xe2\x9c\x93", "x"}, false, 3, 1, "x ", Build::narrowOnly},
    {{"-p", "3\xe2\x9c\x93", "x"}, true, 0, 0, "", Build::wideOnly},  // U+2713
    {{"-q", "4", "h\xc3\xa9llo", "\xe2\x9c\x93"}, false, 1, 4, "h\xc3\xa9llo \xe2\x9c\x93 "},
};

std::string describe(const ScanCase& c) {
  std::string text;
  for (const std::string& arg : c.args) text += "[" + arg + "]";
  return text;
}

// What the scan made of the arguments after the program's name.
struct Scanned {
  int32_t parallelCount = 1;
  int32_t runCount = 1;
  std::vector<Text> words;
  Text cmdLine;
};

Scanned scanOf(const std::vector<std::string>& args) {
  Arguments arguments;
  fillArguments(args, &arguments);
  std::vector<const Char*>& pointers = arguments.pointers;
  Scanned scanned;
  scanArguments(static_cast<int>(pointers.size()), pointers.data(), &scanned.parallelCount, &scanned.runCount,
                &scanned.words, &scanned.cmdLine);
  return scanned;
}

TEST(Scan, ReadsCountsAndAssemblesCommandText) {
  for (const ScanCase& c : kScanCases) {
    if (!appliesHere(c.build)) continue;
    SCOPED_TRACE(describe(c));
    if (c.usage) {
      EXPECT_EXIT(scanOf(c.args), testing::ExitedWithCode(1), "");
      continue;
    }
    Scanned scanned = scanOf(c.args);
    EXPECT_EQ(scanned.parallelCount, c.parallelCount);
    EXPECT_EQ(scanned.runCount, c.runCount);
    EXPECT_EQ(scanned.cmdLine, toText(c.cmdLine));
  }
}

// The words are what the child's argument vector is made of on POSIX: the
// arguments after the counts, each whole, where the text runs them together.
TEST(Scan, TheCommandsWordsAreTheArgumentsAfterTheCounts) {
  struct Case {
    std::vector<std::string> args;  // after the program's name
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {{"-p", "2", "-q", "3", "a b", "\"c\"", "", "d\te"}, {"a b", "\"c\"", "", "d\te"}},
      {{"-q", "3", "", " "}, {"", " "}},
      {{"-p", "2"}, {}},
      {{"x", "-p", "2"}, {"x", "-p", "2"}},
      {{"-p", "2", "-P", "3", "*.txt"}, {"-P", "3", "*.txt"}},
      {{"-q", "2", "h\xc3\xa9llo", "\xff"}, {"h\xc3\xa9llo", "\xff"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(traceOf(c.args));
    std::vector<std::string> got;
    for (const Text& word : scanOf(c.args).words) got.push_back(toBytes(word));
    EXPECT_EQ(got, c.words);
  }
}

#ifdef VELLOMAT_WIDE

TEST(Utf8, DecodesValidTextAndEscapesEveryOtherByte) {
  struct Case {
    std::string bytes;
    std::u16string text;
  };
  const Case cases[] = {
      {"abc", u"abc"},
      {"h\xc3\xa9llo \xe2\x9c\x93", u"h\u00e9llo \u2713"},
      {"\xf0\x9f\x98\x80", u"\U0001F600"},
      {"\xff", u"\xdcff"},
      {"\xc3", u"\xdcc3"},                                // truncated
      {"\xc0\xaf", u"\xdcc0\xdcaf"},                      // overlong
      {"\xe0\x80\xaf", u"\xdce0\xdc80\xdcaf"},            // overlong
      {"\xed\xa0\x80", u"\xdced\xdca0\xdc80"},            // a surrogate
      {"\xf4\x90\x80\x80", u"\xdcf4\xdc90\xdc80\xdc80"},  // above U+10FFFF
      {"\xe2\x9c", u"\xdce2\xdc9c"},
      {"a\x80z", u"a\xdc80z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(decodeUtf8(c.bytes), c.text);
    // Encoding must undo the escapes, so that arguments which are not valid UTF-8 keep their exact
    // bytes.
    EXPECT_EQ(encodeUtf8(c.text), c.bytes);
  }
}

#endif

struct MeasureCase {
  std::vector<std::string> args;  // after the program's name
  // An index into the whole argument vector, with the program's name at 0. In "--stats -p 2
  // --repeat 3 x" reading stops at "-p", so next is 2 and repeat keeps its 1.
  int next;                       // where the usual scan starts; -1: refused
  std::string complaint;
  // The defaults from here on are what noMeasures() must supply, as rows that do not name an
  // option rely on them.
  bool stats = false;
  int32_t repeat = 1;
  std::vector<int32_t> sweep = {};
  ChildOutput output = ChildOutput::inherit;
};

const MeasureCase kMeasureCases[] = {
    {{"-p", "2", "x"}, 1, ""},
    {{"--stats", "-p", "2", "--repeat", "3", "x"}, 2, "", true},
    {{"--repeat", "3", "--stats", "x"}, 4, "", true, 3},
    {{"--repeat=4", "x"}, 2, "", false, 4},
    {{"--sweep", "1,2,8", "x"}, 3, "", false, 1, {1, 2, 8}},
    {{"--sweep=1..64", "x"}, 2, "", false, 1, {1, 2, 4, 8, 16, 32, 64}},
    {{"--sweep", "3..20", "x"}, 3, "", false, 1, {3, 6, 12, 20}},
    {{"--output=null", "x"}, 2, "", false, 1, {}, ChildOutput::discard},
    {{"--output", "out.txt", "x"}, 3, "", false, 1, {}, ChildOutput::file},
    {{"--", "--stats", "x"}, 2, ""},  // the command may begin with --
    {{"--stats"}, 2, "", true},
    {{"--bogus", "x"}, -1, "Unknown option: --bogus (see Vellomat --help)"},
    {{"--stats=1", "x"}, -1, "Unknown option: --stats=1 (--stats takes no value)"},
    {{"--stast", "x"}, -1, "Unknown option: --stast (did you mean --stats?)"},
    {{"--repeat", "0", "x"}, -1, "Invalid value for --repeat: 0"},
    {{"--repeat", "2x", "x"}, -1, "Invalid value for --repeat: 2x"},
    {{"--warmup", "-1", "x"}, -1, "Invalid value for --warmup: -1"},
    {{"--sweep", "1,,2", "x"}, -1, "Invalid value for --sweep: 1,,2"},
    {{"--sweep", "8..2", "x"}, -1, "Invalid value for --sweep: 8..2"},
    {{"--export-json"}, -1, "Missing value for --export-json"},
};

TEST(Measures, LongOptionsComeFirstAndEndAtTheFirstOtherArgument) {
  for (const MeasureCase& c : kMeasureCases) {
    SCOPED_TRACE(traceOf(c.args));
    Arguments arguments;
    fillArguments(c.args, &arguments);
    std::vector<const Char*>& args = arguments.pointers;
    Measures measures = noMeasures();
    Text complaint;
    EXPECT_EQ(readMeasures(static_cast<int>(args.size()), args.data(), &measures, &complaint), c.next);
    EXPECT_EQ(toBytes(complaint), c.complaint);
    // After a refusal only the result and the complaint are pinned, not the half-filled measures.
    if (c.next < 0) continue;
    EXPECT_EQ(measures.stats, c.stats);
    EXPECT_EQ(measures.repeat, c.repeat);
    EXPECT_EQ(measures.sweep, c.sweep);
    EXPECT_EQ(measures.output, c.output);
  }
}

// The deviation divides by one less than the number of runs: for 1, 2, 3 and 4 ms the squares sum
// to 5000000, and the root of a third of that is 1290.99. Percentiles are times that occurred, not
// interpolated: the p90 of four runs is the fourth, as 3.6 rounds up to 4. The median of an even
// number of runs is the mean of the middle two.
TEST(Statistics, KnownRunTimesGiveKnownSummaries) {
  struct Case {
    std::vector<uint64_t> micros;
    RunTimes expected;
  };
  std::vector<uint64_t> hundred;
  for (uint64_t i = 1; i <= 100; ++i) hundred.push_back(i * 1000);  // 1 ms .. 100 ms
  // A run of 80 minutes lies beyond 2^32 microseconds and must stay exact.
  constexpr uint64_t kLong = 4800000000;
  const Case cases[] = {
      {{}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {{2500}, {1, 2500, 2500, 2500, 0, 2500, 2500, 2500}},
      {{1000, 2000, 3000, 4000}, {4, 1000, 2500, 2500, 1290.9944487358056, 4000, 4000, 4000}},
      {{1000, 1000, 1000, 1000, 9000}, {5, 1000, 1000, 2600, 3577.7087639996634, 9000, 9000, 9000}},
      {hundred, {100, 1000, 50500, 50500, 29011.491975882016, 90000, 99000, 100000}},
      {{1000, kLong}, {2, 1000, (1000 + kLong) / 2.0, (1000 + kLong) / 2.0, 3394112549.695428, kLong, kLong, kLong}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.micros.size());
    RunTimes got = summarizeRunTimes(c.micros);
    EXPECT_EQ(got.runs, c.expected.runs);
    EXPECT_EQ(got.minMicros, c.expected.minMicros);
    EXPECT_DOUBLE_EQ(got.medianMicros, c.expected.medianMicros);
    EXPECT_DOUBLE_EQ(got.meanMicros, c.expected.meanMicros);
    // The tolerance scales with the expected value. Where that is 0, for no runs or a single one,
    // the result must be exactly 0.
    EXPECT_NEAR(got.stddevMicros, c.expected.stddevMicros, 1e-6 * c.expected.stddevMicros);
    EXPECT_EQ(got.p90Micros, c.expected.p90Micros);
    EXPECT_EQ(got.p99Micros, c.expected.p99Micros);
    EXPECT_EQ(got.maxMicros, c.expected.maxMicros);
  }
}

TEST(Statistics, HistogramBarsCoverEveryRunOnceOnWholeMicroseconds) {
  // The span of 9000 is split into three bars of 3000, with edges at 1000, 4000, 7000 and 10000. A
  // bar includes its lower edge and not its upper one, except the last, which includes both.
  std::vector<Bin> bins = histogramOf({1000, 1900, 2000, 5000, 10000, 10000}, 3);
  ASSERT_EQ(bins.size(), 3u);
  EXPECT_EQ(bins[0].fromMicros, 1000u);
  EXPECT_EQ(bins[0].toMicros, 4000u);
  EXPECT_EQ(bins[2].toMicros, 10000u);
  EXPECT_EQ(bins[0].count, 3u);  // 1, 1.9 and 2 ms lie below 4 ms
  EXPECT_EQ(bins[1].count, 1u);
  EXPECT_EQ(bins[2].count, 2u);  // the longest run falls in the last bar
  // An awkward span still has whole edges, each bar starting where the last ended.
  bins = histogramOf({26797, 26798, 31000, 33333}, 7);
  // The span of 6536 does not divide by 7, so the edges have to be rounded. Shared edges leave no
  // gap or overlap in which a run could be lost or counted twice.
  for (size_t i = 1; i < bins.size(); ++i) EXPECT_EQ(bins[i].fromMicros, bins[i - 1].toMicros);
  EXPECT_EQ(bins.back().toMicros, 33333u);
  // Equal times have no span to divide, so they give a single bar instead of the ten asked for.
  EXPECT_EQ(histogramOf({700, 700}, 10).size(), 1u);
  EXPECT_TRUE(histogramOf({}, 10).empty());
}

// Failed runs' times (a quick refusal, a slow time-out) are left out of the
// successful runs' line, each once even where a successful run took as long.
TEST(Statistics, TheSuccessfulRunsTimesStandApartWhenRunsFailed) {
  EXPECT_EQ(timesWithout({1000, 2000, 2000, 3000, 9000}, {2000, 9000}), (std::vector<uint64_t>{1000, 2000, 3000}));
  EXPECT_EQ(timesWithout({5, 5, 5}, {5, 5, 5}), std::vector<uint64_t>{});
  auto succeededLine = [](const BatchRuns& runs) {
    for (const std::string& line : runReport(figuresOf(runs, 1000000, nullptr, nullptr, {}))) {
      if (line.rfind("Run time of", 0) == 0) return line;
    }
    return std::string();
  };
  BatchRuns runs{};
  runs.micros = {1000, 2000, 2000, 3000, 9000};
  EXPECT_EQ(succeededLine(runs), "");  // none failed: no line of its own
  runs.failedMicros = {2000, 9000};
  runs.failed = 2;
  runs.failures = {Failure{FailureKind::exit, 5, 2}};
  EXPECT_EQ(succeededLine(runs),
            "Run time of the 3 successful runs (2 failed left out): min 1.000 ms, median 2.000 ms, mean 2.000 ms +/- "
            "1.000 ms, p90 3.000 ms, p99 3.000 ms, max 3.000 ms");
  runs.failedMicros = runs.micros;
  runs.failed = 5;
  EXPECT_EQ(succeededLine(runs), "Run time of the successful runs: none, all 5 failed");
}

BatchResult sweepBatch(int32_t parallel, uint64_t wallMicros, std::vector<uint64_t> micros) {
  // The members are filled by position, so a change to their order in BatchResult must be followed
  // here. The total in milliseconds is the wall time with the fraction cut off.
  BatchResult result{parallel, 2, 0, {}, {}, static_cast<uint32_t>(wallMicros / 1000), wallMicros, {}};
  result.runs.micros = std::move(micros);
  return result;
}

// Two sorted halves sum up as the one sorted whole they make, however the
// values are shared between them.
TEST(Statistics, AMetricOverTwoSortedPartsIsTheMetricOverTheirUnion) {
  struct Case {
    std::vector<double> a, b;
  };
  const Case cases[] = {
      {{1, 2, 3}, {}},           {{}, {4, 5}},
      {{1, 3, 5, 7}, {2, 4, 6}}, {{10, 20}, {1, 2, 3}},
      {{1, 1, 2}, {1, 2, 2}},    {{5}, {1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
  };
  for (const Case& c : cases) {
    std::vector<double> whole = c.a;
    whole.insert(whole.end(), c.b.begin(), c.b.end());
    std::sort(whole.begin(), whole.end());
    MetricFigures expected = summarizeMetric(whole);
    MetricFigures split = summarizeMetric(c.a, c.b);
    EXPECT_EQ(split.runs, expected.runs);
    for (auto figure : {&MetricFigures::min, &MetricFigures::median, &MetricFigures::mean, &MetricFigures::p90,
                        &MetricFigures::p99, &MetricFigures::max}) {
      EXPECT_DOUBLE_EQ(split.*figure, expected.*figure) << whole.size() << " values";
    }
  }
}

TEST(Statistics, SweepRowsCompareEachParallelCountWithTheSmallest) {
  // Two runs a batch, the list given from the top down and its repeats
  // taking turns: the batches of -p 2 are not side by side.
  std::vector<SweepRow> rows = sweepRows({sweepBatch(4, 80000, {5000, 5000}), sweepBatch(2, 100000, {2000, 2000}),
                                          sweepBatch(1, 200000, {1000, 3000}), sweepBatch(2, 100000, {2000, 4000})});
  ASSERT_EQ(rows.size(), 3u);
  // The rows keep the list's order.
  EXPECT_EQ(rows[0].parallelCount, 4);
  EXPECT_EQ(rows[2].parallelCount, 1);
  // The rate is runs over wall time: 2 runs in 0.2 s make 10 a second. For -p 2 both batches are
  // pooled, 4 runs in 0.2 s, which makes 20.
  EXPECT_DOUBLE_EQ(rows[2].runsPerSecond, 10);
  EXPECT_DOUBLE_EQ(rows[1].runsPerSecond, 20);
  EXPECT_DOUBLE_EQ(rows[1].totalMs, 100);
  EXPECT_EQ(rows[1].batches, 2u);
  // The median is taken over the runs of both batches, 2000, 2000, 2000 and 4000.
  EXPECT_DOUBLE_EQ(rows[1].medianMicros, 2000);
  // Against -p 1, not against the first row.
  EXPECT_DOUBLE_EQ(rows[2].speedup, 1);
  EXPECT_DOUBLE_EQ(rows[2].efficiency, 1);
  // -p 4 makes 2 runs in 0.08 s, or 25 a second, which is 2.5 times the rate of -p 1. Spread over
  // four times the workers, that is an efficiency of 0.625.
  EXPECT_DOUBLE_EQ(rows[0].speedup, 2.5);
  EXPECT_DOUBLE_EQ(rows[0].efficiency, 0.625);
  EXPECT_DOUBLE_EQ(rows[1].efficiency, 1);
  // The 20 runs a second of -p 2 fall short of 95 per cent of 25, which is 23.75, so the larger
  // count stays the best.
  EXPECT_TRUE(rows[0].best);
  EXPECT_FALSE(rows[1].best);
}

TEST(Statistics, PerfectScalingIsEfficiencyOneWhateverTheSmallestCount) {
  // 2 workers, then 4 workers that do twice the runs in the same time.
  std::vector<SweepRow> rows =
      sweepRows({sweepBatch(4, 300000, {300000, 300000, 300000, 300000}), sweepBatch(2, 300000, {300000, 300000})});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_DOUBLE_EQ(rows[0].speedup, 2);
  // The speedup of 2 is divided by the growth in workers, 4 / 2, and not by 4, which would give
  // 0.5.
  EXPECT_DOUBLE_EQ(rows[0].efficiency, 1);
  EXPECT_DOUBLE_EQ(rows[1].efficiency, 1);
}

struct KneeCase {
  const char* what;
  std::vector<SweepPoint> rows;
  // An index into rows as listed, not a parallel count; -1 means that there is no best row.
  int best;
};

// In the noisy case the bound is 95 per cent of 106.7, about 101.4. -p 2 reaches it with 106.5 and
// wins over -p 8, although -p 4 lies below. The smallest count is chosen whatever the order, so
// the reversed list gives index 2.
TEST(Statistics, TheBestRowIsTheSmallestCountWithinFivePerCentOfTheMost) {
  const KneeCase cases[] = {
      {"a noisy top: -p 8 barely ahead of -p 2", {{1, 60}, {2, 106.5}, {4, 100}, {8, 106.7}}, 1},
      {"every doubling pays", {{1, 10}, {2, 20}, {4, 40}}, 2},
      {"the list from the top down", {{8, 106.7}, {4, 100}, {2, 106.5}, {1, 60}}, 2},
      {"exactly at the bound counts", {{1, 95}, {2, 100}}, 0},
      {"just below it does not", {{1, 94.9}, {2, 100}}, 1},
      {"a dip between does not hide the knee", {{1, 100}, {2, 50}, {4, 99}}, 0},
      {"one row", {{4, 50}}, 0},
      {"no row made a run", {{1, 0}, {2, 0}}, -1},
      {"no rows", {}, -1},
  };
  for (const KneeCase& c : cases) EXPECT_EQ(kneeOf(c.rows), c.best) << c.what;
}

TEST(Statistics, RepeatsShowTheSpreadOfTheirTotals) {
  auto batchOf = [](int32_t parallel, uint32_t totalMs) {
    BatchResult batch = sweepBatch(parallel, uint64_t{totalMs} * 1000, {1000});
    batch.totalMs = totalMs;
    return batch;
  };
  // One slow batch among three: the median stays with the other two.
  EXPECT_EQ(totalsReport(totalsSpreadOf({batchOf(1, 183), batchOf(1, 377), batchOf(1, 192)}), 3),
            std::vector<std::string>{
                "Totals of 3 batches: mean 250.7 ms +/- 109.5 ms, min 183 ms, median 192 ms, max 377 ms"});
  std::vector<SweepRow> rows = sweepRows({batchOf(1, 40), batchOf(2, 30), batchOf(1, 50), batchOf(2, 31)});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_DOUBLE_EQ(rows[0].totals.min, 40);
  EXPECT_DOUBLE_EQ(rows[0].totals.max, 50);
  EXPECT_EQ(sweepTotalsReport(rows),
            (std::vector<std::string>{
                "Totals of 2 batches of -p 1: mean 45.0 ms +/- 7.1 ms, min 40 ms, median 45 ms, max 50 ms",
                "Totals of 2 batches of -p 2: mean 30.5 ms +/- 0.7 ms, min 30 ms, median 30.5 ms, max 31 ms"}));
  // A sweep cut short after one batch of a count.
  EXPECT_EQ(sweepTotalsReport(sweepRows({batchOf(3, 12)})),
            std::vector<std::string>{"Totals of 1 batch of -p 3: mean 12.0 ms +/- 0.0 ms, min 12 ms, median 12 ms, max "
                                     "12 ms"});
}

}  // namespace

// The page's shapes: however many runs and however long the span, a few
// hundred numbers that still hold every run, the shortest and the longest.
TEST(Page, ShapesHoldEveryRunInAFewNumbers) {
  struct Case {
    uint64_t runs;
    uint64_t spanSeconds;  // the runs' starts spread evenly over it
    int64_t shardStart;    // a second shard's start, seconds from the first's (earlier when negative)
    double windowSeconds;  // the windows' expected length
  };
  const Case cases[] = {{1, 1, 0, 1}, {1000, 10, 0, 1}, {100000, 1000, 0, 4}, {2000, 100, -50, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runs);
    ShapeGatherer gatherer{false, 0, {}, {}, {}, {}};
    std::vector<uint64_t> times;
    for (uint64_t i = 0; i < c.runs; ++i) {
      uint64_t micros = 1000 + (i * 7919) % 5000;  // every time from 1 to 6 ms, in no order
      times.push_back(micros);
      int64_t shard = i % 2 == 1 ? c.shardStart * 1000000 : 0;
      RunRecord run{0, i, c.spanSeconds * 1000000 * i / c.runs, micros, static_cast<int64_t>(i * 10), {}};
      gatherRun(&gatherer, shard, run);
    }
    std::sort(times.begin(), times.end());
    RunShape shape = finishShape(&gatherer, times);
    ASSERT_FALSE(shape.windows.empty());
    EXPECT_LE(shape.windows.size(), 300u);
    uint64_t counted = 0;
    for (const RunWindow& window : shape.windows) {
      counted += window.runs;
      EXPECT_EQ(window.seconds, c.windowSeconds);
      EXPECT_LE(window.p50Micros, window.p99Micros);
    }
    EXPECT_EQ(counted, c.runs);
    // From the earliest start, even where a shard started before the first run read.
    EXPECT_EQ(shape.windows.front().fromSeconds, 0);
    EXPECT_LE(shape.times.size(), 80u);
    EXPECT_EQ(shape.times.front().micros, times.front());
    EXPECT_EQ(shape.times.back().micros, times.back());
    EXPECT_EQ(shape.times.back().x, static_cast<double>(c.runs));
    EXPECT_EQ(shape.response.size(), shape.times.size());
    EXPECT_TRUE(gatherer.bySecond.empty());
  }
}

// Each metric's tail is over the runs that reported it, whichever shard's
// order of names they came in; a run that reported none adds nothing.
TEST(Page, AMetricsTailHoldsTheRunsThatReportedItByName) {
  const std::vector<MetricName> first = {{"rows", MetricKind::number}, {"took", MetricKind::time}};
  const std::vector<MetricName> second = {{"took", MetricKind::time}, {"rows", MetricKind::number}};
  ShapeGatherer gatherer{false, 0, {}, {}, {}, {}};
  std::vector<uint64_t> times;
  for (uint64_t i = 0; i < 2000; ++i) {
    bool odd = i % 2 == 1;
    // rows: 1 to 1000 over the even runs, in no order; took: every run, 2 µs.
    double rows = odd ? std::nan("") : static_cast<double>(1 + (i / 2 * 7) % 1000);
    double values[2] = {odd ? 2 : rows, odd ? rows : 2};
    RunRecord run{0, i, i, 1000, -1, {}};
    run.metrics = values;
    run.metricCount = 2;
    run.metricNames = odd ? &second : &first;
    gatherRun(&gatherer, 0, run);
    times.push_back(1000);
  }
  RunShape shape = finishShape(&gatherer, times);
  ASSERT_EQ(shape.metrics.size(), 2u);
  EXPECT_EQ(shape.metrics[0].name.name, "rows");
  EXPECT_EQ(shape.metrics[1].name.kind, MetricKind::time);
  const std::vector<MetricTailPoint>& rows = shape.metrics[0].tail;
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().value, 1);
  EXPECT_EQ(rows.back().x, 1000);
  EXPECT_EQ(rows.back().value, 1000);
  // Nearest rank: p90 of 1 to 1000 is the 900th.
  auto p90 = std::find_if(rows.begin(), rows.end(), [](const MetricTailPoint& point) { return point.x == 10; });
  ASSERT_NE(p90, rows.end());
  EXPECT_EQ(p90->value, 900);
  EXPECT_EQ(shape.metrics[1].tail.back().x, 2000);
  EXPECT_EQ(shape.metrics[1].tail.back().value, 2);
  EXPECT_TRUE(gatherer.metricValues.empty());
}

// The charts' colours never repeat within a chart, however many series.
TEST(Page, EverySeriesOfAChartHasAColourOfItsOwn) {
  for (size_t count : {1, 2, 10, 11, 30, 64}) {
    std::vector<std::string> colours;
    for (size_t i = 0; i < count; ++i) colours.push_back(seriesColour(i, count));
    std::sort(colours.begin(), colours.end());
    EXPECT_EQ(std::unique(colours.begin(), colours.end()), colours.end()) << count << " series";
  }
}

// Axes name what a reader looks for: a log axis of a few decades ticks at
// 1, 2, 5, 10 ...; a label at a plot's edge stays inside the chart.
TEST(Page, AxesTickWhereAReaderLooksAndKeepTheirLabelsInside) {
  Chart sweep{"", "-p", "runs/s", ChartAxis::log, ChartKind::lines, {}, {{"", {{1, 5}, {2, 9}, {4, 15}, {8, 20}}}}, {}};
  std::string svg = svgOfChart(sweep);
  for (const char* tick : {">1</text>", ">2</text>", ">5</text>", ">10</text>"}) {
    EXPECT_NE(svg.find(tick), std::string::npos) << tick;
  }
  Chart tail{"", "percentile", "ms", ChartAxis::tail, ChartKind::lines, {}, {{"", {{1, 1}, {10000, 9}}}}, {}};
  svg = svgOfChart(tail);
  EXPECT_NE(svg.find("text-anchor=\"end\">99.99%</text>"), std::string::npos) << svg;
}

// The page says a ratio and a p-value as the text does.
TEST(Page, RatiosAndPValuesReadAsTheTextPrintsThem) {
  const std::pair<double, const char*> ratios[] = {{1.864, "1.86\xC3\x97 slower"}, {0.0466, "21.46\xC3\x97 faster"}};
  for (const auto& [ratio, words] : ratios) EXPECT_EQ(pagepart::ratioWords(ratio), words);
  const std::pair<double, const char*> ps[] = {{6.7e-8, "< 0.001"}, {0.0123, "0.012"}};
  for (const auto& [p, text] : ps) EXPECT_EQ(pagepart::pText(p), text);
  EXPECT_EQ(pagepart::humanLabel("cpuModel"), "CPU model");
  EXPECT_EQ(pagepart::humanLabel("someNewFieldMicros"), "Some new field");
}
