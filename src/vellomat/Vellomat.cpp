// Vellomat runs a command line many times, side by side (-p, worker threads)
// and back to back (-q, runs per worker), and reports how long the whole
// batch took.
//
// One source, two programs, on every system: built as it is, this is
// Vellomat, whose text is bytes; built with VELLOMAT_WIDE, it is VellomatW,
// whose text is UTF-16. Everything the system decides (how the arguments
// arrive, how a command becomes a child, how text reaches the screen) lies
// behind platform.h.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "format/export.h"
#include "format/htmlpage.h"
#include "model/metricsread.h"
#include "platform/platform.h"
#include "report/report.h"
#include "report/verdict.h"
#include "stats/noise.h"
#include "stats/sweep.h"
#include "stats/union.h"
#include "vellomat/candidates.h"
#include "vellomat/hooks.h"
#include "vellomat/options.h"
#include "vellomat/pacing.h"
#include "vellomat/progress.h"
#include "vellomat/runs.h"
#include "vellomat/shard.h"

using TextView = std::basic_string_view<Char>;

namespace {

// -------------------------------------------------------------- output ----

void printLine(TextView text) {
  Text line(text);
  line += VT('\n');
  writeStandardOutput(line.data(), line.size());
}

// Formatted text is ASCII, so it widens character by character.
Text widen(const char* ascii, int length) { return Text(ascii, ascii + length); }

// The lines are UTF-8: a candidate's values, a "×".
void printLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) printLine(utf8ToText(line));
}

// Prints the stamp prefix for a UTC time and the message as one line.
void printStamp(const UtcTime& now, const Char* message) {
  char prefix[64];
  int length =
      std::snprintf(prefix, sizeof prefix, "[%02u.%02u.%04u %02u:%02u:%02u] ", unsigned{now.day}, unsigned{now.month},
                    unsigned{now.year}, unsigned{now.hour}, unsigned{now.minute}, unsigned{now.second});
  printLine(widen(prefix, length) + message);
}

// Prints the UTC stamp prefix and the message as one line.
UtcTime printTime(const Char* message) {
  UtcTime now{};
  readUtcTime(&now);
  printStamp(now, message);
  return now;
}

void printTotal(uint32_t milliseconds) {
  char line[64];
  int length = std::snprintf(line, sizeof line, "Total miliseconds: %u\n", unsigned{milliseconds});
  Text text = widen(line, length);
  writeStandardOutput(text.data(), text.size());
}

// ---------------------------------------------------------------- scan ----

void printUsage() {
  printLine(
      VT("Syntax: Vellomat [-p count] [-q count] cmd line\n"
         "    -p : specifies the count of parallel running execution threads\n"
         "    -q : specifies the count of queued runs per thread\n"));
}

[[noreturn]] void showHelp() {
  printUsage();
  exitProgram(1);
}

// --help and --version answer as users expect of a command, but only as the
// first argument: anywhere else they are a value or the command's own. The
// banner is out already. True when one of them was answered.
bool answeredHelpOrVersion(TextView first) {
  if (first == VT("--help")) {
    printUsage();
    printLine(kMeasureUsage);
    return true;
  }
  return first == VT("--version");
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads a decimal as atoi does (blanks, a sign, digits up to the first
// non-digit, 0 without digits), except that a value beyond the signed 32-bit
// range saturates at its limit instead of wrapping.
int32_t readDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  int64_t limit = negative ? -int64_t{INT32_MIN} : int64_t{INT32_MAX};
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > limit) value = limit;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

// The value as text to read: the bytes themselves, or in the wide program
// its first 31 characters narrowed to bytes. Empty when one of those lies
// above U+00FF, which then reads as 0.
std::string valueBytes(const Char* text) {
#ifdef VELLOMAT_WIDE
  std::string bytes;
  for (size_t i = 0; i < 31 && text[i] != 0; ++i) {
    if (text[i] > 0xFF) return {};
    bytes += static_cast<char>(text[i]);
  }
  return bytes;
#else
  return text;
#endif
}

int32_t getNumber(const Char* text) {
  int32_t value = readDecimal(valueBytes(text));
  if (value == 0) showHelp();
  return value;
}

int32_t checkParam(const Char* name, int argCount, const Char* const* args, int index) {
  if (index + 1 >= argCount) return 0;
  if (TextView(args[index]) != name) return 0;
  return getNumber(args[index + 1]);
}

// Reads -p and -q at positions 1 and 3; the rest is the command: its words,
// each argument as it is, and its text, each argument followed by one blank.
void scanArguments(int argCount, const Char* const* args, int32_t* parallelCount, int32_t* runCount,
                   std::vector<Text>* words, Text* cmdLine) {
  int start = 1;
  int32_t v = checkParam(VT("-p"), argCount, args, 1);
  if (v != 0) {
    *parallelCount = v;
    start = 3;
  } else {
    v = checkParam(VT("-q"), argCount, args, 1);
    if (v != 0) {
      *runCount = v;
      start = 3;
    }
  }
  if (v != 0 && argCount > 3) {
    start = 5;
    int32_t w = checkParam(VT("-p"), argCount, args, 3);
    if (w != 0) {
      *parallelCount = w;
    } else {
      w = checkParam(VT("-q"), argCount, args, 3);
      if (w != 0) {
        *runCount = w;
      } else {
        start = 3;
      }
    }
  }
  for (int i = start; i < argCount; ++i) {
    words->emplace_back(args[i]);
    *cmdLine += args[i];
    *cmdLine += VT(' ');
  }
}

// -------------------------------------------------------------- runner ----

// The job every worker of one batch shares; nobody writes it during the
// batch but through its atomics, and `began`, which is written before the
// schedule opens.
struct ThreadParams {
  const Char* cmdLine;
  int32_t runCount;
  const Command* command;  // the command text made ready for launching
  RunLog* log;             // where runs are recorded; null when nothing is measured
  uint64_t began;          // the batch's start, for the runs' start offsets; a schedule's time zero
  std::atomic<int32_t> nextWorker;
  Schedule* schedule;                   // when the runs start; null: runCount back to back
  uint64_t timeoutMicros;               // a run that lasts longer is ended; 0: no limit
  Gate* ready;                          // with a schedule: opened once every worker has started
  const HookCommands* hooks = nullptr;  // the candidate's; null without any
  HookFailure* hookFailure = nullptr;   // where the first failing hook is kept; with hooks
  // With measuring options each run may report its own figures; read (and
  // its file removed) after each run, warm-up runs too.
  bool reports = false;
  const std::vector<OutputMetric>* outputMetrics = nullptr;
};

bool hookFailed(const ThreadParams* job) { return job->hookFailure != nullptr && job->hookFailure->failed.load(); }

bool runWorkerHook(ThreadParams* job, Command* const HookCommands::*which, const char* option, int32_t worker,
                   uint64_t run) {
  if (job->hooks == nullptr) return true;
  return runHook(job->hooks->*which, option, worker, run, job->hookFailure);
}

[[noreturn]] void failLaunch(const Command* command) {
  // The progress line goes first, so the message stands on a line of its own.
  writeClosingText();
  printLine(VT("Error running selected process!"));
  Text reason = launchFailure(command) + VT('\n');
  writeStandardError(reason.data(), reason.size());
  exitProgram(2);
}

// This worker's next run, after `run` runs, and when it is due; once it is
// due the worker has slept until then. No run starts after a stop, nor
// after the duration: a run due within it whose worker came too late is
// dropped.
NextRun takeRun(ThreadParams* job, uint64_t run) {
  constexpr NextRun kDone{false, -1};
  if (stopRequested() != 0 || hookFailed(job)) return kDone;
  Schedule* schedule = job->schedule;
  if (schedule == nullptr) return NextRun{run < static_cast<uint64_t>(std::max(job->runCount, 0)), -1};
  if (run == 0) {
    waitGate(job->ready);
    sleepUntilMicroseconds(schedule->startMicros);
  }
  NextRun next = takeNextRun(schedule, run, needsTime(*schedule) ? readMicroseconds() : 0);
  if (!next.go || next.dueMicros < 0) return next;
  sleepUntilMicroseconds(schedule->startMicros + static_cast<uint64_t>(next.dueMicros));
  if (stopRequested() != 0) return kDone;
  if (schedule->durationMicros > 0 && readMicroseconds() - schedule->startMicros >= schedule->durationMicros) {
    return kDone;
  }
  return next;
}

// Launches the run and waits for it within the time limit. False when a
// stop came first, so that nothing was launched.
bool makeRun(ThreadParams* job, int32_t worker, uint64_t run, RunRecord* record) {
  uint64_t launched = readMicroseconds();
  ChildProcess child{};
  if (!launchProcess(job->command, worker, run, &child)) {
    if (stopRequested() != 0) return false;
    failLaunch(job->command);
  }
  bool timedOut = job->timeoutMicros > 0 && endProcessAfter(child, job->timeoutMicros);
  waitProcess(child, &record->result);
  record->run = run;
  record->startMicros = launched - job->began;
  record->micros = readMicroseconds() - launched;
  // On a loaded machine the tool may see the bound pass late, or the run
  // end between the bound and the wait: a run measured past it timed out
  // all the same.
  record->result.timedOut = timedOut || (job->timeoutMicros > 0 && record->micros > job->timeoutMicros);
  return true;
}

// What the run reported about itself, after it ended, outside its time.
void readReport(ThreadParams* job, int32_t worker, uint64_t run, std::vector<double>* values) {
  thread_local RunReport report;
  takeRunReport(job->command, worker, run, kMetricBytesPerRun, &report.lines, &report.cut, &report.output);
  if (job->log == nullptr || job->log->metrics == nullptr) return;
  readRunReport(job->log->metrics, *job->outputMetrics, report, values);
}

// Take the next run, wait for its due time, launch, wait with the bound,
// record; the hooks around them, untimed. A failing hook ends every
// worker's runs: the candidate is not measured.
int threadProc(void* parameter) {
  auto* job = static_cast<ThreadParams*>(parameter);
  int32_t worker = job->nextWorker.fetch_add(1);
  WorkerRuns* mine = nullptr;
  if (job->log != nullptr) mine = startRecording(job->log, worker, job->schedule != nullptr ? -1 : job->runCount);
  std::vector<double> values;
  bool ready = runWorkerHook(job, &HookCommands::workerSetup, "--worker-setup", worker, 0);
  for (uint64_t run = 0; ready; ++run) {
    NextRun next = takeRun(job, run);
    if (!next.go) break;
    if (!runWorkerHook(job, &HookCommands::prepare, "--prepare", worker, run)) break;
    RunRecord record{};
    if (!makeRun(job, worker, run, &record)) break;
    record.dueMicros = next.dueMicros;
    if (job->reports) readReport(job, worker, run, &values);
    if (mine != nullptr) recordRun(job->log, mine, record, job->reports ? &values : nullptr);
    if (!runWorkerHook(job, &HookCommands::conclude, "--conclude", worker, run)) break;
  }
  if (ready) runWorkerHook(job, &HookCommands::workerCleanup, "--worker-cleanup", worker, 0);
  if (mine != nullptr) handOver(job->log, mine);
  return 0;
}

// began: the batch's start on the microsecond clock, when runs are recorded.
// A schedule that is held opens once every worker has started.
void createAndWaitThreads(int32_t parallelCount, int32_t runCount, const Char* cmdLine, const Command* command,
                          RunLog* log, uint64_t began, Progress* progress, Schedule* schedule = nullptr,
                          uint64_t timeoutMicros = 0, const HookCommands* hooks = nullptr,
                          HookFailure* hookFailure = nullptr, const Measures* measures = nullptr) {
  ThreadParams job{cmdLine, runCount, command, log, began, {0}, schedule, timeoutMicros, nullptr, hooks, hookFailure};
  job.reports = measures != nullptr;
  if (measures != nullptr) job.outputMetrics = &measures->outputMetrics;
  if (schedule != nullptr) job.ready = createGate();
  ThreadGroup* workers = createThreadGroup(threadProc, &job);
  for (int32_t i = 0; i < parallelCount; ++i) {
    if (startThread(workers)) {
      if (progress != nullptr) progress->planned += static_cast<uint64_t>(std::max(runCount, 0));
      continue;
    }
    if (progress != nullptr) closeProgress(progress);
    // The workers already running finish their runs: none of their
    // children is left behind, and no batch is reported as complete.
    printLine(VT("Error creating worker thread!"));
    if (job.ready != nullptr) openGate(job.ready);
    joinThreads(workers);
    exitProgram(2);
  }
  if (job.ready != nullptr) {
    // The workers wake within this lead, so the first due runs find them waiting.
    constexpr uint64_t kLeadMicros = 2000;
    job.began = readMicroseconds() + kLeadMicros;
    openSchedule(schedule, job.began);
    openGate(job.ready);
  }
  joinThreads(workers);
  if (job.ready != nullptr) releaseGate(job.ready);
}

Command* prepareOrFail(const std::vector<Text>& words, const Text& cmdLine, const Measures& measures) {
  Command* command = prepareCommand(words, cmdLine, measures.output, measures.outputPath.c_str());
  if (command != nullptr && !asksForMeasures(measures)) return command;
  if (command != nullptr) {
    // Every measured run may report figures of its own.
    bool reports = openRunReports(command, true, !measures.outputMetrics.empty());
    if (reports && (!measures.peakLauncher || launchForOwnPeaks(command))) return command;
    releaseCommand(command);
    if (reports) {
      printLine(VT("--peak=launcher: no vellomat-launch beside the program nor in ../libexec/vellomat"));
      exitProgram(2);
    }
    printLine(VT("Error creating the runs' metrics directory"));
    exitProgram(2);
  }
  // The system could not prepare a launch, or the children's output file
  // cannot be written.
  if (measures.output == ChildOutput::file) {
    printLine(Text(VT("Error opening output file: ")) + measures.outputPath);
    exitProgram(2);
  }
  failLaunch(nullptr);
}

// ------------------------------------------------------------ measures ----

Text fromAscii(const std::string& ascii) { return Text(ascii.begin(), ascii.end()); }

// One timed batch, printed as a plain run prints it, and recorded.
BatchResult runBatch(int32_t parallelCount, int32_t runCount, int32_t repeat, const std::string& title,
                     const Char* cmdLine, const Command* command, const Measures& measures, RunLog* log,
                     const HookCommands* hooks, HookFailure* hookFailure) {
  // Under --duration the time, not a count, ends the runs: 0 says so.
  BatchResult batch{parallelCount, measures.durationSeconds > 0 ? 0 : runCount, repeat, {}, {}, 0, 0, {}};
  Progress progress{title, log, {0}, {0}, {false}, 0, nullptr};
  progress.paced = measures.rate > 0 || measures.durationSeconds > 0;
  progress.durationSeconds = measures.durationSeconds;
  bool showProgress = wantsProgress(measures.output);
  if (showProgress) openProgress(&progress);
  batch.start = printTime(VT("Start time"));
  if (showProgress) startProgress(&progress);
  uint32_t start = readTickCount();
  uint64_t began = readMicroseconds();
  Schedule schedule;
  bool scheduled = measures.rate > 0 || measures.durationSeconds > 0;
  if (scheduled) {
    startSchedule(&schedule, measures.rate, secondsToMicros(measures.durationSeconds), parallelCount, runCount, began);
    holdSchedule(&schedule);
  }
  createAndWaitThreads(parallelCount, runCount, cmdLine, command, log, began, showProgress ? &progress : nullptr,
                       scheduled ? &schedule : nullptr, secondsToMicros(measures.timeoutSeconds), hooks, hookFailure,
                       &measures);
  batch.wallMicros = readMicroseconds() - began;
  uint32_t end = readTickCount();
  if (showProgress) closeProgress(&progress);
  batch.end = printTime(VT("End time"));
  batch.totalMs = end - start;
  printTotal(batch.totalMs);
  batch.runs = collectRuns(log);
  if (log->metrics != nullptr) batch.runs.metricFaults = takeMetricFaults(log->metrics);
  if (measures.rate > 0) {
    batch.paced = true;
    batch.rate = rateOfBatch(measures.rate, batch.runs,
                             measures.lateAfterSeconds > 0 ? secondsToMicros(measures.lateAfterSeconds) : kLateMicros);
    // After a stop the runs not started were not dropped, but never asked for.
    if (measures.durationSeconds > 0 && stopRequested() == 0) {
      uint64_t due = runsDueWithin(measures.rate, secondsToMicros(measures.durationSeconds));
      batch.rate.bounded = true;
      batch.rate.dropped = due > batch.runs.micros.size() ? due - batch.runs.micros.size() : 0;
    }
  }
  return batch;
}

// ------------------------------------------------------------- shards ----

// When the first batch really started, against the instant --start-at asked for.
struct ShardStart {
  int64_t askedMicros;  // since 1970, UTC
  int64_t skewMicros;   // how late the start stamp was taken
};

// Sleeps until 2 to 3 ms before the instant, then spins on the clock: a
// sleep wakes up to a timer's tick late, a spin only a clock reading late.
// Sleeps at most a second at a time, so that a clock that NTP steps in
// between is followed. Returns how late it ended, 0 or more.
int64_t waitUntil(int64_t instant) {
  constexpr int64_t kSpinMicros = 2000;
  for (int64_t left = instant - static_cast<int64_t>(readUtcMicroseconds()); left >= kSpinMicros + 1000;
       left = instant - static_cast<int64_t>(readUtcMicroseconds())) {
    if (stopRequested() != 0) return 0;  // nothing will start
    sleepMilliseconds(static_cast<uint32_t>(std::min<int64_t>((left - kSpinMicros) / 1000, 1000)));
  }
  int64_t now = static_cast<int64_t>(readUtcMicroseconds());
  while (now < instant) now = static_cast<int64_t>(readUtcMicroseconds());
  return now - instant;
}

// Waits for the instant; an instant already past starts at once, with a
// line that says how late.
ShardStart startWhenAsked(const StartAt& at) {
  int64_t late = static_cast<int64_t>(readUtcMicroseconds()) - at.micros;
  if (late > 0) {
    char line[128];
    int length = std::snprintf(line, sizeof line, "Start at %s has passed: starting %.3f s late",
                               utcStamp(at.micros).c_str(), static_cast<double>(late) / 1e6);
    printLine(widen(line, length));
  }
  return ShardStart{at.micros, waitUntil(at.micros)};
}

Text skewLine(const ShardStart& start) {
  char line[128];
  int length = std::snprintf(line, sizeof line, "Start skew: %.3f ms after %s",
                             static_cast<double>(start.skewMicros) / 1000.0, utcStamp(start.askedMicros).c_str());
  return widen(line, length);
}

// The shard's name: --label, else what the engine that started it says.
std::string shardLabel(const Measures& measures, const std::string& host) {
  if (!measures.label.empty()) return textToUtf8(measures.label.data(), measures.label.size());
  std::map<std::string, std::string> variables;
  for (size_t i = 0; i < kEngineVariableCount; ++i) {
    std::string value;
    if (readEnvironment(kEngineVariables[i], &value)) variables[kEngineVariables[i]] = value;
  }
  return defaultLabel(variables, host, processId());
}

void runWarmup(const Char* cmdLine, const Command* command, const Measures& measures, const HookCommands* hooks,
               HookFailure* hookFailure) {
  RunLog log{false, {0}, {nullptr}};
  Progress progress{"warm-up", &log, {0}, {0}, {false}, 0, nullptr};
  bool showProgress = wantsProgress(measures.output);
  if (showProgress) {
    openProgress(&progress);
    startProgress(&progress);
  }
  createAndWaitThreads(1, measures.warmup, cmdLine, command, &log, 0, showProgress ? &progress : nullptr, nullptr,
                       secondsToMicros(measures.timeoutSeconds), hooks, hookFailure, &measures);
  if (showProgress) closeProgress(&progress);
  BatchRuns unused = collectRuns(&log);
  releaseRuns(&unused);
}

[[noreturn]] void refuse(const Text& line, int status) {
  printLine(line);
  exitProgram(status);
}

// The export files and the children's output file, by option name.
struct NamedFile {
  const Char* option;
  const Text* path;
  ExportFile* file;
};

std::vector<NamedFile> namedFiles(const Measures& measures) {
  std::vector<NamedFile> files;
  if (measures.output == ChildOutput::file) files.push_back({VT("--output"), &measures.outputPath, nullptr});
  if (!measures.jsonPath.empty()) files.push_back({VT("--export-json"), &measures.jsonPath, nullptr});
  if (!measures.csvPath.empty()) files.push_back({VT("--export-csv"), &measures.csvPath, nullptr});
  if (!measures.markdownPath.empty()) files.push_back({VT("--export-markdown"), &measures.markdownPath, nullptr});
  if (!measures.htmlPath.empty()) files.push_back({VT("--export-html"), &measures.htmlPath, nullptr});
  return files;
}

// Two of them naming one file, or one naming the file the tool's own lines
// go to, would lose lines or a report: refused before anything runs.
void refuseClashes(const std::vector<NamedFile>& files) {
  FileIdentity output = identifyStandardOutput();
  for (size_t i = 0; i < files.size(); ++i) {
    FileIdentity file = identifyFile(files[i].path->c_str());
    if (output.known && file.known && output.device == file.device && output.file == file.file) {
      refuse(Text(files[i].option) + VT(" names the file standard output goes to: ") + *files[i].path, 1);
    }
    for (size_t j = 0; j < i; ++j) {
      if (!namesOneFile(files[i].path->c_str(), files[j].path->c_str())) continue;
      refuse(Text(files[j].option) + VT(" and ") + files[i].option + VT(" name the same file: ") + *files[i].path, 1);
    }
  }
}

// The one owner of the open exports. Every export is opened before the
// first run, so that a path that cannot be written costs no batch; each is
// written to a temporary beside it and put in place whole at the end. Every
// way out (the end, a stop, a closed standard output, a failed launch or
// write, a refused thread) leaves no temporary: the ends that come here
// write them, the rest end through exitProgram or endBySignal, which remove
// what is still open.
void openExports(std::vector<NamedFile>* files) {
  for (NamedFile& named : *files) {
    if (TextView(named.option) == VT("--output")) continue;
    named.file = openExportFile(named.path->c_str());
    if (named.file != nullptr) continue;
    for (NamedFile& opened : *files) {
      if (opened.file != nullptr) abandonExportFile(opened.file);
    }
    refuse(Text(VT("Error opening export file: ")) + *named.path, 2);
  }
}

// False when one could not be written; the others are written still: a
// full disk for one loses no more. One that fails is left as it was.
bool writeExports(std::vector<NamedFile>* files, const ExportSource& source, const std::vector<std::string>& report) {
  bool failed = false;
  for (NamedFile& named : *files) {
    if (named.file == nullptr) continue;
    TextView option = named.option;
    bool written = option == VT("--export-json")   ? writeJsonExport(named.file, source)
                   : option == VT("--export-csv")  ? writeCsvExport(named.file, source)
                   : option == VT("--export-html") ? writeHtmlExport(named.file, source, report)
                                                   : writeMarkdownExport(named.file, source);
    if (written) {
      written = finishExportFile(named.file);
    } else {
      abandonExportFile(named.file);
    }
    named.file = nullptr;
    if (!written) printLine(Text(VT("Error writing export file: ")) + *named.path);
    failed = failed || !written;
  }
  return !failed;
}

// An instant further past than this is a mistake, not a late start.
constexpr int64_t kStartAtPastMicros = 60 * 1000000;

// What a sweep or a count cannot mean, said before anything runs.
void refuseContradictions(const Measures& measures, int32_t parallelCount, int32_t runCount) {
  bool parallelGiven = parallelCount != 0;
  bool runsGiven = runCount != 0;
  if (!measures.sweep.empty() && parallelGiven) {
    refuse(VT("Both -p and --sweep give the parallel count: use one of them"), 1);
  }
  if (measures.durationSeconds > 0 && runsGiven) {
    refuse(VT("Both -q and --duration say how many runs: use one of them"), 1);
  }
  if (measures.rate > 0) {
    int32_t most = std::max(parallelCount, 1);
    for (int32_t count : measures.sweep) most = std::max(most, count);
    double last = measures.durationSeconds > 0 ? std::ceil(measures.durationSeconds * measures.rate)
                                               : static_cast<double>(most) * std::max(runCount, 1) - 1;
    if (!scheduleFits(measures.rate, last)) {
      refuse(fromAscii(formatted("--rate %g: the runs would fall due more than 285 years from the start, beyond what "
                                 "the schedule counts in microseconds",
                                 measures.rate)),
             1);
    }
  }
  if (measures.startAt.set) {
    int64_t late = static_cast<int64_t>(readUtcMicroseconds()) - measures.startAt.micros;
    if (late > kStartAtPastMicros) {
      refuse(fromAscii(formatted("--start-at %s passed %.0f s ago: more than a minute past, it cannot be the instant "
                                 "the shards start together",
                                 utcStamp(measures.startAt.micros).c_str(), static_cast<double>(late) / 1e6)),
             1);
    }
  }
  if (measures.lateAfterSeconds > 0 && measures.rate <= 0) {
    refuse(VT("--late-after says when a start is late, which only runs due at a --rate can be"), 1);
  }
  // At a held rate more workers cannot start more runs: a sweep's speedup
  // and efficiency would measure the rate, not the workers.
  if (!measures.sweep.empty() && measures.rate > 0) {
    refuse(VT("Both --sweep and --rate set the pace: a held rate caps the runs per second, so the sweep would measure "
              "the rate, not the workers; use one of them"),
           1);
  }
  // A run's due time would wait on its hook: the rate would measure the hook.
  if (!measures.hooks.prepare.empty() && measures.rate > 0) {
    refuse(VT("Both --prepare and --rate decide when a run starts: a held rate starts runs at their due times, "
              "whatever a hook before them takes; use one of them"),
           1);
  }
  size_t candidates = candidatesOf(measures.parameters).size();
  if (measures.failIfSlower >= 0 && candidates < 2) {
    refuse(VT("--fail-if-slower judges candidates against the first: give --parameter-list with two values or more "
              "(vellomat-compare judges separate exports)"),
           1);
  }
  for (size_t i = 0; i < measures.sweep.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (measures.sweep[i] != measures.sweep[j]) continue;
      refuse(fromAscii(formatted("--sweep names the parallel count %d twice", measures.sweep[i])), 1);
    }
  }
}

// candidate: its name, empty without parameters.
std::string batchTitle(const std::string& candidate, int32_t count, size_t index, size_t batches) {
  std::string name = candidate.empty() ? std::string() : candidate + " ";
  if (batches == 1) return name + formatted("-p %d", count);
  return name + formatted("-p %d, batch %zu of %zu", count, index + 1, batches);
}

// {"cc": "clang"}: the candidate's values by name, as the exports name them.
nlohmann::ordered_json parametersJson(const Candidate& candidate) {
  nlohmann::ordered_json values = nlohmann::ordered_json::object();
  for (size_t i = 0; i < candidate.names.size(); ++i) {
    values[textToUtf8(candidate.names[i].data(), candidate.names[i].size())] =
        textToUtf8(candidate.values[i].data(), candidate.values[i].size());
  }
  return values;
}

std::vector<std::string> commandWords(const std::vector<Text>& words) {
  std::vector<std::string> utf8;
  for (const Text& word : words) utf8.push_back(textToUtf8(word.data(), word.size()));
  return utf8;
}

#ifdef VELLOMAT_WIDE
constexpr const char* kToolName = "VellomatW";
#else
constexpr const char* kToolName = "Vellomat";
#endif

// ---------------------------------------------------------- candidates ----

// One candidate of the session, made ready to launch.
struct CandidateRun {
  Candidate candidate;
  std::string name;  // "{cc=gcc}"; empty without parameters
  Text cmdLine;      // the command text, its values put in
  Command* command;
  HookCommands hooks;
  bool setUp;    // its --setup ran, or there is none: its --cleanup is due
  bool stopped;  // a hook failed: it is measured no more
};

// Each candidate's command and hooks, with their values put in: every
// word as typed, and so the text they make. All send their output where
// the first one's goes.
std::vector<CandidateRun> prepareCandidates(const std::vector<Text>& words, const Measures& measures) {
  std::vector<CandidateRun> runs;
  for (const Candidate& candidate : candidatesOf(measures.parameters)) {
    std::vector<Text> own;
    Text text;
    for (const Text& word : words) {
      own.push_back(substituteParameters(word, candidate));
      text += own.back() + VT(' ');
    }
    Command* command =
        runs.empty() ? prepareOrFail(own, text, measures) : prepareCommandLike(runs.front().command, own, text);
    if (command == nullptr) failLaunch(nullptr);
    CandidateRun run{candidate, candidateName(candidate), text, command, {}, false, false};
    if (!prepareHooks(measures.hooks, candidate, command, &run.hooks)) failLaunch(nullptr);
    runs.push_back(run);
  }
  return runs;
}

void releaseCandidates(std::vector<CandidateRun>* runs) {
  for (CandidateRun& run : *runs) {
    releaseHooks(&run.hooks);
    releaseCommand(run.command);
  }
}

// A candidate's own hook (--setup, --cleanup): false, with its line
// printed, when it failed; the candidate is then measured no more.
bool runCandidateHook(CandidateRun* run, Command* const HookCommands::*which, const char* option) {
  HookFailure failure{};
  if (runHook(run->hooks.*which, option, 0, 0, &failure)) return true;
  if (!failure.failed) return false;  // a stop came first
  printLines({hookFailureLine(failure, run->name)});
  run->stopped = true;
  return false;
}

// A parameter that the command and its hooks never name makes candidates
// that differ in name alone: said, since the verdict would judge an A/A.
void noteUnusedParameters(const std::vector<Text>& words, const Measures& measures) {
  const Hooks& hooks = measures.hooks;
  for (const ParameterList& list : measures.parameters) {
    Text name = VT("{") + list.name + VT("}");
    bool used = false;
    for (const Text& word : words) used = used || word.find(name) != Text::npos;
    for (const Text* hook :
         {&hooks.setup, &hooks.prepare, &hooks.conclude, &hooks.cleanup, &hooks.workerSetup, &hooks.workerCleanup}) {
      used = used || hook->find(name) != Text::npos;
    }
    if (!used) printLine(VT("Note: ") + name + VT(" appears nowhere in the command or its hooks"));
  }
}

// What one measured session gathered.
struct Session {
  std::vector<BatchResult> batches;
  ShardStart shard;
  size_t planned;                        // batches asked for
  int interruptedBy;                     // the stop's signal, or the one a vanished reader stands for; 0: complete
  std::vector<std::string> report = {};  // the report's lines as printed, for the page
  bool hookFailed = false;
  int32_t rounds = 1;  // each count's repeats: the candidates' rounds
};

std::vector<std::string> candidateNames(const std::vector<CandidateRun>& candidates) {
  std::vector<std::string> names;
  for (const CandidateRun& candidate : candidates) names.push_back(candidate.name);
  return names;
}

std::vector<bool> candidatesMeasured(const std::vector<CandidateRun>& candidates) {
  std::vector<bool> measured;
  for (const CandidateRun& candidate : candidates) measured.push_back(!candidate.stopped);
  return measured;
}

// With candidates whose rounds --repeat did not set: true when the rounds
// so far leave some verdict open that more of them could settle.
bool needsMoreRounds(const Session& session, const std::vector<CandidateRun>& candidates,
                     const std::vector<int32_t>& counts) {
  SessionComparison comparison = compareCandidates(session.batches, candidateNames(candidates),
                                                   candidatesMeasured(candidates), counts, session.rounds);
  for (const CandidateVerdict& verdict : comparison.verdicts) {
    if (verdict.measured && roundsUnsettled(verdict.judgement)) return true;
  }
  return false;
}

void printReport(Session* session, const std::vector<std::string>& lines) {
  printLines(lines);
  session->report.insert(session->report.end(), lines.begin(), lines.end());
}

// Runs the batches the options ask for, one after the other, until they
// are done, a stop comes or standard output's reader has gone; each batch
// is printed as it ends.
Session measureBatches(int32_t parallelCount, int32_t runCount, std::vector<CandidateRun>* candidates,
                       const Measures& measures, const MachineLoad& load) {
  // A paced batch reports its starts from every run's record.
  // The page draws each run's start.
  bool keep =
      !measures.jsonPath.empty() || !measures.csvPath.empty() || !measures.htmlPath.empty() || measures.rate > 0;
  RunLog log{keep, {0}, {nullptr}};
  // The batches copy its names: it need not outlive them.
  MetricBook book;
  log.metrics = &book;
  std::vector<int32_t> counts = measures.sweep.empty() ? std::vector<int32_t>{parallelCount} : measures.sweep;
  size_t kinds = candidates->size();
  Session session{{}, ShardStart{-1, 0}, counts.size() * static_cast<size_t>(measures.repeat) * kinds, 0};
  session.rounds = measures.repeat;
  // A shard keeps the rounds every shard has, so that they merge: the
  // merge judges over all their rounds together.
  bool shard = measures.startAt.set || !measures.label.empty();
  bool roundsMayGrow = kinds > 1 && !measures.repeatGiven && !shard;
  if (measures.startAt.set && stopRequested() == 0) session.shard = startWhenAsked(measures.startAt);
  for (size_t index = 0;; ++index) {
    if (stopRequested() != 0 || standardOutputGone()) break;
    if (index == session.planned) {
      if (!roundsMayGrow || session.rounds >= kMostRounds || !needsMoreRounds(session, *candidates, counts)) break;
      printReport(&session, {formatted("The rounds disagree or the machine's speed moved between them: %d more "
                                       "rounds, %d in all",
                                       kMostRounds - session.rounds, kMostRounds)});
      session.rounds = kMostRounds;
      session.planned = counts.size() * static_cast<size_t>(kMostRounds) * kinds;
    }
    PlannedBatch next = plannedBatch(counts, index, kinds);
    CandidateRun& candidate = (*candidates)[next.candidate];
    if (candidate.stopped) continue;
    std::string title = batchTitle(candidate.name, next.parallelCount, index, session.planned);
    if (!candidate.name.empty()) printLines({"Candidate " + candidate.name});
    HookFailure failure{};
    session.batches.push_back(runBatch(next.parallelCount, runCount, next.repeat, title, candidate.cmdLine.c_str(),
                                       candidate.command, measures, &log, &candidate.hooks, &failure));
    BatchResult& batch = session.batches.back();
    batch.candidate = next.candidate;
    batch.figures =
        figuresOf(batch.runs, batch.wallMicros, batch.paced ? &batch.rate : nullptr, &load, measures.checks);
    session.report.push_back(title + ": " + std::to_string(batch.totalMs) + " ms");
    if (failure.failed) {
      printReport(&session, {hookFailureLine(failure, candidate.name)});
      candidate.stopped = true;
    }
    if (measures.stats && measures.startAt.set && session.batches.size() == 1) printLine(skewLine(session.shard));
    if (measures.stats) printReport(&session, runReport(batch.figures));
    if (measures.stats) printReport(&session, timeoutReport(batch.runs, secondsToMicros(measures.timeoutSeconds)));
    if (measures.stats) printReport(&session, noiseLines(batch.figures.noise));
    if (measures.stats && batch.paced) printReport(&session, rateReport(batch.figures));
    if (measures.stats) printReport(&session, metricReport(batch.figures));
    printReport(&session, metricFaultLines(batch.figures.metricFaults));
  }
  session.interruptedBy = stopRequested();
  if (session.interruptedBy == 0 && standardOutputGone() && session.batches.size() < session.planned) {
    session.interruptedBy = outputGoneSignal();
  }
  return session;
}

// The lines after the batches': totals, all batches, the sweep, and what
// cut the session short. Returns the exit status.
// names: the candidates'; with more than one, totals of batches of
// different commands would mean nothing, and each candidate sweeps alone.
int reportSession(Session* session, int32_t runCount, const Measures& measures, const Spread& totals,
                  const std::vector<std::string>& names, std::vector<SweepRow>* rows) {
  const std::vector<BatchResult>& batches = session->batches;
  uint64_t wall = 0;
  uint64_t failed = 0;
  for (const BatchResult& batch : batches) {
    wall += batch.wallMicros;
    failed += batch.runs.failed;
  }
  int status = measures.failOnError && failed > 0 ? 3 : 0;
  bool mixed = names.size() > 1;
  bool reportAll = measures.repeat > 1 && measures.sweep.empty() && measures.stats && !batches.empty() && !mixed;
  // All runs taken together only where a line shows them: a copy of the
  // times would double what the batches keep per run.
  BatchRuns merged{};
  if (batches.size() > 1 && (reportAll || (status == 3 && !measures.stats))) {
    for (const BatchResult& batch : batches) addRuns(&merged, batch.runs);
  }
  BatchFigures all =
      batches.size() == 1 ? batches.front().figures : figuresOf(merged, wall, nullptr, nullptr, std::vector<Check>{});
  // A sweep's table sums up its rows' repeats itself.
  if (measures.repeat > 1 && measures.sweep.empty() && !batches.empty() && !mixed) {
    printReport(session, totalsReport(totals, batches.size()));
  }
  if (reportAll) {
    printReport(session, {"All batches:"});
    printReport(session, runReport(all));
    printReport(session, metricReport(all));
  }
  for (size_t c = 0; c < names.size() && !measures.sweep.empty() && !batches.empty(); ++c) {
    std::vector<SweepRow> own = sweepRows(batches, c);
    if (own.empty()) continue;
    if (mixed) printReport(session, {"Sweep of " + names[c] + ":"});
    if (measures.repeat > 1) printReport(session, sweepTotalsReport(own));
    printReport(session, sweepTable(own, measures.durationSeconds > 0 ? 0 : runCount));
    rows->insert(rows->end(), own.begin(), own.end());
  }
  // The status alone would not say why.
  if (status == 3 && !measures.stats) printReport(session, {failuresLine(all)});
  if (measures.stats && session->interruptedBy != 0) {
    printReport(session, {formatted("Interrupted by %s: %zu of %zu batches measured, the last cut short",
                                    signalName(session->interruptedBy), batches.size(), session->planned)});
  }
  return status;
}

// With --check: every batch judged by each check, and the table of them,
// after everything else the session printed.
void checkSession(Session* session, const Measures& measures, const std::vector<std::string>& names) {
  if (measures.checks.empty()) return;
  std::vector<CheckRow> rows;
  for (size_t i = 0; i < session->batches.size(); ++i) {
    const BatchResult& batch = session->batches[i];
    std::string name = batchTitle(names[batch.candidate], batch.parallelCount, i, session->planned);
    for (const CheckResult& result : batch.figures.checks) rows.push_back(CheckRow{name, result});
  }
  printReport(session, checkTable(rows));
}

bool anyCheckFailed(const std::vector<BatchResult>& batches) {
  for (const BatchResult& batch : batches) {
    for (const CheckResult& result : batch.figures.checks) {
      if (!result.pass) return true;
    }
  }
  return false;
}

// The batches the measuring options ask for, their report and exports:
// open the outputs, warm up, measure, report, write, end. Returns the exit
// status, or ends the program as the stop that cut it short would have.
int runMeasured(int32_t parallelCount, int32_t runCount, const std::vector<Text>& words, const Text& cmdLine,
                const Measures& measures) {
  std::vector<NamedFile> files = namedFiles(measures);
  refuseClashes(files);
  openExports(&files);
  keepMeasuresOnStop();
  std::vector<CandidateRun> candidates = prepareCandidates(words, measures);
  // Before anything of ours runs: the load then is the machine's own.
  MachineFacts machine = readMachineFacts();
  MachineLoad load{false, 0, machine.cores};
  load.known = readLoadAverage(&load.atStart);
  for (CandidateRun& candidate : candidates) {
    candidate.setUp = runCandidateHook(&candidate, &HookCommands::setup, "--setup");
  }
  for (CandidateRun& candidate : candidates) {
    if (measures.warmup == 0 || candidate.stopped) continue;
    HookFailure failure{};
    runWarmup(candidate.cmdLine.c_str(), candidate.command, measures, &candidate.hooks, &failure);
    if (!failure.failed) continue;
    printLines({hookFailureLine(failure, candidate.name)});
    candidate.stopped = true;
  }
  Session session = measureBatches(parallelCount, runCount, &candidates, measures, load);
  for (CandidateRun& candidate : candidates) {
    bool stopped = candidate.stopped;
    if (candidate.setUp) runCandidateHook(&candidate, &HookCommands::cleanup, "--cleanup");
    candidate.stopped = candidate.stopped || stopped;
    session.hookFailed = session.hookFailed || candidate.stopped;
  }
  std::vector<std::string> names = candidateNames(candidates);
  // What the session ran, for the report and the exports: more rounds,
  // when the first ones left a verdict open.
  Measures ran = measures;
  ran.repeat = session.rounds;
  std::vector<SweepRow> rows;
  Spread totals = totalsSpreadOf(session.batches);
  int status = reportSession(&session, runCount, ran, totals, names, &rows);
  std::vector<int32_t> counts = measures.sweep.empty() ? std::vector<int32_t>{parallelCount} : measures.sweep;
  SessionComparison comparison =
      compareCandidates(session.batches, names, candidatesMeasured(candidates), counts, session.rounds);
  printReport(&session, comparisonLines(comparison));
  checkSession(&session, measures, names);
  std::string gate = measures.failIfSlower >= 0 ? slowerGateLine(comparison, measures.failIfSlower) : std::string();
  if (!gate.empty()) printReport(&session, {gate});
  // The command as echoed, without the blank that follows each word.
  Text commandText = cmdLine.empty() ? cmdLine : cmdLine.substr(0, cmdLine.size() - 1);
  std::string host = hostName();
  Settings settings = settingsOfMeasures(ran);
  ExportSource source{kToolName,
                      host,
                      textToUtf8(commandText.data(), commandText.size()),
                      commandWords(words),
                      &settings,
                      parallelCount,
                      runCount,
                      &session.batches,
                      &rows,
                      shardLabel(measures, host),
                      measures.startAt.set ? utcStamp(session.shard.askedMicros) : std::string(),
                      session.shard.skewMicros};
  if (session.interruptedBy != 0) source.interrupted = signalName(session.interruptedBy);
  source.totals = totals;
  if (!measures.parameters.empty()) {
    source.candidateNames = names;
    for (const CandidateRun& candidate : candidates) source.candidates.push_back(parametersJson(candidate.candidate));
    source.comparison = &comparison;
  }
  source.machine = machine;
  source.load = load;
  source.loadAtEndKnown = readLoadAverage(&source.loadAtEnd);
  bool written = writeExports(&files, source, session.report);
  for (BatchResult& batch : session.batches) releaseRuns(&batch.runs);
  releaseCandidates(&candidates);
  if (stopRequested() != 0) endBySignal(stopRequested());
  if (standardOutputGone()) endBySignal(outputGoneSignal());
  // A failed run under --fail-on-error keeps its 3: a check never hides it.
  if (status == 0 && (anyCheckFailed(session.batches) || !gate.empty())) status = 4;
  // A report lost to a full disk is no report: said where it can still be read.
  Text lost = standardOutputFailure();
  if (!lost.empty()) {
    Text line = Text(VT("Error writing standard output: ")) + lost + VT('\n');
    writeStandardError(line.data(), line.size());
    return 2;
  }
  // A candidate a hook stopped was not measured as asked.
  return written && !session.hookFailed ? status : 2;
}

}  // namespace

int main(int argc, char** argv) {
  prepareLaunches();
  std::vector<Text> arguments = readArguments(argc, argv);
  std::vector<const Char*> args;
  for (const Text& argument : arguments) args.push_back(argument.c_str());

  // 0 until -p or -q sets them, which no value of theirs can: a sweep and
  // --duration must know.
  int32_t parallelCount = 0;
  int32_t runCount = 0;
  std::vector<Text> words;  // the command as the child's words
  Text cmdLine;             // and as its text

  printLine(
      VT("Vellomat v1.0 - runs a command line side by side and back to back, and times the batch\n"
         "Contact: https://vellomat.example.org"));
  if (args.size() > 1 && answeredHelpOrVersion(args[1])) return 0;
  Measures measures = noMeasures();
  Text complaint;
  ArgumentParts parts = splitArguments(static_cast<int>(args.size()), args.data());
  int first = readMeasures(static_cast<int>(parts.options.size()), parts.options.data(), &measures, &complaint);
  if (first < 0) {
    printLine(complaint);
    printUsage();
    printLine(kMeasureUsage);
    exitProgram(1);
  }
  // The usual scan sees the program's name and what follows the options.
  // "+SECONDS" counts from now, before anything slow is done.
  if (measures.startAt.relative) {
    measures.startAt = StartAt{true, false, static_cast<int64_t>(readUtcMicroseconds()) + measures.startAt.micros};
  }
  // After "--" every word is the command's; before it the usual scan reads
  // -p and -q where it always has.
  std::vector<const Char*> scanned = parts.counts;
  if (!parts.ended) scanned.insert(scanned.end(), parts.command.begin(), parts.command.end());
  int argCount = static_cast<int>(scanned.size());
  if (argCount < 2 && parts.command.empty()) showHelp();
  scanArguments(argCount, scanned.data(), &parallelCount, &runCount, &words, &cmdLine);
  for (size_t i = 0; parts.ended && i < parts.command.size(); ++i) {
    words.emplace_back(parts.command[i]);
    cmdLine += parts.command[i];
    cmdLine += VT(' ');
  }
  if (asksForMeasures(measures)) refuseContradictions(measures, parallelCount, runCount);
  // Candidates take turns in rounds: enough of them for a verdict.
  if (candidatesOf(measures.parameters).size() > 1 && !measures.repeatGiven) measures.repeat = kDefaultRounds;
  if (parallelCount == 0) parallelCount = 1;
  if (runCount == 0) runCount = 1;

  printLine(VT("Result command line:"));
  printLine(cmdLine);
  printLine(VT("\n"));
  if (asksForMeasures(measures)) {
    noteUnusedParameters(words, measures);
    return runMeasured(parallelCount, runCount, words, cmdLine, measures);
  }

  Command* command = prepareOrFail(words, cmdLine, measures);
  printTime(VT("Start time"));
  uint32_t start = readTickCount();
  createAndWaitThreads(parallelCount, runCount, cmdLine.c_str(), command, nullptr, 0, nullptr);
  uint32_t end = readTickCount();
  printTime(VT("End time"));
  printTotal(end - start);
  releaseCommand(command);
  return 0;
}
