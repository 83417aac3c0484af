// The operating-system services Vellomat needs, over the build's own text.
//
// The tool's source speaks only to this header. platform-posix.cpp
// implements it for Linux and other POSIX systems, platform-win32.cpp for
// Windows; each is compiled once per character width, like the tool. What
// the system decides (how arguments arrive, how a command text becomes a
// child, how text reaches the screen) is decided there, not in the tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The build's text: bytes in Vellomat, UTF-16 in VellomatW.
#ifdef VELLOMAT_WIDE
using Char = char16_t;
#define VT(text) u##text
#else
using Char = char;
#define VT(text) text
#endif
using Text = std::basic_string<Char>;

// Date and time in UTC, field by field.
struct UtcTime {
  uint16_t year;
  uint16_t month;
  uint16_t dayOfWeek;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;
};

// ------------------------------------------------------------ start-up ----

// Once, before anything else: children will inherit only standard input,
// output and error, and a stop request sent to the tool reaches the
// children it is running.
void prepareLaunches();

// The program's arguments as the build's text, as the system's start-up
// code delivers them (the narrow program's wildcard patterns expanded).
// argc and argv are main's.
std::vector<Text> readArguments(int argc, char** argv);

// -------------------------------------------------------------- launch ----

// Where the children's standard output and error go.
enum class ChildOutput { inherit, discard, file };

// A command text made ready for launching, once per batch. Opaque.
struct Command;

// A launched child, until it has been waited for: whatever the system waits
// on. Opaque.
struct ChildProcess {
  uintptr_t token;
};

// How a child ended: by itself, by a signal (POSIX), or unknown when the
// system could not say (the wait failed).
enum class ChildEnd : uint8_t { exited, signalled, unknown };

// How a child ended, and the processor time and memory it used.
struct RunResult {
  ChildEnd end;
  bool timedOut;  // ended because it ran past its time limit
  uint32_t code;  // the exit status (all 32 bits on Windows), the signal's number, or the wait's error number
  uint64_t userMicroseconds;
  uint64_t systemMicroseconds;
  uint64_t peakKiB;  // the child's peak resident memory
};

// Prepares a command text for launching; outputPath names the file for
// ChildOutput::file. Null when that file cannot be opened for writing.
Command* prepareCommand(const Char* cmdLine, ChildOutput output, const Char* outputPath);
void releaseCommand(Command* command);

// Starts one child from the command. The child inherits the environment
// and the current directory. False when the command text holds no program
// or the program cannot be started.
bool launchProcess(const Command* command, ChildProcess* child);

// Blocks until the child has ended, whatever its status, and releases it.
void waitProcess(ChildProcess child, RunResult* result);

// ------------------------------------------------------------- threads ----

// Threads that start together and are waited for together; each runs
// entry(parameter). Opaque. Threads that have ended give back their
// resources while others still start, so thousands of short-lived workers
// stay cheap.
struct ThreadGroup;

ThreadGroup* createThreadGroup(int (*entry)(void* parameter), void* parameter);

// Starts one more thread of the group, which runs at once. False when the
// system refuses another thread.
bool startThread(ThreadGroup* group);

// Blocks until every thread started into the group has ended, then frees
// the group.
void joinThreads(ThreadGroup* group);

// -------------------------------------------------------------- clocks ----

// Milliseconds since an arbitrary start, modulo 2^32: only the difference
// of two readings means anything.
uint32_t readTickCount();

// Microseconds of a monotonic clock, for timing single runs.
uint64_t readMicroseconds();

// The current date and time in UTC.
void readUtcTime(UtcTime* now);

// -------------------------------------------------------------- output ----

// Writes text to standard output at once and whole, in text mode: every
// line feed goes out as a carriage return and a line feed. A closed
// standard output is ignored; a reader that has gone away ends the program
// as it ends a filter, with status 141.
void writeStandardOutput(const Char* text, size_t count);

// Writes text to standard error at once, as it stands: for a progress line
// that rewrites itself with carriage returns.
void writeStandardError(const Char* text, size_t count);

// True when standard error is a terminal (a console on Windows).
bool standardErrorIsTerminal();

// Text as UTF-8, for files that other programs read. Bytes that are not
// valid UTF-8 in the narrow program on POSIX stay as they are.
std::string textToUtf8(const Char* text, size_t count);

// Writes a whole file, replacing what it held. False when it cannot.
bool writeWholeFile(const Char* path, const std::string& bytes);

void sleepMilliseconds(uint32_t milliseconds);

// The machine's name, as UTF-8.
std::string hostName();

// ------------------------------------------------------------- shards ----

// Microseconds since 1970-01-01T00:00:00Z by the system's calendar clock,
// the clock that NTP or chrony keeps in step across machines.
uint64_t readUtcMicroseconds();

// An environment variable's value as UTF-8; false when it is not set.
bool readEnvironment(const char* name, std::string* valueUtf8);

uint32_t processId();

// A file read front to back in pieces, for files too large to hold whole.
// Opaque.
struct InputFile;

// Null when the file cannot be opened for reading.
InputFile* openInputFile(const Char* path);
// Reads up to count bytes: how many it read, 0 at the end, -1 on a failure.
int64_t readInputFile(InputFile* file, char* buffer, size_t count);
void closeInputFile(InputFile* file);

// A file written front to back in pieces, replacing what it held. Opaque.
struct OutputFile;

// Null when the file cannot be created.
OutputFile* createOutputFile(const Char* path);
// False when not every byte could be written.
bool writeOutputFile(OutputFile* file, const char* bytes, size_t count);
// False when the last bytes could not be written.
bool closeOutputFile(OutputFile* file);

// Ends the whole process with this status at once, from any thread. Nothing
// is buffered, so nothing is lost.
[[noreturn]] void exitProgram(int status);
