// The operating-system services Vellomat needs, and nothing more.
//
// The tool's own source speaks only to this header; platform-posix.cpp
// implements it for Linux and other POSIX systems. A port to another system
// is one new implementation file.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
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

// Threads that start together and are waited for together: each runs
// entry(parameter). The record must outlive every thread started into it.
// A thread that has returned is joined at the next start, not only at the
// end, so that thousands of short-lived workers never hold thousands of
// stacks at once.
struct ThreadGroup {
  int (*entry)(void* parameter);
  void* parameter;
  std::mutex lock{};
  std::condition_variable allEnded{};
  int64_t running = 0;
  std::vector<uint64_t> ended{};  // returned, not yet joined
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

// Starts one more thread of the group, which runs at once. False when the
// system refuses another thread.
bool startThread(ThreadGroup* group);

// Blocks until every thread started into the group has returned and ended.
void joinThreads(ThreadGroup* group);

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
