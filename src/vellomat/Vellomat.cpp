// Vellomat runs a command line many times, side by side (-p, worker threads)
// and back to back (-q, runs per worker), and reports how long the whole
// batch took.
//
// One source, two programs, on every system: built as it is, this is
// Vellomat, whose text is bytes; built with VELLOMAT_WIDE, it is VellomatW,
// whose text is UTF-16. Everything the system decides (how the arguments
// arrive, how a command becomes a child, how text reaches the screen) lies
// behind platform.h.
//
// This file is the front end as it has always read (the banner, the scan
// of -p and -q, the echo, the stamps and the total) and main's wiring. The
// measuring options live in files of their own: workers.cpp (the workers,
// their run loop, a batch), measured.cpp (a measured invocation end to
// end) over session.cpp (candidates, hooks, rounds), sessionreport.cpp
// (report, checks), shardstart.cpp (shard start, warm-up), exportfiles.cpp
// and refusals.cpp; lines.cpp prints for them all.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "stats/rounds.h"
#include "vellomat/candidates.h"
#include "vellomat/lines.h"
#include "vellomat/measured.h"
#include "vellomat/options.h"
#include "vellomat/refusals.h"
#include "vellomat/session.h"
#include "vellomat/shard.h"
#include "vellomat/workers.h"

namespace {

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
  if (first < 0) refuse(complaint, 1);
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
  // A shard's candidates keep the rounds every shard has.
  bool shard = measures.startAt.set || !measures.label.empty();
  if (candidatesOf(measures.parameters).size() > 1 && !measures.repeatGiven && shard) measures.repeat = kShardRounds;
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
