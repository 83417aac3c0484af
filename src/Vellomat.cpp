// Vellomat runs a command line many times, side by side (-p, worker threads)
// and back to back (-q, runs per worker), and reports how long the whole
// batch took.
//
// One source, two programs, on every system: built as it is, this is
// Vellomat, whose text is bytes; built with VELLOMAT_WIDE, it is VellomatW,
// whose text is UTF-16. Everything the system decides (how the arguments
// arrive, how a command text becomes a child, how text reaches the screen)
// lies behind platform.h.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "export.h"
#include "options.h"
#include "platform.h"
#include "report.h"
#include "runs.h"
#include "shard.h"

using TextView = std::basic_string_view<Char>;

// The job every worker of one batch shares; nobody writes it during the batch.
struct ThreadParams {
  const Char* cmdLine;
  int32_t runCount;
  const Command* command;  // the command text made ready for launching
  RunLog* log;             // where runs are recorded; null when nothing is measured
};

namespace {

// -------------------------------------------------------------- output ----

void printLine(TextView text) {
  Text line(text);
  line += VT('\n');
  writeStandardOutput(line.data(), line.size());
}

// Formatted text is ASCII, so it widens character by character.
Text widen(const char* ascii, int length) { return Text(ascii, ascii + length); }

void printLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) printLine(widen(line.data(), static_cast<int>(line.size())));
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

// Reads -p and -q at positions 1 and 3 and assembles the rest into the
// command text, each argument followed by one blank.
void scanArguments(int argCount, const Char* const* args, int32_t* parallelCount, int32_t* runCount, Text* cmdLine) {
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
    *cmdLine += args[i];
    *cmdLine += VT(' ');
  }
}

// -------------------------------------------------------------- runner ----

[[noreturn]] void failLaunch() {
  printLine(VT("Error running selected process!"));
  exitProgram(2);
}

int threadProc(void* parameter) {
  const auto* job = static_cast<const ThreadParams*>(parameter);
  WorkerRuns* mine = job->log != nullptr ? startRecording(job->log, job->runCount) : nullptr;
  for (int32_t run = 0; run < job->runCount; ++run) {
    uint64_t launched = mine != nullptr ? readMicroseconds() : 0;
    ChildProcess child{};
    if (!launchProcess(job->command, &child)) failLaunch();
    RunResult result{};
    waitProcess(child, &result);
    if (mine != nullptr) recordRun(job->log, mine, readMicroseconds() - launched, result);
  }
  if (mine != nullptr) handOver(job->log, mine);
  return 0;
}

void createAndWaitThreads(int32_t parallelCount, int32_t runCount, const Char* cmdLine, const Command* command,
                          RunLog* log) {
  ThreadParams job{cmdLine, runCount, command, log};
  ThreadGroup* workers = createThreadGroup(threadProc, &job);
  for (int32_t i = 0; i < parallelCount; ++i) {
    if (startThread(workers)) continue;
    // The workers already running finish their runs: none of their
    // children is left behind, and no batch is reported as complete.
    printLine(VT("Error creating worker thread!"));
    joinThreads(workers);
    exitProgram(2);
  }
  joinThreads(workers);
}

Command* prepareOrFail(const Char* cmdLine, const Measures& measures) {
  Command* command = prepareCommand(cmdLine, measures.output, measures.outputPath.c_str());
  if (command != nullptr) return command;
  // The system could not prepare a launch, or the children's output file
  // cannot be written.
  if (measures.output == ChildOutput::file) {
    printLine(Text(VT("Error opening output file: ")) + measures.outputPath);
    exitProgram(2);
  }
  failLaunch();
}

// ------------------------------------------------------------ measures ----

// A line on standard error with the runs done of all, the time so far and
// an estimate of what remains, rewritten a few times a second, while the
// children's output goes elsewhere.
struct Progress {
  const RunLog* log;
  uint64_t runs;  // of the batch
  uint64_t started;
  std::atomic<bool> finished;
};

Text progressLine(const Progress& progress) {
  uint64_t done = progress.log->done.load(std::memory_order_relaxed);
  double elapsed = static_cast<double>(readMicroseconds() - progress.started) / 1e6;
  double left = done > 0 ? elapsed * static_cast<double>(progress.runs - std::min(done, progress.runs)) / done : 0;
  char line[128];
  int length = std::snprintf(line, sizeof line, "\r%llu of %llu runs, %.1f s, about %.1f s left   ",
                             static_cast<unsigned long long>(done), static_cast<unsigned long long>(progress.runs),
                             elapsed, left);
  return widen(line, length);
}

int progressProc(void* parameter) {
  auto* progress = static_cast<Progress*>(parameter);
  while (!progress->finished.load()) {
    Text line = progressLine(*progress);
    writeStandardError(line.data(), line.size());
    sleepMilliseconds(250);
  }
  Text blank = VT("\r") + Text(72, VT(' ')) + VT("\r");
  writeStandardError(blank.data(), blank.size());
  return 0;
}

bool wantsProgress(const Measures& measures) {
  return measures.output != ChildOutput::inherit && standardErrorIsTerminal();
}

// One timed batch, printed as a plain run prints it, and recorded.
BatchResult runBatch(int32_t parallelCount, int32_t runCount, const Char* cmdLine, const Command* command,
                     const Measures& measures, RunLog* log) {
  BatchResult batch{parallelCount, runCount, {}, {}, 0, 0, {}};
  Progress progress{log,
                    static_cast<uint64_t>(std::max(parallelCount, 0)) * static_cast<uint64_t>(std::max(runCount, 0)),
                    readMicroseconds(),
                    {false}};
  // The progress line is a courtesy: a thread the system refuses for it
  // leaves the batch without one.
  ThreadGroup* reporter = wantsProgress(measures) ? createThreadGroup(progressProc, &progress) : nullptr;
  if (reporter != nullptr) startThread(reporter);
  batch.start = printTime(VT("Start time"));
  uint32_t start = readTickCount();
  uint64_t began = readMicroseconds();
  createAndWaitThreads(parallelCount, runCount, cmdLine, command, log);
  batch.wallMicros = readMicroseconds() - began;
  uint32_t end = readTickCount();
  if (reporter != nullptr) {
    progress.finished.store(true);
    joinThreads(reporter);
  }
  batch.end = printTime(VT("End time"));
  batch.totalMs = end - start;
  printTotal(batch.totalMs);
  batch.runs = collectRuns(log);
  return batch;
}

// ------------------------------------------------------------- shards ----

// When the first batch really started, against the instant --start-at asked for.
struct ShardStart {
  int64_t askedMicros;  // since 1970, UTC
  int64_t skewMicros;   // how late the start stamp was taken
};

// Sleeps until a little before the instant, then spins on the clock: a
// sleep wakes up to a timer's tick late, a spin only a clock reading late.
// Sleeps at most a second at a time, so that a clock that NTP steps in
// between is followed. Returns how late it ended, 0 or more.
int64_t waitUntil(int64_t instant) {
  constexpr int64_t kSpinMicros = 2000;
  for (int64_t left = instant - static_cast<int64_t>(readUtcMicroseconds()); left > kSpinMicros;
       left = instant - static_cast<int64_t>(readUtcMicroseconds())) {
    sleepMilliseconds(static_cast<uint32_t>(std::min<int64_t>((left - kSpinMicros) / 1000 + 1, 1000)));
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

void writeExport(const Text& path, const std::string& bytes) {
  if (path.empty() || writeWholeFile(path.c_str(), bytes)) return;
  printLine(Text(VT("Error writing export file: ")) + path);
  exitProgram(2);
}

void exportAll(const Measures& measures, const ExportSource& source) {
  writeExport(measures.jsonPath, jsonExport(source));
  writeExport(measures.csvPath, csvExport(source));
  writeExport(measures.markdownPath, markdownExport(source));
}

// The batches the measuring options ask for, their report and exports.
// Returns the exit status.
int runMeasured(int32_t parallelCount, int32_t runCount, const Text& cmdLine, const Measures& measures) {
  Command* command = prepareOrFail(cmdLine.c_str(), measures);
  if (measures.warmup > 0) createAndWaitThreads(1, measures.warmup, cmdLine.c_str(), command, nullptr);
  RunLog log{!measures.jsonPath.empty(), {0}, {nullptr}};
  std::vector<int32_t> counts = measures.sweep.empty() ? std::vector<int32_t>{parallelCount} : measures.sweep;
  std::vector<BatchResult> batches;
  ShardStart shard{-1, 0};
  if (measures.startAt.set) shard = startWhenAsked(measures.startAt);
  for (int32_t count : counts) {
    for (int32_t repeat = 0; repeat < measures.repeat; ++repeat) {
      batches.push_back(runBatch(count, runCount, cmdLine.c_str(), command, measures, &log));
      if (measures.stats && measures.startAt.set && batches.size() == 1) printLine(skewLine(shard));
      if (measures.stats) printLines(runReport(batches.back().runs, batches.back().wallMicros));
    }
  }
  releaseCommand(command);
  BatchRuns all{};
  uint64_t wall = 0;
  for (const BatchResult& batch : batches) {
    addRuns(&all, batch.runs);
    wall += batch.wallMicros;
  }
  // A sweep's table sums up its rows' repeats itself.
  if (measures.repeat > 1 && measures.sweep.empty()) {
    printLines(totalsReport(batches));
    if (measures.stats) {
      printLine(VT("All batches:"));
      printLines(runReport(all, wall));
    }
  }
  std::vector<SweepRow> rows = measures.sweep.empty() ? std::vector<SweepRow>{} : sweepRows(batches);
  if (!rows.empty()) printLines(sweepTable(rows, runCount));
  std::string host = hostName();
  exportAll(measures,
            ExportSource{textToUtf8(cmdLine.data(), cmdLine.size()), parallelCount, runCount, &batches, &rows,
                         shardLabel(measures, host), host,
                         measures.startAt.set ? utcStamp(shard.askedMicros) : std::string(), shard.skewMicros});
  return measures.failOnError && all.failed > 0 ? 3 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  prepareLaunches();
  std::vector<Text> arguments = readArguments(argc, argv);
  std::vector<const Char*> args;
  for (const Text& argument : arguments) args.push_back(argument.c_str());

  int32_t parallelCount = 1;
  int32_t runCount = 1;
  Text cmdLine;

  printLine(
      VT("Vellomat v1.0 - runs a command line side by side and back to back, and times the batch\n"
         "Contact: https://vellomat.example.org"));
  Measures measures = noMeasures();
  Text complaint;
  int first = readMeasures(static_cast<int>(args.size()), args.data(), &measures, &complaint);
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
  if (first > 1) args.erase(args.begin() + 1, args.begin() + first);
  int argCount = static_cast<int>(args.size());
  if (argCount < 2) showHelp();
  scanArguments(argCount, args.data(), &parallelCount, &runCount, &cmdLine);

  printLine(VT("Result command line:"));
  printLine(cmdLine);
  printLine(VT("\n"));
  if (asksForMeasures(measures)) return runMeasured(parallelCount, runCount, cmdLine, measures);

  Command* command = prepareOrFail(cmdLine.c_str(), measures);
  printTime(VT("Start time"));
  uint32_t start = readTickCount();
  createAndWaitThreads(parallelCount, runCount, cmdLine.c_str(), command, nullptr);
  uint32_t end = readTickCount();
  printTime(VT("End time"));
  printTotal(end - start);
  releaseCommand(command);
  return 0;
}
