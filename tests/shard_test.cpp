// Unit tests of what shards are made of: the instant --start-at names, the
// stamps the exports carry, and the names shards take from their engines.

#include "vellomat/shard.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "vellomat/options.h"

namespace {

// One text for readStartAt and what it should make of it. The relative and micros fields are
// compared only when valid is true, so refused rows just carry false and 0 there.
struct StartAtCase {
  std::string text;
  bool valid;
  bool relative;
  // Microseconds since 1970 in UTC for a stamp, or microseconds of delay for a text with a plus:
  // "+0.25" gives 250000.
  int64_t micros;
};

// Accepted and refused rows meet at the limits: "+999999999" is read and "+1000000000" is not.
// Digits past the microsecond are cut, not rounded, so "+2.0000019" gives 2000001.
TEST(StartAt, ReadsUtcStampsAndOffsets) {
  const std::vector<StartAtCase> cases = {
      {"2026-12-15T13:00:00Z", true, false, 1797339600000000},
      {"2026-12-15T13:00:00.5Z", true, false, 1797339600500000},
      {"2026-12-15T13:00:00.123456Z", true, false, 1797339600123456},
      {"2026-12-15T13:00:00.123456789Z", true, false, 1797339600123456},  // past the microsecond: dropped
      {"2026-12-15t13:00:00z", true, false, 1797339600000000},
      {"1970-01-01T00:00:00Z", true, false, 0},
      {"2028-02-29T23:59:59Z", true, false, 1835481599000000},
      {"9999-12-31T23:59:59.999999Z", true, false, 253402300799999999},
      {"+0", true, true, 0},
      {"+5", true, true, 5000000},
      {"+0.25", true, true, 250000},
      {"+2.0000019", true, true, 2000001},
      {"+999999999", true, true, 999999999000000},
      // Not an instant: no zone, another zone, a date that does not exist,
      // fields out of range or short, a fraction without digits, a blank.
      {"", false, false, 0},
      {"now", false, false, 0},
      {"2026-12-15T13:00:00", false, false, 0},
      {"2026-12-15T13:00:00+01:00", false, false, 0},
      {"2026-12-15 13:00:00Z", false, false, 0},
      {"2026-12-15T13:00Z", false, false, 0},
      {"2026-12-15T13:00:00.Z", false, false, 0},
      {"2026-12-15T13:00:00,5Z", false, false, 0},
      {"2026-02-29T13:00:00Z", false, false, 0},
      {"2026-04-31T13:00:00Z", false, false, 0},
      {"2026-13-01T13:00:00Z", false, false, 0},
      {"2026-12-15T24:00:00Z", false, false, 0},
      {"2026-12-15T13:60:00Z", false, false, 0},
      {"2026-12-15T13:00:60Z", false, false, 0},
      {"1969-12-31T23:59:59Z", false, false, 0},
      {"2026-1-15T13:00:00Z", false, false, 0},
      {" 2026-12-15T13:00:00Z", false, false, 0},
      {"+", false, false, 0},
      {"+-1", false, false, 0},
      {"-5", false, false, 0},
      {"+.5", false, false, 0},
      {"+5.", false, false, 0},
      {"+1.5.2", false, false, 0},
      {"+1e3", false, false, 0},
      {"+ 5", false, false, 0},
      {"+1000000000", false, false, 0},
  };
  for (const StartAtCase& c : cases) {
    // The fields start unset and at -1, a value no row expects, so a reader that returns true
    // without filling them in fails even on the rows that expect 0.
    StartAt at{false, false, -1};
    EXPECT_EQ(readStartAt(c.text, &at), c.valid) << c.text;
    if (!c.valid) continue;
    EXPECT_TRUE(at.set) << c.text;
    EXPECT_EQ(at.relative, c.relative) << c.text;
    EXPECT_EQ(at.micros, c.micros) << c.text;
  }
}

// The values include the last microsecond of a leap day and that of the year 9999, where a slip in
// the calendar arithmetic or a rounded fraction would show.
TEST(StartAt, StampsReadBackToTheSameMicrosecond) {
  // Each value is spelled as int64_t because the braced list needs one element type; a bare 0
  // would be an int beside wider literals and would not compile.
  for (int64_t micros : {int64_t{0}, int64_t{1797339600000000}, int64_t{1797339600000001}, int64_t{1835481599999999},
                         int64_t{253402300799999999}}) {
    std::string stamp = utcStamp(micros);
    int64_t back = -1;
    ASSERT_TRUE(readUtcStamp(stamp, &back)) << stamp;
    EXPECT_EQ(back, micros) << stamp;
  }
  // The round trip alone would miss a change of format, since the reader also takes shorter
  // fractions. This pins the six digits, trailing zeros included.
  EXPECT_EQ(utcStamp(1797339600250000), "2026-12-15T13:00:00.250000Z");
}

struct LabelCase {
  // Stands in for the environment, so the result does not depend on where the tests themselves
  // run.
  std::map<std::string, std::string> variables;
  std::string label;
};

// With no usable variable the label is the given name and number, "build-01-4242". An index
// without its count drops the "-of-" part. A task 0 of 1 is left out beside an array index, but
// stays as "slurm-0-of-1" when another engine runs inside it.
TEST(Label, ComesFromTheEnginesThatStartedTheShard) {
  const std::vector<LabelCase> cases = {
      {{}, "build-01-4242"},
      {{{"SLURM_PROCID", "2"}, {"SLURM_NTASKS", "4"}}, "slurm-2-of-4"},
      {{{"SLURM_PROCID", "2"}}, "slurm-2"},
      {{{"PARALLEL_SEQ", "3"}}, "parallel-3"},
      {{{"OMPI_COMM_WORLD_RANK", "0"}, {"OMPI_COMM_WORLD_SIZE", "8"}}, "mpi-0-of-8"},
      {{{"JOB_COMPLETION_INDEX", "5"}}, "k8s-5"},
      // An array job's tasks are each task 0 of 1: the array index names them.
      {{{"SLURM_ARRAY_TASK_ID", "7"}, {"SLURM_ARRAY_TASK_COUNT", "8"}, {"SLURM_PROCID", "0"}, {"SLURM_NTASKS", "1"}},
       "slurm-array-7-of-8"},
      {{{"SLURM_ARRAY_TASK_ID", "7"}, {"SLURM_PROCID", "1"}, {"SLURM_NTASKS", "2"}}, "slurm-array-7.slurm-1-of-2"},
      // Engines inside engines: every level, outermost first, so that no two
      // shards of one run share a name.
      {{{"SLURM_PROCID", "0"}, {"SLURM_NTASKS", "1"}, {"PARALLEL_SEQ", "4"}}, "slurm-0-of-1.parallel-4"},
      {{{"JOB_COMPLETION_INDEX", "1"}, {"OMPI_COMM_WORLD_RANK", "3"}, {"OMPI_COMM_WORLD_SIZE", "4"}},
       "k8s-1.mpi-3-of-4"},
      // A variable set but empty says nothing.
      {{{"PARALLEL_SEQ", ""}}, "build-01-4242"},
  };
  for (const LabelCase& c : cases) EXPECT_EQ(defaultLabel(c.variables, "build-01", 4242), c.label);
}

TEST(Label, EveryEngineVariableIsOneTheRulesRead) {
  // A variable read from the environment but not listed here would never
  // reach the rules; one listed but unread would be read for nothing.
  for (size_t i = 0; i < kEngineVariableCount; ++i) {
    std::map<std::string, std::string> alone = {{kEngineVariables[i], "1"}};
    // Counts are told from indexes by these parts of their names and skipped, because a count
    // alone numbers no shard. A new count variable named otherwise must be added here, or the
    // check below would treat it as an index.
    bool counted = std::string(kEngineVariables[i]).find("COUNT") != std::string::npos ||
                   std::string(kEngineVariables[i]).find("NTASKS") != std::string::npos ||
                   std::string(kEngineVariables[i]).find("SIZE") != std::string::npos;
    if (counted) continue;
    // "h-1" is the fallback for these arguments, so getting it means the rules ignored the
    // variable.
    EXPECT_NE(defaultLabel(alone, "h", 1), "h-1") << kEngineVariables[i];
  }
}

TEST(Label, OptionsRefuseABadInstantAndAnEmptyName) {
  struct OptionCase {
    std::vector<const char*> args;
    std::string complaint;
  };
  const std::vector<OptionCase> cases = {
      {{"v", "--start-at", "tomorrow", "-p", "1"}, "Invalid value for --start-at: tomorrow"},
      {{"v", "--start-at=2026-12-15T13:00:00", "x"}, "Invalid value for --start-at: 2026-12-15T13:00:00"},
      {{"v", "--label=", "x"}, "Invalid value for --label: "},
      {{"v", "--start-at"}, "Missing value for --start-at"},
  };
  for (const OptionCase& c : cases) {
    std::vector<Text> texts;
    // Copies character by character, which suits both narrow and wide Text because the arguments
    // are plain ASCII.
    for (const char* arg : c.args) texts.emplace_back(arg, arg + std::char_traits<char>::length(arg));
    std::vector<const Char*> args;
    // Pointers are taken only once texts is complete: growing the vector could move the strings
    // and leave earlier pointers dangling.
    for (const Text& text : texts) args.push_back(text.c_str());
    Measures measures = noMeasures();
    Text complaint;
    EXPECT_EQ(readMeasures(static_cast<int>(args.size()), args.data(), &measures, &complaint), -1);
    EXPECT_EQ(std::string(complaint.begin(), complaint.end()), c.complaint);
  }
  Measures measures = noMeasures();
  Text complaint;
  std::vector<Text> texts = {Text(VT("v")),          Text(VT("--label")), Text(VT("edge-7")),
                             Text(VT("--start-at")), Text(VT("+1.5")),    Text(VT("x"))};
  std::vector<const Char*> args;
  for (const Text& text : texts) args.push_back(text.c_str());
  // 5 is the index of "x", where the command starts after the program's name and two options with
  // their values.
  EXPECT_EQ(readMeasures(static_cast<int>(args.size()), args.data(), &measures, &complaint), 5);
  EXPECT_EQ(measures.label, Text(VT("edge-7")));
  EXPECT_TRUE(measures.startAt.relative);
  EXPECT_EQ(measures.startAt.micros, 1500000);
  // A label and a start instant are enough to count as asking for measures, with no other option
  // given.
  EXPECT_TRUE(asksForMeasures(measures));
}

}  // namespace
