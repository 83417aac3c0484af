// The lines a run reports about itself, read as a table of cases, and the
// checks of a metric judged on a made-up batch.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/metricsread.h"
#include "stats/check.h"
#include "stats/figures.h"
#include "stats/metricstats.h"
#include "vellomat/runmetrics.h"

namespace {

// Tests how metric lines are read and how checks on metrics are judged, through tables of cases
// that are each traced by their own input. The first tests go from raw bytes to readings and bad
// lines, then through a book that adds up values by name across a run. Later ones take figures of
// very large values and the rules for names. The last two build a batch by hand, so a check's
// expression can be parsed and judged without running anything.
struct LineCase {
  const char* bytes;
  std::vector<std::string> names;  // the good lines' names, in order
  std::vector<double> values;      // their values, times in microseconds
  // Names, values and kinds run in parallel: the loop indexes all three up to the number of names,
  // so a shorter list would be read past its end.
  std::vector<MetricKind> kinds;
  std::vector<std::string> bad;  // the bad lines as written
};

const MetricKind T = MetricKind::time;
const MetricKind N = MetricKind::number;

TEST(MetricLines, EachLineIsReadOrCountedAsBad) {
  const LineCase cases[] = {
      {"", {}, {}, {}, {}},
      {"\n\n  \r\n", {}, {}, {}, {}},
      {"request 11.2ms\n", {"request"}, {11200}, {T}, {}},
      {"a 5ns\nb 5us\nc 5ms\nd 5s", {"a", "b", "c", "d"}, {0.005, 5, 5000, 5e6}, {T, T, T, T}, {}},
      {"rows 42\r\nhits\t-3.5\nratio 1e-3\n", {"rows", "hits", "ratio"}, {42, -3.5, 0.001}, {N, N, N}, {}},
      {"  spaced   12 ms  \n", {"spaced"}, {12000}, {T}, {}},
      {"inner fast\nx 1zs\nlonely\n7up 3\na,b 1\nneg -1ms\nbig 1e999\nnan nan\nhex 0x10\n",
       {},
       {},
       {},
       {"inner fast", "x 1zs", "lonely", "7up 3", "a,b 1", "neg -1ms", "big 1e999", "nan nan", "hex 0x10"}},
      {"ok 1\nbad line here\nok 2\n", {"ok", "ok"}, {1, 2}, {N, N}, {"bad line here"}},
      {"n.a-m_e 1 s\n", {"n.a-m_e"}, {1e6}, {T}, {}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    MetricLines lines;
    readMetricLines(c.bytes, &lines);
    // A mismatch ends the test here, which keeps the loop below from indexing past the readings.
    ASSERT_EQ(lines.readings.size(), c.names.size());
    for (size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(lines.readings[i].name, c.names[i]);
      // Times are scaled to microseconds, so 5ns becomes 0.005; the comparison allows for the
      // rounding of such a product.
      EXPECT_DOUBLE_EQ(lines.readings[i].value, c.values[i]);
      EXPECT_EQ(lines.readings[i].kind, c.kinds[i]);
    }
    std::vector<std::string> bad(lines.bad.begin(), lines.bad.end());
    EXPECT_EQ(bad, c.bad);
  }
}

// Lines naming this many new metrics, each of value 1.
std::string manyNames(size_t count) {
  std::string bytes;
  // Numbers start at 0, so a count of 2 gives m0 and m1. With one name more than the bound, the
  // name refused is therefore m followed by the bound itself.
  for (size_t i = 0; i < count; ++i) bytes.append("m").append(std::to_string(i)).append(" 1\n");
  return bytes;
}

// A run's lines of one name add up; what would make the sum infinite, and a
// name past the session's bound, are bad lines.
TEST(MetricLines, ARunsLinesAddUpByNameWithinTheSessionsBounds) {
  const struct {
    const char* name;
    std::string bytes;
    // A refused line leaves the sum as it was and later lines still count: -1e308, a second -1e308
    // refused, then 5 gives -1e308 + 5.
    std::vector<double> values;  // by the names' numbers
    uint64_t bad;
    std::string firstBad;
  } cases[] = {
      {"one name twice", "x 1\nx 2.5\n", {3.5}, 0, ""},
      {"a sum past the largest double", "x 1e308\nx 1e308\n", {1e308}, 1, "x 1e308"},
      {"a sum past the least double", "x -1e308\nx -1e308\nx 5\n", {-1e308 + 5}, 1, "x -1e308"},
      {"a time past the largest double", "t 1e302s\nt 1e302s\n", {1e308}, 1, "t 1e302s"},
      {"names up to the bound", manyNames(kMostMetricNames), std::vector<double>(kMostMetricNames, 1), 0, ""},
      {"a name past the bound", manyNames(kMostMetricNames + 1), std::vector<double>(kMostMetricNames, 1), 1,
       std::string("m").append(std::to_string(kMostMetricNames)).append(" 1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new book for each case, so that names are numbered from the start and no faults carry
    // over.
    MetricBook book;
    std::vector<double> values;
    readRunReport(&book, {}, RunReport{c.bytes, false, ""}, &values);
    EXPECT_EQ(values, c.values);
    MetricFaults faults = takeMetricFaults(&book);
    EXPECT_EQ(faults.badLines, c.bad);
    // The first sample may be read only when there is one; a case without bad lines compares as
    // empty text.
    EXPECT_EQ(faults.samples.empty() ? "" : faults.samples.front(), c.firstBad);
  }
}

// Figures of values near the largest double stay finite.
TEST(MetricLines, FiguresOfHugeValuesStayFinite) {
  const std::vector<double> huge = {1e308, 1.5e308};
  // Adding the two first would give 2.5e308, past the largest double of about 1.8e308, and so
  // infinity. The median of two values is also their mean and meets the same limit.
  MetricFigures figures = summarizeMetric(huge);
  EXPECT_DOUBLE_EQ(figures.mean, 1.25e308);
  EXPECT_DOUBLE_EQ(figures.median, 1.25e308);
  EXPECT_DOUBLE_EQ(figures.max, 1.5e308);
}

// An empty answer means the name is good. Lengths 64 and 65 pin both sides of the limit.
TEST(MetricLines, NamesTheExportsCannotHoldAreRefusedWithAReason) {
  EXPECT_EQ(metricNameProblem("request.time_total-2"), "");
  EXPECT_NE(metricNameProblem("a b").find("only letters"), std::string::npos);
  EXPECT_NE(metricNameProblem("2xx").find("begins with a letter"), std::string::npos);
  EXPECT_NE(metricNameProblem(std::string(65, 'a')).find("at most 64"), std::string::npos);
  EXPECT_EQ(metricNameProblem(std::string(64, 'a')), "");
  EXPECT_NE(metricNameProblem("").find("needs a name"), std::string::npos);
}

BatchFigures summaryWithMetric() {
  BatchFigures summary{};
  summary.runs = 10;
  summary.failed = 1;
  // By the cases below, the first figure is the runs, the third the median and the fourth the
  // mean; times are in microseconds. The ninefold successful set differs in its runs and p99, so a
  // check that ignored the ok. prefix would show.
  MetricFigures all{10, 1000, 2000, 2100, 4000, 9000, 9000};
  MetricFigures ok{9, 1000, 1900, 2000, 3900, 4000, 4000};
  summary.metrics.push_back(MetricSummary{"request", MetricKind::time, all, ok});
  summary.metrics.push_back(MetricSummary{"rows", MetricKind::number, all, all});
  return summary;
}

TEST(MetricChecks, AFigureOfAMetricIsJudgedInItsOwnKind) {
  struct Case {
    const char* expression;
    // False when the batch cannot answer the check, which then does not pass. A missing metric
    // still has a known run count of 0, so runs==0 passes.
    bool known;
    double measured;
    bool pass;
  };
  const Case cases[] = {
      {"metric.request.p99<5ms", true, 9000, false},
      {"ok.metric.request.p99<5ms", true, 4000, true},
      {"metric.request.median<=2000us", true, 2000, true},
      {"metric.request.runs==10", true, 10, true},
      {"ok.metric.request.runs>=10", true, 9, false},
      {"metric.rows.max!=9000", true, 9000, false},
      {"metric.rows.mean>2000", true, 2100, true},
      {"metric.rows.p90<5ms", false, 0, false},   // a plain metric has no time
      {"metric.request.p90<5", false, 0, false},  // a time metric needs a unit
      {"metric.missing.p50<1", false, 0, false},
      {"metric.missing.runs==0", true, 0, true},
  };
  BatchFigures summary = summaryWithMetric();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    Check check{};
    // Parsing must succeed even for a unit that does not suit the metric: the metric's kind comes
    // from the summary, so the mismatch shows up in evaluateCheck.
    ASSERT_EQ(parseCheck(c.expression, &check), "");
    CheckResult result = evaluateCheck(check, summary);
    EXPECT_EQ(result.known, c.known);
    if (c.known) {
      EXPECT_DOUBLE_EQ(result.measured, c.measured);
    }
    EXPECT_EQ(result.pass, c.pass);
  }
}

TEST(MetricChecks, AMalformedMetricCheckSaysWhy) {
  const char* const cases[][2] = {
      {"metric.request<5ms", "metric.NAME.FIGURE"},
      {"metric.a b.p99<5ms", "only letters"},
      {"metric.request.stddev<5ms", "unknown figure of a metric"},
      {"metric.request.p99<5zs", "not a number, or a time"},
      {"metric.request.runs>1.5", "whole count"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    Check check{};
    // An empty complaint would fail here too, as the expected words are not found in it. The
    // second parse runs only on failure, to print what was said.
    EXPECT_NE(parseCheck(c[0], &check).find(c[1]), std::string::npos) << parseCheck(c[0], &check);
  }
}

}  // namespace
