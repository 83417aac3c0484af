// The measuring options; see options.h.

#include "vellomat/options.h"

#include <string_view>

#include "model/text.h"
#include "stats/ratesearch.h"
#include "stats/rounds.h"
#include "vellomat/pacing.h"

namespace {

using TextView = std::basic_string_view<Char>;

// A whole decimal of digits alone, within the signed 32-bit range; -1 when
// the text is anything else.
int32_t readCount(TextView text) {
  // Ten characters is the length of INT32_MAX, 2147483647, and ten digits make at most 9999999999,
  // which the 64-bit sum holds without overflow. Leading zeros count towards the ten, so
  // 00000000001 is refused.
  if (text.empty() || text.size() > 10) return -1;
  int64_t value = 0;
  for (Char c : text) {
    if (c < VT('0') || c > VT('9')) return -1;
    value = value * 10 + (c - VT('0'));
  }
  // Ten digits can still exceed 32 bits: 2147483648 passes the loop and is turned away here.
  return value > INT32_MAX ? -1 : static_cast<int32_t>(value);
}

// "1,2,4,8", or "1..64", which doubles from the first count up to the last.
bool readSweep(TextView text, std::vector<int32_t>* counts) {
  // Two points anywhere choose the range form. A missing or unreadable end comes back from
  // readCount as -1, and the test below then refuses it, because first must be at least 1 and last
  // at least first.
  size_t range = text.find(VT(".."));
  if (range != TextView::npos) {
    int32_t first = readCount(text.substr(0, range));
    int32_t last = readCount(text.substr(range + 2));
    if (first < 1 || last < first) return false;
    // The counter is 64 bits wide because the last doubling goes past the end: with last near
    // INT32_MAX a 32-bit count would overflow before the comparison could stop the loop.
    for (int64_t count = first; count <= last; count *= 2) counts->push_back(static_cast<int32_t>(count));
    // The last count is measured even when doubling steps over it: 1..6 gives 1, 2, 4 and then 6,
    // while 1..64 already ends on 64. The list has at least one entry by now, since first is not
    // above last, so back() is valid.
    if (counts->back() != last) counts->push_back(last);
    return true;
  }
  // The loop also runs with from equal to the size, so that an empty text or a trailing comma
  // yields one empty item, which readCount refuses. For "1,2," that is from = 4; for "1,2" the
  // last step sets from to 4, past the size of 3, and the loop ends.
  for (size_t from = 0; from <= text.size();) {
    size_t comma = std::min(text.find(VT(','), from), text.size());
    int32_t count = readCount(text.substr(from, comma - from));
    if (count < 1) return false;
    counts->push_back(count);
    from = comma + 1;
  }
  return true;
}

// A decimal of seconds or a rate: at most 15 digits with at most one
// point, as 2, 0.25 or .5; above 0 and at most a billion, and for a time at
// least a microsecond. -1 when the text is anything else.
double readPositiveDecimal(TextView text, bool isTime) {
  // The digits gather as if there were no point, and the division at the end puts it back: 0.25
  // becomes digits 25 with decimals 2, so 25 / 100. Fifteen digits stay below 2^53, so the
  // conversion to double loses nothing.
  int64_t digits = 0;  // all of them, as one whole number
  int decimals = -1;   // digits after the point; -1 before it
  int count = 0;
  for (Char c : text) {
    // The first point alone is taken here. A second one finds decimals at 0 or more, falls to the
    // digit test and is refused. A point at the end, as in "5.", is accepted and divides by 1.
    if (c == VT('.') && decimals < 0) {
      decimals = 0;
      continue;
    }
    // The count includes leading zeros and the digits on both sides of the point.
    if (c < VT('0') || c > VT('9') || ++count > 15) return -1;
    digits = digits * 10 + (c - VT('0'));
    if (decimals >= 0) ++decimals;
  }
  double power = 1;  // exact: at most 10^15
  for (int i = 0; i < decimals; ++i) power *= 10;
  // Both exact, so the one division gives the decimal's nearest double.
  double value = static_cast<double>(digits) / power;
  // A count of 0 means an empty text or a lone point. Zero itself is refused too, so callers can
  // test the result with "> 0"; readPercent therefore handles "0" before it calls here.
  if (count == 0 || value <= 0 || value > 1e9) return -1;
  // A time that rounds to no microsecond would be positive yet amount to zero once converted.
  if (isTime && secondsToMicros(value) < 1) return -1;
  return value;
}

// A duration: a decimal with a unit, as 60s, 2m, 1.5h or 500ms, or
// seconds without one; -1 for anything else.
double readDuration(TextView text) {
  // The order matters: "ms" has to be tried before "s". With "s" first, 500ms would leave "500m"
  // as its number and be refused.
  const struct {
    const Char* unit;
    double seconds;
  } units[] = {{VT("ms"), 0.001}, {VT("s"), 1}, {VT("m"), 60}, {VT("h"), 3600}};
  for (const auto& unit : units) {
    TextView suffix = unit.unit;
    // A text no longer than the unit has no number before it, so that unit is passed over. A lone
    // "m" matches no unit and ends at the plain reading below, which refuses it.
    if (text.size() <= suffix.size() || text.substr(text.size() - suffix.size()) != suffix) continue;
    // The number is read as no time, since it is not yet in seconds. The microsecond minimum
    // applies after the unit is multiplied in: 1.5h becomes 5400 seconds and 0.5ms becomes 0.0005,
    // but 0.0001ms is too short.
    double value = readPositiveDecimal(text.substr(0, text.size() - suffix.size()), false);
    return value > 0 && secondsToMicros(value * unit.seconds) >= 1 ? value * unit.seconds : -1;
  }
  return readPositiveDecimal(text, true);
}

// A whole number of digits alone, from 0 to 2^64 - 1; false for anything else.
bool readSeed(TextView text, uint64_t* seed) {
  // The largest value, 18446744073709551615, has 20 digits. Some 20-digit numbers are still too
  // large, which the check in the loop catches.
  if (text.empty() || text.size() > 20) return false;
  uint64_t value = 0;
  for (Char c : text) {
    if (c < VT('0') || c > VT('9')) return false;
    auto digit = static_cast<uint64_t>(c - VT('0'));
    // Tested before multiplying, because unsigned arithmetic would wrap silently. With value at
    // 1844674407370955161, a next digit of 5 gives a limit equal to the value and passes; a 6
    // lowers the limit to 1844674407370955160 and the seed is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *seed = value;
  // The output is written on success alone; a refused text leaves the caller's seed as it was.
  return true;
}

// The value as ASCII; a character beyond it becomes one that no reader accepts.
std::string asciiOf(TextView text) {
  // One character comes out for each that goes in. The cast to unsigned matters where Char is a
  // signed char: the bytes of a UTF-8 sequence are negative there and would otherwise pass as
  // below 0x80.
  std::string ascii;
  for (Char c : text) ascii += static_cast<uint32_t>(c) < 0x80 ? static_cast<char>(c) : '\x7f';
  return ascii;
}

// Builds a Text from a plain string one character at a time, whatever the width of Char, so the
// messages below need no VT. That is right for ASCII alone; text that may hold more has to be
// converted another way.
Text named(const char* ascii) { return Text(ascii, ascii + std::char_traits<char>::length(ascii)); }

// The hook an option names; null for another option.
Text* hookOf(TextView name, Hooks* hooks) {
  // The pointer leads into the caller's Hooks and lasts as long as that does. readValue writes
  // through it, while takesValue asks just whether it is null.
  if (name == VT("--setup")) return &hooks->setup;
  if (name == VT("--prepare")) return &hooks->prepare;
  if (name == VT("--conclude")) return &hooks->conclude;
  if (name == VT("--cleanup")) return &hooks->cleanup;
  if (name == VT("--worker-setup")) return &hooks->workerSetup;
  if (name == VT("--worker-cleanup")) return &hooks->workerCleanup;
  return nullptr;
}

// A percentage: 0, or a positive decimal; -1 for anything else.
double readPercent(TextView text) { return text == VT("0") ? 0 : readPositiveDecimal(text, false); }

// Reads the value of one option; false when it is not one.
bool readValue(TextView name, TextView value, Measures* measures) {
  // A hook's text is stored here and then falls through the tests below, none of which match its
  // name, to the last return. That return refuses an empty value, for hooks as for the export
  // paths and the label.
  if (Text* hook = hookOf(name, &measures->hooks); hook != nullptr) *hook = value;
  // Zero is a real threshold here, so the test is ">= 0" and "not asked for" is -1, unlike the
  // times and rates, where 0 has that meaning.
  if (name == VT("--fail-if-slower")) return (measures->failIfSlower = readPercent(value)) >= 0;
  if (name == VT("--repeat")) {
    // The default is 1 as well, so this flag is what tells a given --repeat 1 from no --repeat at
    // all.
    measures->repeatGiven = true;
    return (measures->repeat = readCount(value)) >= 1;
  }
  if (name == VT("--max-time")) return (measures->maxTimeSeconds = readDuration(value)) > 0;
  if (name == VT("--seed")) return measures->seedGiven = readSeed(value, &measures->seed);
  if (name == VT("--warmup")) return (measures->warmup = readCount(value)) >= 0;
  if (name == VT("--sweep")) return readSweep(value, &measures->sweep);
  // A colon marks a plan of stages. Its mean goes into rate, so that code which asks whether rate
  // is above 0 sees a plan as paced without knowing about stages.
  if (name == VT("--rate") && value.find(VT(':')) != TextView::npos) {
    if (!readRatePlan(asciiOf(value), &measures->ratePlan)) return false;
    measures->rate = meanRate(measures->ratePlan);
    return true;
  }
  if (name == VT("--rate")) {
    // A plain rate drops a plan given earlier, so the later --rate wins. Were the stages kept,
    // readMeasures would still take the duration from them.
    measures->ratePlan = RatePlan{};
    return (measures->rate = readPositiveDecimal(value, false)) > 0;
  }
  if (name == VT("--duration")) return (measures->durationSeconds = readPositiveDecimal(value, true)) > 0;
  if (name == VT("--timeout")) return (measures->timeoutSeconds = readPositiveDecimal(value, true)) > 0;
  if (name == VT("--late-after")) return (measures->lateAfterSeconds = readPositiveDecimal(value, true)) > 0;
  if (name == VT("--abort-on-check")) {
    return (measures->abortOnCheckSeconds = readPositiveDecimal(value, true)) > 0;
  }
  if (name == VT("--export-json")) measures->jsonPath = value;
  if (name == VT("--export-csv")) measures->csvPath = value;
  if (name == VT("--export-markdown")) measures->markdownPath = value;
  if (name == VT("--export-html")) measures->htmlPath = value;
  if (name == VT("--start-at")) return readStartAt(asciiOf(value), &measures->startAt);
  if (name == VT("--label")) measures->label = value;
  // The assignment takes the result of the comparison with "launcher". For "spawn" it stores false
  // and the second test accepts the value; for other words both are false and the option is
  // refused.
  if (name == VT("--peak")) return (measures->peakLauncher = value == VT("launcher")) || value == VT("spawn");
  if (name == VT("--output")) {
    // The words inherit and null are reserved; other text is a path, so a file named null has to
    // be written as ./null. An empty value is taken as a path too, and the last return refuses it.
    measures->output = value == VT("inherit") ? ChildOutput::inherit
                       : value == VT("null")  ? ChildOutput::discard
                                              : ChildOutput::file;
    if (measures->output == ChildOutput::file) measures->outputPath = value;
  }
  return !value.empty();
}

// One --check: kept when it reads, else a complaint that says why.
bool readCheckOption(TextView value, Measures* measures, Text* complaint) {
  Check check{};
  // An empty answer means the check was read; otherwise it is the reason, which goes into the
  // complaint. The list grows by one for each --check that reads, so repeated options add up
  // rather than replace each other.
  std::string why = parseCheck(asciiOf(value), &check);
  if (why.empty()) {
    measures->checks.push_back(check);
    return true;
  }
  *complaint = named("Invalid value for --check: ") + Text(value) + named(": ") + named(why.c_str());
  return false;
}

// --parameter-list NAME LIST: kept when both read, else a complaint.
bool readParameterOption(TextView name, TextView list, Measures* measures, Text* complaint) {
  ParameterList parameter{Text(name), {}};
  if (!isParameterName(parameter.name)) {
    *complaint = named("Invalid name for --parameter-list: ") + Text(name) + named(": letters, digits and _ only");
    return false;
  }
  // The names have to differ because each stands for one {NAME} in the command, and two lists
  // under one name would leave its value undecided.
  for (const ParameterList& other : measures->parameters) {
    if (other.name != parameter.name) continue;
    *complaint = named("--parameter-list names ") + Text(name) + named(" twice");
    return false;
  }
  if (!readParameterValues(Text(list), &parameter.values)) {
    *complaint = named("Invalid value for --parameter-list ") + Text(name) + named(": ") + Text(list) +
                 named(": values apart by commas, none empty, none twice");
    return false;
  }
  // The candidates are the product of all the lists, the new one included: 5 new values beside
  // lists of 3 and 4 make 5, then 15, then 60.
  size_t candidates = parameter.values.size();
  for (const ParameterList& other : measures->parameters) {
    // Multiplying stops once the limit is passed. The product therefore stays at no more than the
    // limit times one list's length, and many long lists can't overflow it into a small number
    // that would be accepted.
    if (candidates <= kMostCandidates) candidates *= other.values.size();
  }
  if (candidates > kMostCandidates) {
    *complaint = named("Too many candidates for --parameter-list: the lists make more than ") +
                 named(std::to_string(kMostCandidates).c_str()) + named(", the most a session judges");
    return false;
  }
  // Added after every test has passed, so a refused list leaves the earlier ones as they were.
  measures->parameters.push_back(parameter);
  return true;
}

// --judge FIGURE: kept when it reads, else a complaint that says why.
bool readJudgeOption(TextView value, Measures* measures, Text* complaint) {
  std::string why = parseJudgedFigure(asciiOf(value), &measures->judged);
  // The default figure is a valid answer to --judge as well, so a flag records that the option was
  // given; asksForMeasures relies on it.
  measures->judgeGiven = true;
  if (why.empty()) return true;
  *complaint = named("Invalid value for --judge: ") + Text(value) + named(": ") + named(why.c_str());
  return false;
}

// One --metric NAME=REGEX: kept when it reads, else a complaint that says why.
bool readMetricOption(TextView value, Measures* measures, Text* complaint) {
  OutputMetric metric;
  // Read as UTF-8 and not through asciiOf, since the expression may have to match characters
  // beyond ASCII in the run's output.
  std::string why = parseOutputMetric(textToUtf8(value.data(), value.size()), &metric);
  for (const OutputMetric& earlier : measures->outputMetrics) {
    // The name is compared only while there is no complaint yet: a metric that failed to parse
    // keeps its own reason, and the first duplicate found ends the comparing.
    if (why.empty() && earlier.name == metric.name) why = "\"" + metric.name + "\" is named twice";
  }
  if (why.empty()) {
    measures->outputMetrics.push_back(std::move(metric));
    return true;
  }
  *complaint = named("Invalid value for --metric: ") + Text(value) + named(": ") + Text(why.begin(), why.end());
  return false;
}

// Tells whether an option has one value, after "=" or as the next word. splitArguments and
// readMeasures both depend on it, so a new option of this kind has to be added here as well as to
// readValue: otherwise readMeasures calls it unknown and splitArguments takes its separate value
// for the start of the command. --parameter-list is absent because it takes two words and both
// callers handle it themselves.
bool takesValue(TextView name) {
  if (name == VT("--check") || name == VT("--metric") || name == VT("--judge")) return true;
  // A throwaway set of hooks: hookOf needs one to point into, and nothing is written to it.
  Hooks hooks;
  if (hookOf(name, &hooks) != nullptr || name == VT("--fail-if-slower")) return true;
  for (TextView option :
       {TextView(VT("--repeat")), TextView(VT("--warmup")), TextView(VT("--sweep")), TextView(VT("--output")),
        TextView(VT("--export-json")), TextView(VT("--export-csv")), TextView(VT("--export-markdown")),
        TextView(VT("--export-html")), TextView(VT("--start-at")), TextView(VT("--label")), TextView(VT("--rate")),
        TextView(VT("--duration")), TextView(VT("--timeout")), TextView(VT("--late-after")), TextView(VT("--peak")),
        TextView(VT("--max-time")), TextView(VT("--seed")), TextView(VT("--abort-on-check"))}) {
    if (name == option) return true;
  }
  return false;
}

// Every measuring option's name, for the one a mistyped name meant.
std::vector<std::string_view> optionNames() {
  // This list is wider than the one in takesValue, as it also holds the options without a value
  // and --parameter-list. It is kept by hand, so a new option has to be added for the hints to
  // know it.
  return {"--stats",        "--repeat",          "--warmup",        "--sweep",         "--output",   "--export-json",
          "--export-csv",   "--export-markdown", "--export-html",   "--fail-on-error", "--rate",     "--duration",
          "--timeout",      "--late-after",      "--start-at",      "--label",         "--check",    "--parameter-list",
          "--per-batch",    "--fail-if-slower",  "--setup",         "--cleanup",       "--prepare",  "--conclude",
          "--worker-setup", "--worker-cleanup",  "--metric",        "--peak",          "--max-time", "--seed",
          "--judge",        "--find-rate",       "--abort-on-check"};
}

// The option a mistyped name likely meant, or where the options are listed.
std::string hintFor(const std::string& name) {
  if (name == "--help" || name == "--version") return " (--help and --version answer only as the first argument)";
  // The name is spelled correctly, yet it was not recognised: this is the case of --stats=1, where
  // the text after "=" keeps the whole argument from matching "--stats" in readMeasures.
  if (nearMiss(name, optionNames()) == name) return " (" + name + " takes no value)";
  std::string hint = didYouMean(name, optionNames());
  return hint.empty() ? " (see Vellomat --help)" : hint;
}

}  // namespace

// The defaults named here are plain text. A change to kSearchStartRate or kLevelSeconds, for
// instance, does not reach the "(10)" and "(5 s)" under --find-rate, which have to be edited along
// with it.
const Char* const kMeasureUsage =
    VT("Measuring options, anywhere before the command:\n"
       "    --stats : after the total, run times, failures and throughput\n"
       "    --repeat N : runs the batch N times and sums up the totals\n"
       "    --warmup N : runs the command N times first, untimed\n"
       "    --sweep LIST : one batch per parallel count, as 1,2,4 or 1..64\n"
       "    --output=inherit|null|FILE : where the children's output goes\n"
       "    --export-json FILE, --export-csv FILE, --export-markdown FILE\n"
       "    --export-html FILE : one page of the figures and charts, for a browser\n"
       "    --fail-on-error : ends with status 3 when a run failed\n"
       "    --rate R : starts the runs at R a second, whichever worker is free\n"
       "    --rate R:TIME,R:TIME,... : a plan of stages, each ramping from the rate\n"
       "      before to its own over its time (TIME as 30s, 1.5m, 500ms, 1h); a\n"
       "      stage that repeats a rate holds it\n"
       "    --duration SECONDS : starts runs until the time is up, instead of -q\n"
       "    --timeout SECONDS : ends a run that lasts longer, as a failure\n"
       "    --late-after SECONDS : with --rate, a start this long after its due\n"
       "      time is late (0.001)\n"
       "    --start-at TIME : starts at a UTC instant, 2026-12-15T13:00:00Z, or\n"
       "      +SECONDS from now\n"
       "    --label NAME : names this shard in the export (default: from Slurm,\n"
       "      GNU parallel, Open MPI or a Kubernetes indexed Job, else host and\n"
       "      process id)\n"
       "    --check EXPR : a threshold, as median<20ms, p99<=0.1s, failed<1% or\n"
       "      runs/s>=500, on every batch (on each candidate over its rounds);\n"
       "      after the report a table of them, and status 4 when one fails\n"
       "    --find-rate : the highest rate at which every --check holds, at least\n"
       "      99 % of it achieved and no run dropped: levels of --duration (5 s)\n"
       "      from --rate (10), doubling until one breaks, then halving the\n"
       "      bracket to 1 %, then the answer once more to confirm it\n"
       "    --abort-on-check SECONDS : ends the batch, and the session, once a\n"
       "      check has stayed broken this long over the runs of the last second;\n"
       "      status 4\n"
       "    --parameter-list NAME V1,V2,... : a candidate per value, {NAME} in the\n"
       "      command replaced by it; several lists give their product; the\n"
       "      candidates take turns, round by round, until each verdict is\n"
       "      settled or --max-time is spent (or in --repeat N rounds); the report\n"
       "      gives each candidate's own figures, then a verdict on each against\n"
       "      the first\n"
       "    --per-batch : with candidates, each batch's stamps and total as well\n"
       "      (and with --stats its figures) as it ends\n"
       "    --max-time DURATION : how long the candidates' rounds may take, as 60s\n"
       "      or 2m (60s)\n"
       "    --seed N : draws the candidates' order in each round from N (the\n"
       "      report prints it)\n"
       "    --fail-if-slower PERCENT : status 4 when a candidate is slower than the\n"
       "      first by more, the whole of its verdict's interval beyond\n"
       "    --judge FIGURE : the figure the verdicts judge, over the successful\n"
       "      runs: wall (the default, the CPU time's verdict beside it), cpu,\n"
       "      p90, p99, mean or metric.NAME.FIGURE\n"
       "    --setup CMD, --cleanup CMD : once per candidate, before its first\n"
       "      batch and after its last\n"
       "    --prepare CMD, --conclude CMD : before and after each run, in its\n"
       "      worker, untimed\n"
       "    --worker-setup CMD, --worker-cleanup CMD : once per worker of each\n"
       "      batch, VELLOMAT_WORKER set\n"
       "      (each hook runs through the system's shell, {NAME} replaced first)\n"
       "    --metric NAME=REGEX : a figure of each run's own, the regular\n"
       "      expression's first group in a line of its standard output, as\n"
       "      request=total ([0-9.]+s); each run may also append lines\n"
       "      NAME VALUE[ns|us|ms|s] to the file named by $VELLOMAT_METRICS\n"
       "    --peak=spawn|launcher : spawn (the default) tells no peak for a child\n"
       "      smaller than the tool on Linux; launcher starts each run through\n"
       "      vellomat-launch to get its own\n"
       "    -- : ends the options\n"
       "On a terminal, a batch that lasts over 2 s (with candidates, a session)\n"
       "shows how far it has come on a line of standard error, which the\n"
       "children's output may share.\n");

// The values are given by position and match the fields of Measures from stats to label; the later
// fields take the defaults in the struct. A field inserted among the first twelve shifts the
// values after it, so new ones belong below with a default of their own. The batch count starts at
// 1, not 0.
Measures noMeasures() {
  return Measures{false, 1, 0, {}, ChildOutput::inherit, {}, {}, {}, {}, false, StartAt{false, false, 0}, {}};
}

// Copies the options across as they stand at the call. runMeasured passes a Measures whose repeat
// it has replaced by the rounds that really ran, so the report and exports tell those and not the
// number asked for. Of a rate plan, its text alone is carried over.
Settings settingsOfMeasures(const Measures& measures) {
  return Settings{.repeat = measures.repeat,
                  .warmup = measures.warmup,
                  .sweep = measures.sweep,
                  .output = measures.output,
                  .rate = measures.rate,
                  .ratePlan = measures.ratePlan.text,
                  .durationSeconds = measures.durationSeconds,
                  .timeoutSeconds = measures.timeoutSeconds,
                  .peakLauncher = measures.peakLauncher,
                  .checks = measures.checks,
                  .parameters = measures.parameters,
                  .hooks = measures.hooks,
                  .failIfSlower = measures.failIfSlower,
                  .abortOnCheckSeconds = measures.abortOnCheckSeconds,
                  .findRate = measures.findRate};
}

// True when some option differs from what noMeasures gives, so an option set to its default, such
// as --warmup 0 or --output=inherit, does not count by itself. Where the default is also a
// meaningful choice, as with --judge and --seed, the "given" flag is tested instead. Each new
// option needs its term here, or it goes unnoticed when given alone.
bool asksForMeasures(const Measures& measures) {
  return measures.stats || measures.repeat != 1 || measures.warmup != 0 || !measures.sweep.empty() ||
         measures.output != ChildOutput::inherit || !measures.jsonPath.empty() || !measures.csvPath.empty() ||
         !measures.markdownPath.empty() || !measures.htmlPath.empty() || measures.failOnError || measures.startAt.set ||
         !measures.label.empty() || measures.rate > 0 || measures.durationSeconds > 0 || measures.timeoutSeconds > 0 ||
         measures.lateAfterSeconds > 0 || !measures.checks.empty() || !measures.parameters.empty() ||
         anyHook(measures.hooks) || measures.failIfSlower >= 0 || measures.judgeGiven ||
         !measures.outputMetrics.empty() || measures.peakLauncher || measures.maxTimeSeconds > 0 ||
         measures.seedGiven || measures.abortOnCheckSeconds > 0 || measures.findRate || measures.perBatch;
}

bool printsEachBatch(const Measures& measures) {
  // A parameter list with a single value gives one candidate, which has nothing to be compared
  // with and prints like a plain batch.
  return measures.perBatch || candidatesOf(measures.parameters).size() < 2;
}

int readMeasures(int argCount, const Char* const* args, Measures* measures, Text* complaint) {
  int at = 1;
  while (at < argCount) {
    TextView argument = args[at];
    if (argument.substr(0, 2) != VT("--")) break;
    ++at;
    // The position has already moved on, so the "--" is consumed and the returned position is the
    // word after it.
    if (argument == VT("--")) break;
    if (argument == VT("--stats")) {
      measures->stats = true;
      continue;
    }
    if (argument == VT("--find-rate")) {
      measures->findRate = true;
      continue;
    }
    if (argument == VT("--fail-on-error")) {
      measures->failOnError = true;
      continue;
    }
    if (argument == VT("--per-batch")) {
      measures->perBatch = true;
      continue;
    }
    if (argument == VT("--parameter-list")) {
      // The position is already past the option's name, so both args[at] and args[at + 1] have to
      // exist.
      if (at + 1 >= argCount) {
        *complaint = named("Missing values for --parameter-list: NAME V1,V2,...");
        return -1;
      }
      at += 2;
      if (!readParameterOption(args[at - 2], args[at - 1], measures, complaint)) return -1;
      continue;
    }
    // Without "=" this is npos, and the substr below then gives the whole argument as the name.
    // The split is at the first "=", so --metric=total=([0-9]+) keeps "total=([0-9]+)" as its
    // value.
    size_t equals = argument.find(VT('='));
    TextView name = argument.substr(0, equals);
    if (!takesValue(name)) {
      *complaint = named("Unknown option: ") + Text(argument) + named(hintFor(asciiOf(name)).c_str());
      return -1;
    }
    bool hasEquals = equals != TextView::npos;
    if (!hasEquals && at >= argCount) {
      *complaint = named("Missing value for ") + Text(name);
      return -1;
    }
    // A separate value is taken as it stands, even when it begins with "--". An empty one after
    // "=", as in --label=, counts as present and is refused later as invalid, not as missing.
    TextView value = hasEquals ? argument.substr(equals + 1) : TextView(args[at++]);
    // These three have complaints of their own that give the reason, so they are read before
    // readValue, whose failures share one general message.
    if (name == VT("--check")) {
      if (!readCheckOption(value, measures, complaint)) return -1;
      continue;
    }
    if (name == VT("--metric")) {
      if (!readMetricOption(value, measures, complaint)) return -1;
      continue;
    }
    if (name == VT("--judge")) {
      if (!readJudgeOption(value, measures, complaint)) return -1;
      continue;
    }
    if (!readValue(name, value, measures)) {
      *complaint = named("Invalid value for ") + Text(name) + named(": ") + Text(value);
      return -1;
    }
  }
  // The rules that join several options wait until all are read, so the order in which they were
  // given makes no difference.
  if (!measures->ratePlan.stages.empty()) {
    if (measures->durationSeconds > 0) {
      *complaint = named("Both --duration and a plan of --rate stages give the time: use one of them");
      return -1;
    }
    // The conflict with --duration has to be tested first, since this line fills the same field. A
    // plan of 10:30s,50:1m lasts 90000000 microseconds and gives 90 seconds.
    measures->durationSeconds = static_cast<double>(measures->ratePlan.micros) / 1e6;
  }
  if (measures->findRate && (measures->checks.empty() || !measures->ratePlan.stages.empty())) {
    *complaint = named(measures->checks.empty()
                           ? "--find-rate searches for the rate the checks hold at: give one --check or more"
                           : "--find-rate sets each level's rate: a plan of --rate stages is not one");
    return -1;
  }
  if (measures->findRate) {
    // The first level's rate, and each level's time.
    if (measures->rate <= 0) measures->rate = kSearchStartRate;
    // A --duration or --rate that was given is kept; the defaults fill in just what is still 0.
    if (measures->durationSeconds <= 0) measures->durationSeconds = kLevelSeconds;
  }
  if (measures->abortOnCheckSeconds > 0 && measures->checks.empty()) {
    *complaint = named("--abort-on-check watches the checks: give one --check or more");
    return -1;
  }
  // This comes after the search has set its starting rate, so a check that needs a rate is
  // accepted with --find-rate even when no --rate was given.
  for (const Check& check : measures->checks) {
    if (!checkNeedsRate(check) || measures->rate > 0) continue;
    *complaint = named("Invalid value for --check: ") + Text(check.expression.begin(), check.expression.end()) +
                 named(": ") + named(check.figure.c_str()) + named(" is measured only at a --rate");
    return -1;
  }
  return at;
}

// Sorts the words without judging them: an unknown option goes among the options, where
// readMeasures can complain of it. Options and counts both begin with the program's name because
// readMeasures, for one, starts at position 1. For "tool --repeat 5 -p 4 --stats cmd -x", options
// gets --repeat 5 --stats, counts gets -p 4, and command gets cmd -x. The lists hold the caller's
// pointers, and args[0] has to exist.
ArgumentParts splitArguments(int argCount, const Char* const* args) {
  ArgumentParts parts{{args[0]}, {args[0]}, {}, false};
  int countsTaken = 0;
  int at = 1;
  while (at < argCount) {
    TextView argument = args[at];
    if (argument == VT("--")) {
      parts.ended = true;
      ++at;
      break;
    }
    if (argument == VT("--parameter-list")) {
      // Its name and its list.
      for (int taken = 0; taken < 3 && at < argCount; ++taken) parts.options.push_back(args[at++]);
      continue;
    }
    if (argument.substr(0, 2) == VT("--")) {
      parts.options.push_back(args[at++]);
      // The same rule for a separate value as in readMeasures. The two have to agree, or a value
      // would be taken for the command here, or the reverse. When the value is missing, the name
      // goes over alone and readMeasures reports it.
      if (argument.find(VT('=')) == TextView::npos && takesValue(argument) && at < argCount) {
        parts.options.push_back(args[at++]);
      }
      continue;
    }
    // -p and -q, two of them at most, as the usual scan reads them.
    if ((argument == VT("-p") || argument == VT("-q")) && at + 1 < argCount && countsTaken < 2) {
      // The value is passed on unread. A third -p or -q, or one that is the last word, does not
      // get here and begins the command instead.
      parts.counts.push_back(args[at]);
      parts.counts.push_back(args[at + 1]);
      at += 2;
      ++countsTaken;
      continue;
    }
    break;
  }
  // From here on nothing is interpreted, so the command's own options stay with it, even those
  // spelled like the tool's: in "--stats cmd --repeat 3" the --repeat belongs to cmd. The list is
  // empty when no words are left.
  for (; at < argCount; ++at) parts.command.push_back(args[at]);
  return parts;
}
