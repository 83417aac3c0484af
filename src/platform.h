// The operating-system services Vellomat needs, and nothing more.
//
// The tool's own source speaks only to this header; platform-posix.cpp
// implements it for Linux and other POSIX systems. A port to another system
// is one new implementation file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// A launched child, until it has been waited for.
struct ProcessId {
  int64_t value;
};

// What a new thread runs: entry(parameter). The record must outlive the
// thread; many threads may share one.
struct ThreadStart {
  int (*entry)(void* parameter);
  void* parameter;
};

// A started thread, until it has been joined.
struct ThreadHandle {
  uint64_t value;
};

// Start-up, once, before anything else: makes sure children inherit only
// standard input, output and error, whatever else the tool itself inherited.
void prepareLaunches();

// The names of the files matching a wildcard pattern, sorted; the pattern
// itself, as typed, when nothing matches.
std::vector<std::string> expandWildcards(const char* pattern);

// Starts a child from a null-terminated argument vector. The program is
// arguments[0], looked up in PATH when it holds no slash; the child inherits
// the environment, the current directory and standard input, output and
// error. False when there is no word or the program cannot be started.
bool launchProcess(const char* const* arguments, ProcessId* child);

// Blocks until the child has ended, whatever its status, and releases it.
void waitProcess(ProcessId child);

// Starts a thread that runs start->entry(start->parameter) at once.
// False when the system refuses another thread.
bool startThread(const ThreadStart* start, ThreadHandle* thread);

// Blocks until every thread in the array has ended.
void joinThreads(const ThreadHandle* threads, size_t count);

// Milliseconds of a monotonic clock, modulo 2^32: only the difference of two
// readings means anything.
uint32_t readTickCount();

// The current date and time in UTC.
void readUtcTime(UtcTime* now);

// Writes bytes to standard output at once, in text mode: every line feed
// goes out as a carriage return and a line feed. A closed standard output
// is ignored; a reader that goes away ends the program, as it ends any
// filter.
void writeStandardOutput(const char* bytes, size_t count);

// Ends the whole process with this status at once, from any thread. Nothing
// is buffered, so nothing is lost.
[[noreturn]] void exitProgram(int status);
