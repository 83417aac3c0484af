// The operating-system services Vellomat needs, over the build's own text.
//
// The tool's source speaks only to this header. platform-posix.cpp
// implements it for Linux and other POSIX systems, platform-win32.cpp for
// Windows; each is compiled once per character width, like the tool. What
// the system decides (how arguments arrive, how a command becomes a child,
// how text reaches the screen) is decided there, not in the tool.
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
// children it is running. From then on an allocation that the system
// refuses ends the program with status 2 and the line "Error: out of
// memory", the running runs ended with it.
void prepareLaunches();

// Once, before anything else, in a program that runs no commands and
// writes files (the merge, the comparison): a closed standard descriptor is
// held as prepareLaunches holds it, so that no file opened later takes its
// place; a stop request ends the program at once, the export files'
// temporaries removed; and a reader of standard output that has gone no
// longer ends it (standardOutputGone says so; nothing more is written
// there), so that it can write its files before it ends by endBySignal.
void prepareFileProgram();

// The program's arguments as the build's text, as the system delivers
// them: on POSIX the words the shell passed, each unchanged; on Windows as
// the runtime's start-up code splits the command line (in the narrow
// program with its wildcard patterns expanded). argc and argv are main's.
std::vector<Text> readArguments(int argc, char** argv);

// -------------------------------------------------------------- launch ----

// Where the children's standard output and error go.
enum class ChildOutput { inherit, discard, file };

// A command made ready for launching, once per batch. Opaque.
struct Command;

// A launched child, until it has been waited for: whatever the system waits
// on. Opaque.
struct ChildProcess {
  uintptr_t token;
  uintptr_t group;  // Windows: the job the child's process tree runs in; 0 for none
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
  uint64_t peakKiB;  // the child's peak resident memory; kPeakUnknown when it cannot be told apart
};

// A peak that cannot be known: on Linux a child started by posix_spawn has
// the launching tool's own peak counted in its own, so a child whose peak
// is no larger than the tool's has none of its own to show.
constexpr uint64_t kPeakUnknown = UINT64_MAX;

// The tool's own peak resident memory, in KiB; 0 where it is not folded
// into the children's.
uint64_t ownPeakKiB();

// Why this system gives a run's peak as kPeakUnknown, for the report.
const char* unknownPeakReason();

// Prepares a command for launching, in both its forms: the words that
// followed the options, and the command text they were joined into. Each
// system launches from its own: POSIX hands the words to the child as its
// argument vector, one to one; Windows hands the text to the child as its
// command line, which the child splits itself. outputPath names the file
// for ChildOutput::file. Null when that file cannot be opened for writing.
Command* prepareCommand(const std::vector<Text>& words, const Text& text, ChildOutput output, const Char* outputPath);
void releaseCommand(Command* command);

// Another candidate of one session: its output goes where like's goes,
// into the same open file at the same place, and its runs report as like's
// do (see openRunReports), into like's directory, which stays like's to
// remove. Null when the system refuses.
Command* prepareCommandLike(const Command* like, const std::vector<Text>& words, const Text& text);

// A command line for the system's shell, as users write hooks: POSIX runs
// /bin/sh -c LINE, Windows cmd /c LINE. Its output goes where like's goes;
// it is no run, and reports nothing.
Command* prepareShellCommand(const Command* like, const Text& line);

// Gives every run of the command a file of its own to report its figures
// in, named by the variable VELLOMAT_METRICS, in a private directory made
// now (POSIX: a worker's runs share a name, emptied after each, until one
// leaves a process running; that one's file is then no later run's); with captureOutput, each run's standard output
// goes to a file of its worker's instead, for --metric to read. The directory and all in it go with releaseCommand and
// on every way out, a stop signal included. False when the directory cannot be made.
bool openRunReports(Command* command, bool channel, bool captureOutput);

// Linux: every run starts through vellomat-launch, found beside the tool (or in ../libexec/vellomat, installed),
// so that its peak is its own however small (see kPeakUnknown). False when
// there is no such program. Windows: nothing to do, each process's peak is
// its own already. Call after openRunReports, whose directory it uses.
bool launchForOwnPeaks(Command* command);

// What one worker keeps from one launch to the next: the environment its
// children get, the files its runs report in, where their output goes, and
// why its last launch failed. Each thread that launches (a worker, or the
// thread that runs a candidate's own hooks) has its own, made before its
// first launch and released after its last, and passes it to each launch,
// wait and report of its runs. Opaque.
struct WorkerLaunches;

WorkerLaunches* createWorkerLaunches();
void releaseWorkerLaunches(WorkerLaunches* launches);

// What the worker's run wrote: its metrics file's first most bytes (cut:
// it held more), the file then removed, and with captureOutput the last
// most bytes of its standard output, from the first line that begins
// within them. A run that wrote no file costs one failed open. Only a
// regular file is read: something else at its name (a FIFO, a folder, a
// link, never followed) is read as nothing, notFile says so, and it goes
// (a folder with the directory). Called after waitProcess, with the
// launches that launched the run.
void takeRunReport(const Command* command, WorkerLaunches* launches, int32_t worker, uint64_t run, size_t most,
                   std::string* lines, bool* cut, bool* notFile, std::string* output);

// Starts one child from the command, the whole process tree it starts
// kept together (POSIX: a session of its own; Windows: a job). On POSIX its
// standard input is the null device. The child inherits the environment, with VELLOMAT_WORKER and VELLOMAT_RUN set
// to the worker's and the run's numbers, and the current directory. False
// when the command names no program, the program cannot be started, or a
// stop request came (see keepMeasuresOnStop).
bool launchProcess(const Command* command, WorkerLaunches* launches, int32_t worker, uint64_t run, ChildProcess* child);

// Why the worker's last launch of the command failed, as "program:
// reason"; command null: it could not be prepared (launches may be null).
Text launchFailure(const Command* command, const WorkerLaunches* launches);

// Blocks until the child has ended, whatever its status, and releases it;
// launches: those that launched it.
void waitProcess(ChildProcess child, WorkerLaunches* launches, RunResult* result);

// Waits until the child has ended or limitMicros have passed since the
// call. At the limit the child is ended: on POSIX by SIGTERM, then by
// SIGKILL when it is still there 100 ms later; on Windows by
// TerminateProcess, as taskkill /F ends a process (exit status 1). The
// child is not released: waitProcess follows and says how it ended. True
// when the child had to be ended.
bool endProcessAfter(ChildProcess child, uint64_t limitMicros);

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

// A gate that threads wait at until it is opened, once. Opaque.
struct Gate;
Gate* createGate();
void waitGate(Gate* gate);
void openGate(Gate* gate);
// Once no thread waits at it any more.
void releaseGate(Gate* gate);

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

// How many characters a line of that terminal holds; 0 when unknown.
int standardErrorColumns();

// Bytes for standard error when the program ends early (exitProgram, or a
// stop signal), such as those that wipe a progress line; empty for none.
// At most 1024 bytes. Set from one thread at a time.
void setClosingText(const std::string& bytes);
// Writes the closing text now, once.
void writeClosingText();
// False once it has been written: the program is ending.
bool closingTextSet();

// Text as UTF-8, for files that other programs read. Bytes that are not
// valid UTF-8 in the narrow program on POSIX stay as they are.
std::string textToUtf8(const Char* text, size_t count);
// And back, for lines composed in UTF-8 (a candidate's values, a "×").
Text utf8ToText(const std::string& utf8);

// Which file a name or a descriptor stands for, to find two names for one
// file. Unknown when there is no such file (yet).
struct FileIdentity {
  bool known;
  uint64_t device;
  uint64_t file;
};

FileIdentity identifyFile(const Char* path);
FileIdentity identifyStandardOutput();

// Whether two names of files to write stand for one file: one existing file
// (links and hard links followed), or, for a file not there yet, one place
// once each name is made absolute and its folder's links are resolved; on
// Windows, letter case aside, as its file systems compare names.
bool namesOneFile(const Char* a, const Char* b);

// A file written at the end of a batch and put in place whole: opened
// before the first run, so that a path that cannot be written fails while
// nothing has been measured yet; a file that is not a regular one (a
// device, a pipe) is written into directly. A name that is a symbolic link
// writes the file it points to, which stays a link's target. Opaque.
struct ExportFile;

// Null when the file cannot be written.
ExportFile* openExportFile(const Char* path);
bool writeExportFile(ExportFile* file, const char* bytes, size_t count);
// Puts what was written in place of the file, and frees it; false when that
// fails (the file keeps what it held).
bool finishExportFile(ExportFile* file);
// Leaves the file as it was, and frees it.
void abandonExportFile(ExportFile* file);

void sleepMilliseconds(uint32_t milliseconds);

// Sleeps until readMicroseconds() reaches the instant; returns at once
// when it has passed.
void sleepUntilMicroseconds(uint64_t instant);

// The machine's name, as UTF-8.
std::string hostName();

// ------------------------------------------------------------ machine ----

// What the machine is, as benchmark reports name it. Text is UTF-8; an
// empty text or a 0 is a fact the system would not give.
struct MachineFacts {
  uint32_t cores;        // logical processors online
  uint32_t usableCores;  // those this process may run on (its affinity: taskset, a container's cpuset)
  std::string cpuModel;
  std::string system;         // "Linux", "Windows"
  std::string systemVersion;  // the kernel's release; Windows' version and build (and Wine's, under Wine)
  std::string architecture;   // "x86_64", "aarch64"
  uint64_t memoryKiB;         // physical memory in all
};

// Read once, outside any timed batch: it costs a few file reads.
MachineFacts readMachineFacts();

// The load average over the last minute (runnable and, on Linux, waiting
// processes); false where the system keeps none, as on Windows.
bool readLoadAverage(double* oneMinute);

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

// A private file in the system's temporary folder, written now and read
// back later with readInputFile, from the start once rewound: what must
// wait until something known only at the end is written before it. It has
// no name to leave behind (POSIX: removed as soon as made; Windows: removed
// when closed, or when the program ends however it ends). Null when none
// can be made.
InputFile* openScratchFile();
// False when not every byte could be written (a full disk).
bool writeScratchFile(InputFile* file, const char* bytes, size_t count);
bool rewindScratchFile(InputFile* file);

// ---------------------------------------------------------------- stop ----

// From now on a stop request (POSIX: SIGINT, SIGTERM, SIGHUP, SIGQUIT) no
// longer ends the tool at once: it says on standard error that the tool is
// stopping, is passed on to every running child's whole process tree,
// nothing more is launched, sleeps until a due time end early, and the
// caller reports what was measured and then calls endBySignal. A second
// request kills what still runs, and the caller still reports; a third ends
// the tool at once. Likewise a reader
// of standard output that has gone no longer ends the tool: nothing more is
// written there, and standardOutputGone says so.
void keepMeasuresOnStop();
// The stop request's signal; 0 while none came.
int stopRequested();
bool standardOutputGone();
// Why a write to standard output failed (a full disk), as the system says
// it; empty while every write went through or was ignored for a closed
// standard output.
Text standardOutputFailure();
// The signal a reader that has gone stands for (SIGPIPE on POSIX).
int outputGoneSignal();
// "SIGINT", "SIGTERM", "SIGHUP" or "SIGPIPE".
const char* signalName(int signal);
// Ends the program as the signal would have (status 128 + the signal),
// the export files' temporaries removed.
[[noreturn]] void endBySignal(int signal);

// Ends the whole process with this status at once, from any thread. Nothing
// is buffered, so nothing is lost; no export file's temporary is left.
[[noreturn]] void exitProgram(int status);
