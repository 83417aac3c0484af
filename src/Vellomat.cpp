// Vellomat runs a command line many times, side by side (-p, worker threads)
// and back to back (-q, runs per worker), and reports how long the whole
// batch took.
//
// One source, two programs, on every system: built as it is, this is
// Vellomat, whose text is bytes; built with VELLOMAT_WIDE, it is VellomatW,
// whose text is UTF-16. Everything the system decides (how the arguments
// arrive, how a command text becomes a child, how text reaches the screen)
// lies behind platform.h.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

using TextView = std::basic_string_view<Char>;

// The job every worker of one batch shares; nobody writes it during the batch.
struct ThreadParams {
  const Char* cmdLine;
  int32_t runCount;
  const Command* command;  // the command text made ready for launching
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

// Prints the UTC stamp prefix and the message as one line.
void printTime(const Char* message) {
  UtcTime now{};
  readUtcTime(&now);
  char prefix[64];
  int length =
      std::snprintf(prefix, sizeof prefix, "[%02u.%02u.%04u %02u:%02u:%02u] ", unsigned{now.day}, unsigned{now.month},
                    unsigned{now.year}, unsigned{now.hour}, unsigned{now.minute}, unsigned{now.second});
  printLine(widen(prefix, length) + message);
}

void printTotal(uint32_t milliseconds) {
  char line[64];
  int length = std::snprintf(line, sizeof line, "Total miliseconds: %u\n", unsigned{milliseconds});
  Text text = widen(line, length);
  writeStandardOutput(text.data(), text.size());
}

// ---------------------------------------------------------------- scan ----

[[noreturn]] void showHelp() {
  printLine(
      VT("Syntax: Vellomat [-p count] [-q count] cmd line\n"
         "    -p : specifies the count of parallel running execution threads\n"
         "    -q : specifies the count of queued runs per thread\n"));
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
  for (int32_t run = 0; run < job->runCount; ++run) {
    ChildProcess child{};
    if (!launchProcess(job->command, &child)) failLaunch();
    RunResult result{};
    waitProcess(child, &result);
  }
  return 0;
}

void createAndWaitThreads(int32_t parallelCount, int32_t runCount, const Char* cmdLine) {
  Command* command = prepareCommand(cmdLine, ChildOutput::inherit, nullptr);
  if (command == nullptr) failLaunch();  // the system could not prepare any launch
  ThreadParams job{cmdLine, runCount, command};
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
  releaseCommand(command);
}

}  // namespace

int main(int argc, char** argv) {
  prepareLaunches();
  std::vector<Text> arguments = readArguments(argc, argv);
  std::vector<const Char*> args;
  for (const Text& argument : arguments) args.push_back(argument.c_str());
  int argCount = static_cast<int>(args.size());

  int32_t parallelCount = 1;
  int32_t runCount = 1;
  Text cmdLine;

  printLine(
      VT("Vellomat v1.0 - runs a command line side by side and back to back, and times the batch\n"
         "Contact: https://vellomat.example.org"));
  if (argCount < 2) showHelp();
  scanArguments(argCount, args.data(), &parallelCount, &runCount, &cmdLine);

  printLine(VT("Result command line:"));
  printLine(cmdLine);
  printLine(VT("\n"));
  printTime(VT("Start time"));
  uint32_t start = readTickCount();
  createAndWaitThreads(parallelCount, runCount, cmdLine.c_str());
  uint32_t end = readTickCount();
  printTime(VT("End time"));
  printTotal(end - start);
  return 0;
}
