// The platform layer for Windows, over the Win32 API and the msvcrt
// runtime only, so that a static build imports KERNEL32 and msvcrt alone.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
// K32GetProcessMemoryInfo lives in KERNEL32, so no psapi.dll is needed.
#define PSAPI_VERSION 2
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"

#ifndef VELLOMAT_WIDE
// The runtime's start-up expands wildcard patterns in the narrow program's
// arguments only when this is set; it is read before main runs, so it can
// only be a global. The wide program takes its arguments unexpanded.
extern "C" {
int _dowildcard = -1;
}
#endif
// msvcrt's own splitter of the wide command line, the one wmain's start-up
// calls; the mingw headers do not declare it.
struct _startupinfo {
  int newmode;
};
extern "C" int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expandWildcards,
                                      _startupinfo* startInfo);

// Everything a batch launches with; built once, then only read by every
// worker at once.
struct Command {
  Text text;
  bool holdsProgram;
  // The child's standard handles; each is null or one of `inherited`.
  HANDLE input;
  HANDLE output;
  HANDLE error;
  // The only handles children inherit, all owned by the command; distinct,
  // since the attribute list refuses a handle twice.
  HANDLE inherited[3];
  DWORD inheritedCount;
  // Points into `inherited`; null when there is nothing to inherit.
  LPPROC_THREAD_ATTRIBUTE_LIST attributes;
  // The tool's environment block without VELLOMAT_WORKER and VELLOMAT_RUN,
  // each entry ended by its null; each run adds its own two.
  std::u16string environment;
  std::u16string reports;  // the runs' report directory, with its closing backslash; empty without one
  bool capture;            // each run's standard output goes to its worker's file there
  bool ownsReports;        // the directory goes with this command; false for one that shares another's
};

struct ThreadGroup {
  int (*entry)(void* parameter);
  void* parameter;
  // Threads that may still run; ended ones are closed at the next prune.
  std::vector<HANDLE> threads;
  size_t nextPrune;
};

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002  // Windows 10 1803 on; older systems refuse it
#endif

namespace {

// Global because exitProgram and the console's control handler, which run
// on any thread and take no parameter, must reach them.
// The stop request's number (2, as SIGINT) once Ctrl+C or Ctrl+Break came.
std::atomic<int> gStopping{0};
std::atomic<bool> gKeepOnStop{false};
std::atomic<bool> gOutputGone{false};
std::atomic<bool> gKeepOnOutputGone{false};  // prepareFileProgram: the files are written first
// The narrow program's text is in the ANSI code page; the merge's and the
// comparison's is UTF-8, so that any path Windows holds reaches them whole.
// Chosen once, before any text is read, for the whole process.
std::atomic<bool> gUtf8Text{false};
// Set by a second Ctrl+C while the session keeps its measures: the runs
// were ended, and a third one ends the tool at once.
std::atomic<bool> gStopHard{false};
// When the first Ctrl+C came, on the system's clock of file times: a run
// that ended after it was cut short by the stop.
std::atomic<uint64_t> gStopFileTime{0};
// The first write to standard output that failed, as its error; 0 while none has.
std::atomic<DWORD> gOutputError{0};

// The jobs of the runs under way, so that a second Ctrl+C can end every
// one. Each is made to kill what it holds when its last handle closes, so
// that however the tool ends, even killed, the runs end with it.
SRWLOCK gJobsLock = SRWLOCK_INIT;
std::vector<HANDLE> gJobs;

void addJob(HANDLE job) {
  AcquireSRWLockExclusive(&gJobsLock);
  gJobs.push_back(job);
  ReleaseSRWLockExclusive(&gJobsLock);
}

void removeJob(HANDLE job) {
  AcquireSRWLockExclusive(&gJobsLock);
  auto found = std::find(gJobs.begin(), gJobs.end(), job);
  if (found != gJobs.end()) {
    *found = gJobs.back();
    gJobs.pop_back();
  }
  ReleaseSRWLockExclusive(&gJobsLock);
}

void endEveryJob() {
  AcquireSRWLockShared(&gJobsLock);
  for (HANDLE job : gJobs) TerminateJobObject(job, 1);
  ReleaseSRWLockShared(&gJobsLock);
}

uint64_t fileTimeNow() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

void writeErrorText(const char* text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}
// The export files being written to a temporary, removed on every way out.
constexpr size_t kTemporarySlots = 16;
std::atomic<ExportFile*> gTemporaries[kTemporarySlots];

const wchar_t* wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

// The runs' report directory, for exitProgram to remove, without a
// trailing separator; in static storage, since the way out after a refused
// allocation must not allocate. Set before the first run, cleared when the
// command is released.
constexpr size_t kLongestPath = 32768;
wchar_t gReportPath[kLongestPath];
std::atomic<bool> gReportsSet{false};

// Enough steps for any tree a run leaves; a bound, so that a folder that
// cannot be emptied never holds the tool's end.
constexpr int kMostRemovalSteps = 100000;

// Removes the folder named by path and everything in it, folders too,
// without allocating: the path is built in place, a folder entered by
// appending its name and left by cutting it off. A link (a reparse point)
// is removed, never followed.
void removeFolderTree(wchar_t* path) {
  const size_t top = std::wcslen(path);
  size_t end = top;
  for (int step = 0; step < kMostRemovalSteps && end + 2 < kLongestPath; ++step) {
    path[end] = L'\\';
    path[end + 1] = L'*';
    path[end + 2] = L'\0';
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(path, &found);
    bool removed = false;
    bool entered = false;
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const wchar_t* name = found.cFileName;
        if (std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0) continue;
        size_t length = std::wcslen(name);
        if (end + 1 + length + 3 >= kLongestPath) continue;
        std::memcpy(path + end + 1, name, (length + 1) * sizeof(wchar_t));
        bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
        if (folder ? RemoveDirectoryW(path) : DeleteFileW(path)) {
          removed = true;
        } else if (folder && !link) {
          end += 1 + length;
          entered = true;
        }
      } while (!entered && FindNextFileW(search, &found));
      FindClose(search);
    }
    path[end] = L'\0';
    if (entered || removed) continue;
    if (end == top) break;
    // As empty as it gets: its parent removes it.
    while (end > top && path[end] != L'\\') --end;
    path[end] = L'\0';
  }
  path[top] = L'\0';
  RemoveDirectoryW(path);
}

constexpr int kInterrupt = 2;    // as SIGINT
constexpr int kReaderGone = 13;  // as SIGPIPE: the status stays 141

// A worker only launches and waits, so its stack holds little beyond
// CreateProcess's own frames; pages are committed only as they are touched.
// A small reservation keeps thousands of workers cheap in address space.
constexpr SIZE_T kWorkerStackBytes = 64 * 1024;

// Below this many live handles pruning is not worth a pass.
constexpr size_t kFirstPrune = 64;

// UTF-16 units per console write.
constexpr DWORD kConsoleChunk = 0x8000;

// WaitForMultipleObjects refuses more handles than this in one call.
constexpr size_t kWaitChunk = MAXIMUM_WAIT_OBJECTS;

bool isBlank(Char c) { return c == VT(' ') || c == VT('\t'); }

bool holdsProgram(const Text& text) {
  for (Char c : text) {
    if (!isBlank(c)) return true;
  }
  return false;
}

bool isValid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

HANDLE addInherited(Command* command, HANDLE handle) {
  for (DWORD i = 0; i < command->inheritedCount; ++i) {
    if (command->inherited[i] == handle) return handle;
  }
  command->inherited[command->inheritedCount++] = handle;
  return handle;
}

// An inheritable duplicate of one of the tool's own standard handles, or
// null when the tool has none there.
HANDLE inheritableCopy(DWORD which) {
  HANDLE own = GetStdHandle(which);
  if (!isValid(own)) return nullptr;
  HANDLE self = GetCurrentProcess();
  HANDLE copy = nullptr;
  if (!DuplicateHandle(self, own, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) return nullptr;
  return copy;
}

HANDLE openForWriting(const char* path, DWORD disposition) {
  SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
  return CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &security, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

#ifdef VELLOMAT_WIDE
HANDLE openForWriting(const char16_t* path, DWORD disposition) {
  SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
  return CreateFileW(reinterpret_cast<const wchar_t*>(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &security, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}
#endif

// One handle for both output and error: children that write to it share one
// file position, so their writes follow each other instead of overwriting.
HANDLE openChildOutput(ChildOutput output, const Char* outputPath) {
  if (output == ChildOutput::discard) return openForWriting("NUL", OPEN_EXISTING);
  if (outputPath == nullptr) return INVALID_HANDLE_VALUE;
  return openForWriting(outputPath, CREATE_ALWAYS);
}

void freeHandleList(LPPROC_THREAD_ATTRIBUTE_LIST list) {
  if (list == nullptr) return;
  DeleteProcThreadAttributeList(list);
  HeapFree(GetProcessHeap(), 0, list);
}

// A launch's list of the only handles its child inherits. The list points
// into handles, which must outlive it. Null when the system refuses.
LPPROC_THREAD_ATTRIBUTE_LIST buildHandleList(HANDLE* handles, DWORD count) {
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  auto* list = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(HeapAlloc(GetProcessHeap(), 0, size));
  if (list == nullptr) return nullptr;
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
    HeapFree(GetProcessHeap(), 0, list);
    return nullptr;
  }
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE), nullptr,
                                 nullptr)) {
    freeHandleList(list);
    return nullptr;
  }
  return list;
}

bool buildAttributes(Command* command) {
  if (command->inheritedCount == 0) return true;
  command->attributes = buildHandleList(command->inherited, command->inheritedCount);
  return command->attributes != nullptr;
}

#ifdef VELLOMAT_WIDE
BOOL createProcess(char16_t* line, BOOL inherit, DWORD flags, void* environment, STARTUPINFOEXW* info,
                   PROCESS_INFORMATION* process) {
  return CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(line), nullptr, nullptr, inherit, flags, environment,
                        nullptr, &info->StartupInfo, process);
}
using StartupInfo = STARTUPINFOEXW;
#else
BOOL createProcess(char* line, BOOL inherit, DWORD flags, void* environment, STARTUPINFOEXA* info,
                   PROCESS_INFORMATION* process) {
  return CreateProcessA(nullptr, line, nullptr, nullptr, inherit, flags, environment, nullptr, &info->StartupInfo,
                        process);
}

using StartupInfo = STARTUPINFOEXA;
#endif

uint64_t toMicroseconds(FILETIME time) {
  ULARGE_INTEGER ticks;
  ticks.LowPart = time.dwLowDateTime;
  ticks.HighPart = time.dwHighDateTime;
  return ticks.QuadPart / 10;  // 100 ns units
}

DWORD WINAPI runThread(LPVOID member) {
  auto* group = static_cast<ThreadGroup*>(member);
  return static_cast<DWORD>(group->entry(group->parameter));
}

// Closes the handles of threads that have ended. Run only once the list has
// doubled since the last pass, so each start costs O(1) amortised.
void pruneEnded(ThreadGroup* group) {
  size_t kept = 0;
  for (HANDLE thread : group->threads) {
    if (WaitForSingleObject(thread, 0) == WAIT_OBJECT_0) {
      CloseHandle(thread);
    } else {
      group->threads[kept++] = thread;
    }
  }
  group->threads.resize(kept);
  group->nextPrune = kept * 2 > kFirstPrune ? kept * 2 : kFirstPrune;
}

void waitAll(const HANDLE* handles, size_t count) {
  DWORD result = WaitForMultipleObjects(static_cast<DWORD>(count), handles, TRUE, INFINITE);
  if (result < WAIT_OBJECT_0 + count) return;
  // Should the set be refused, every handle still has to be waited for.
  for (size_t i = 0; i < count; ++i) WaitForSingleObject(handles[i], INFINITE);
}

template <typename Unit>
std::basic_string<Unit> withCarriageReturns(const Unit* text, size_t count) {
  std::basic_string<Unit> lines;
  lines.reserve(count + count / 16 + 2);
  for (size_t i = 0; i < count; ++i) {
    if (text[i] == Unit('\n')) lines += Unit('\r');
    lines += text[i];
  }
  return lines;
}

// The pipe's reader has gone: end as a filter does on POSIX. Windows says
// so with the first two; Wine, for a Unix pipe, with the third.
bool readerGone(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED;
}

// Ctrl+C and Ctrl+Break reach the children by the console itself; the
// first one lets the session report what it measured, the second ends the
// runs at once and still lets it report, the third ends the tool at once.
// The handler runs on a thread of its own.
BOOL WINAPI onConsoleStop(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  int none = 0;
  uint64_t now = fileTimeNow();
  bool first = gStopping.compare_exchange_strong(none, kInterrupt);
  if (first) gStopFileTime.store(now);
  if (first && event != CTRL_CLOSE_EVENT) {
    writeClosingText();
    writeErrorText(
        "Stopping: the running runs are asked to end, and what was measured will be reported and written. "
        "Ctrl+C again ends the runs at once and still keeps it.\n");
    return TRUE;
  }
  if (event != CTRL_CLOSE_EVENT && !gStopHard.exchange(true)) {
    writeErrorText("Stopping at once: the running runs are ended; what was measured is still reported and written.\n");
    endEveryJob();
    return TRUE;
  }
  exitProgram(128 + kInterrupt);
}

void writeBytes(HANDLE out, const char* bytes, size_t count) {
  while (count > 0) {
    DWORD chunk = count > MAXDWORD ? MAXDWORD : static_cast<DWORD>(count);
    DWORD written = 0;
    if (!WriteFile(out, bytes, chunk, &written, nullptr)) {
      DWORD error = GetLastError();
      bool standardOutput = out == GetStdHandle(STD_OUTPUT_HANDLE);
      if (!readerGone(error)) {
        // A full disk: the work goes on, and the programs that answer for
        // their report learn of it.
        if (standardOutput) gOutputError.store(error);
        return;
      }
      if (!(gKeepOnStop.load() || gKeepOnOutputGone.load()) || !standardOutput) exitProgram(128 + kReaderGone);
      gOutputGone.store(true);
      return;
    }
    if (written == 0) return;
    bytes += written;
    count -= written;
  }
}

std::string toUtf8(const std::u16string& text) {
  if (text.empty()) return {};
  const auto* units = reinterpret_cast<const wchar_t*>(text.data());
  int length = static_cast<int>(text.size());
  int size = WideCharToMultiByte(CP_UTF8, 0, units, length, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, units, length, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

// A console shows any character written as UTF-16; a console-mode call
// that fails means a file or a pipe, which gets UTF-8.
void writeConsole(HANDLE out, const std::u16string& text) {
  const auto* units = reinterpret_cast<const wchar_t*>(text.data());
  size_t count = text.size();
  while (count > 0) {
    // Older consoles refuse very long writes; a chunk never ends inside a
    // surrogate pair, which would show as two broken characters.
    DWORD chunk = count > kConsoleChunk ? kConsoleChunk : static_cast<DWORD>(count);
    if (chunk < count && IS_HIGH_SURROGATE(units[chunk - 1])) --chunk;
    DWORD written = 0;
    if (!WriteConsoleW(out, units, chunk, &written, nullptr) || written == 0) return;
    units += written;
    count -= written;
  }
}

#ifndef VELLOMAT_WIDE
// The narrow merge's and comparison's UTF-8, for a console.
std::u16string fromUtf8(const char* bytes, size_t count) {
  int length = static_cast<int>(count);
  int units = length > 0 ? MultiByteToWideChar(CP_UTF8, 0, bytes, length, nullptr, 0) : 0;
  std::u16string wide(static_cast<size_t>(units > 0 ? units : 0), u'\0');
  if (units > 0) MultiByteToWideChar(CP_UTF8, 0, bytes, length, reinterpret_cast<wchar_t*>(wide.data()), units);
  return wide;
}

// Text for a console, a file or a pipe: UTF-16 to a console, the bytes
// as they are elsewhere.
void writeText(HANDLE out, const std::string& bytes) {
  DWORD mode = 0;
  if (gUtf8Text.load() && GetConsoleMode(out, &mode)) {
    writeConsole(out, fromUtf8(bytes.data(), bytes.size()));
    return;
  }
  writeBytes(out, bytes.data(), bytes.size());
}
#endif

#ifdef VELLOMAT_WIDE
// If msvcrt's splitter fails (it has run out of memory), main's own
// arguments in the ANSI code page are the next best thing.
std::vector<Text> widenNarrowArguments(int argc, char** argv) {
  std::vector<Text> arguments;
  for (int i = 0; i < argc; ++i) {
    int size = MultiByteToWideChar(CP_ACP, 0, argv[i], -1, nullptr, 0);
    Text argument(size > 0 ? static_cast<size_t>(size) : 1, u'\0');
    MultiByteToWideChar(CP_ACP, 0, argv[i], -1, reinterpret_cast<wchar_t*>(argument.data()), size);
    argument.resize(argument.size() - 1);
    arguments.push_back(argument);
  }
  return arguments;
}
#endif

}  // namespace

namespace {

// What the system refuses to allocate cannot be done without: the runs end
// with the tool (their jobs' last handles close), which says why, and
// nothing is thrown. Allocates nothing itself.
void endOnRefusedMemory() {
  static const char kLine[] = "Error: out of memory\r\n";
  gStopping.store(kInterrupt);  // nothing more is launched
  writeClosingText();
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), kLine, sizeof kLine - 1, &written, nullptr);
  exitProgram(2);
}

}  // namespace

void prepareLaunches() {
  // Descriptors: each launch names the only handles its child inherits.
  // Ctrl+C and Ctrl+Break: the console already delivers them to every
  // process attached to it, the children too, so no handler is installed.
  std::set_new_handler(endOnRefusedMemory);
}

BOOL WINAPI endOnConsoleStop(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  exitProgram(128 + kInterrupt);
}

void prepareFileProgram() {
  // A closed standard handle stays closed: no file opened later takes its
  // place, and writes to it are ignored.
  gKeepOnOutputGone.store(true);
  gUtf8Text.store(true);
  SetConsoleCtrlHandler(endOnConsoleStop, TRUE);
}

std::vector<Text> readArguments(int argc, char** argv) {
#ifndef VELLOMAT_WIDE
  if (gUtf8Text.load()) {
    int count = 0;
    wchar_t** arguments = nullptr;
    wchar_t** environment = nullptr;
    _startupinfo startInfo{0};
    if (__wgetmainargs(&count, &arguments, &environment, 0, &startInfo) >= 0 && arguments != nullptr) {
      std::vector<Text> texts;
      for (int i = 0; i < count; ++i) texts.push_back(toUtf8(reinterpret_cast<const char16_t*>(arguments[i])));
      return texts;
    }
  }
#endif
#ifdef VELLOMAT_WIDE
  // The entry point is the shared narrow main; the wide arguments are what
  // wmain's start-up would have passed, split by the same runtime call.
  int count = 0;
  wchar_t** arguments = nullptr;
  wchar_t** environment = nullptr;
  _startupinfo startInfo{0};
  if (__wgetmainargs(&count, &arguments, &environment, 0, &startInfo) < 0 || arguments == nullptr) {
    return widenNarrowArguments(argc, argv);
  }
  std::vector<Text> texts;
  for (int i = 0; i < count; ++i) texts.emplace_back(reinterpret_cast<const char16_t*>(arguments[i]));
  return texts;
#else
  return std::vector<Text>(argv, argv + argc);
#endif
}

namespace {
std::u16string environmentWithout(const char16_t* const names[], size_t count);
}  // namespace

Command* prepareCommand(const std::vector<Text>&, const Text& text, ChildOutput output, const Char* outputPath) {
  auto* command = new Command{};
  // A Windows child receives one command line and splits it itself, by
  // its own runtime's rules: it gets the text, not the words.
  command->text = text;
  command->holdsProgram = holdsProgram(command->text);
  static const char16_t* const kRunVariables[] = {u"VELLOMAT_WORKER", u"VELLOMAT_RUN", u"VELLOMAT_METRICS"};
  command->environment = environmentWithout(kRunVariables, 3);
  HANDLE input = inheritableCopy(STD_INPUT_HANDLE);
  if (input != nullptr) command->input = addInherited(command, input);
  if (output == ChildOutput::inherit) {
    HANDLE out = inheritableCopy(STD_OUTPUT_HANDLE);
    if (out != nullptr) command->output = addInherited(command, out);
    // One duplicate when output and error are the same handle, as they are
    // on a console.
    if (GetStdHandle(STD_ERROR_HANDLE) == GetStdHandle(STD_OUTPUT_HANDLE)) {
      command->error = command->output;
    } else if (HANDLE error = inheritableCopy(STD_ERROR_HANDLE); error != nullptr) {
      command->error = addInherited(command, error);
    }
  } else {
    HANDLE sink = openChildOutput(output, outputPath);
    if (sink == INVALID_HANDLE_VALUE) {
      releaseCommand(command);
      return nullptr;
    }
    command->output = command->error = addInherited(command, sink);
  }
  if (!buildAttributes(command)) {
    releaseCommand(command);
    return nullptr;
  }
  return command;
}

namespace {

// An inheritable duplicate of one of like's handles: the same open file,
// at the same place.
HANDLE copyOf(HANDLE handle) {
  if (handle == nullptr) return nullptr;
  HANDLE self = GetCurrentProcess();
  HANDLE copy = nullptr;
  if (!DuplicateHandle(self, handle, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) return nullptr;
  return copy;
}

}  // namespace

namespace {

Command* prepareWithOutputOf(const Command* like, const Text& text) {
  auto* command = new Command{};
  command->text = text;
  command->holdsProgram = holdsProgram(command->text);
  command->environment = like->environment;
  if (HANDLE input = copyOf(like->input); input != nullptr) command->input = addInherited(command, input);
  if (HANDLE output = copyOf(like->output); output != nullptr) command->output = addInherited(command, output);
  if (like->error == like->output) {
    command->error = command->output;
  } else if (HANDLE error = copyOf(like->error); error != nullptr) {
    command->error = addInherited(command, error);
  }
  if (!buildAttributes(command)) {
    releaseCommand(command);
    return nullptr;
  }
  return command;
}

}  // namespace

Command* prepareCommandLike(const Command* like, const std::vector<Text>&, const Text& text) {
  Command* command = prepareWithOutputOf(like, text);
  // Its runs report as like's do, into like's directory: the candidates'
  // batches take turns, never overlap, and each run's file goes once read.
  if (command != nullptr) {
    command->reports = like->reports;
    command->capture = like->capture;
  }
  return command;
}

Command* prepareShellCommand(const Command* like, const Text& line) {
  return prepareWithOutputOf(like, Text(VT("cmd /c ")) + line);
}

void releaseCommand(Command* command) {
  if (command->ownsReports && gReportsSet.exchange(false)) removeFolderTree(gReportPath);
  freeHandleList(command->attributes);
  for (DWORD i = 0; i < command->inheritedCount; ++i) CloseHandle(command->inherited[i]);
  delete command;
}

// Nothing of a worker's runs outlives its launch on Windows (each run's
// files are named by its worker and run) but why its last launch failed.
struct WorkerLaunches {
  DWORD launchError;
};

WorkerLaunches* createWorkerLaunches() { return new WorkerLaunches{}; }

void releaseWorkerLaunches(WorkerLaunches* launches) { delete launches; }

namespace {

std::u16string environmentWithout(const char16_t* const names[], size_t count) {
  std::u16string block;
  wchar_t* strings = GetEnvironmentStringsW();
  if (strings == nullptr) return block;
  for (const wchar_t* entry = strings; *entry != 0; entry += wcslen(entry) + 1) {
    std::u16string text(reinterpret_cast<const char16_t*>(entry));
    bool dropped = false;
    for (size_t i = 0; i < count; ++i) {
      std::u16string prefix = std::u16string(names[i]) + u"=";
      dropped = dropped ||
                (text.size() >= prefix.size() &&
                 CompareStringOrdinal(reinterpret_cast<const wchar_t*>(text.c_str()), static_cast<int>(prefix.size()),
                                      reinterpret_cast<const wchar_t*>(prefix.c_str()), static_cast<int>(prefix.size()),
                                      TRUE) == CSTR_EQUAL);
    }
    if (!dropped) block += text + u'\0';
  }
  FreeEnvironmentStringsW(strings);
  return block;
}

std::u16string asciiToUtf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The first word of a command text: its program, as a user reads it.
Text programOf(const Text& text) {
  size_t from = text.find_first_not_of(VT(" \t"));
  if (from == Text::npos) return {};
  if (text[from] == VT('"')) {
    size_t close = text.find(VT('"'), from + 1);
    return text.substr(from + 1, close == Text::npos ? Text::npos : close - from - 1);
  }
  size_t end = text.find_first_of(VT(" \t"), from);
  return text.substr(from, end == Text::npos ? Text::npos : end - from);
}

std::u16string runFile(const Command* command, int32_t worker, uint64_t run) {
  return command->reports + asciiToUtf16(std::to_string(worker) + "-" + std::to_string(run));
}

std::u16string outputFile(const Command* command, int32_t worker) {
  return command->reports + asciiToUtf16(std::to_string(worker) + ".out");
}

// Up to most bytes of the file from offset; the file's size.
uint64_t readPart(HANDLE file, uint64_t from, size_t most, std::string* bytes) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) return 0;
  auto total = static_cast<uint64_t>(size.QuadPart);
  if (from >= total) return total;
  bytes->resize(static_cast<size_t>(std::min<uint64_t>(most, total - from)));
  size_t got = 0;
  while (got < bytes->size()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(from + got);
    at.OffsetHigh = static_cast<DWORD>((from + got) >> 32);
    DWORD part = 0;
    if (!ReadFile(file, bytes->data() + got, static_cast<DWORD>(bytes->size() - got), &part, &at) || part == 0) break;
    got += part;
  }
  bytes->resize(got);
  return total;
}

// One launch's standard output into its worker's file: the handle, and the
// list of handles the child inherits, which names it. The workers launch at
// once, each with a file of its own, so the command's shared list cannot
// name it: each launch makes its own.
struct CapturedLaunch {
  HANDLE output;
  HANDLE inherited[3];
  LPPROC_THREAD_ATTRIBUTE_LIST attributes;
};

// The worker's file, emptied; false when the system refuses.
bool openCapture(const Command* command, int32_t worker, CapturedLaunch* launch) {
  SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
  // Shared for deletion too: a process a run left behind may hold it when
  // the directory goes.
  launch->output = CreateFileW(wide(outputFile(command, worker)), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &security, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (launch->output == INVALID_HANDLE_VALUE) {
    launch->output = nullptr;
    return false;
  }
  DWORD count = 0;
  // Distinct, as the list refuses a handle twice.
  for (HANDLE handle : {command->input, launch->output, command->error}) {
    if (handle != nullptr &&
        std::find(launch->inherited, launch->inherited + count, handle) == launch->inherited + count)
      launch->inherited[count++] = handle;
  }
  launch->attributes = buildHandleList(launch->inherited, count);
  return launch->attributes != nullptr;
}

// The child holds its own handle of the file by now.
void closeCapture(CapturedLaunch* launch) {
  freeHandleList(launch->attributes);
  if (launch->output != nullptr) CloseHandle(launch->output);
}

}  // namespace

namespace {

// The whole tree's processor time from its job, which counts every process
// that ran in it, where the system keeps that account: never less than the
// child's own.
void readJobAccounting(HANDLE job, RunResult* result) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION times{};
  if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &times, sizeof times, nullptr)) return;
  auto micros = [](LARGE_INTEGER hundreds) { return static_cast<uint64_t>(hundreds.QuadPart) / 10; };
  result->userMicroseconds = std::max(result->userMicroseconds, micros(times.TotalUserTime));
  result->systemMicroseconds = std::max(result->systemMicroseconds, micros(times.TotalKernelTime));
}

}  // namespace

bool openRunReports(Command* command, bool channel, bool captureOutput) {
  if (!channel && !captureOutput) return true;
  wchar_t temporary[MAX_PATH + 1] = {};
  DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
  if (length == 0 || length > MAX_PATH) return false;
  std::u16string base(reinterpret_cast<const char16_t*>(temporary), length);
  for (uint32_t attempt = 0; attempt < 100; ++attempt) {
    std::u16string directory =
        base + u"vellomat-" +
        asciiToUtf16(std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount() + attempt));
    if (!CreateDirectoryW(wide(directory), nullptr)) {
      if (GetLastError() == ERROR_ALREADY_EXISTS) continue;
      return false;
    }
    if (directory.size() >= kLongestPath) {
      RemoveDirectoryW(wide(directory));
      return false;
    }
    std::memcpy(gReportPath, wide(directory), (directory.size() + 1) * sizeof(wchar_t));
    gReportsSet.store(true);
    command->reports = directory + u"\\";
    command->ownsReports = true;
    command->capture = captureOutput;
    return true;
  }
  return false;
}

bool launchForOwnPeaks(Command*) { return true; }

namespace {

// A run's metrics file, opened when it is a regular file on a disk: a
// folder or a link (a reparse point, never followed) at its name is none,
// and neither is a device. INVALID_HANDLE_VALUE when there is no such
// file; with *other set when something else stands at the name.
HANDLE openRunFile(const std::u16string& path, bool* other) {
  *other = false;
  HANDLE file = CreateFileW(wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    *other = error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
    return file;
  }
  BY_HANDLE_FILE_INFORMATION facts{};
  constexpr DWORD kNotAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  if (GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &facts) &&
      (facts.dwFileAttributes & kNotAFile) == 0)
    return file;
  CloseHandle(file);
  *other = true;
  return INVALID_HANDLE_VALUE;
}

}  // namespace

void takeRunReport(const Command* command, WorkerLaunches* /*launches*/, int32_t worker, uint64_t run, size_t most,
                   std::string* lines, bool* cut, bool* notFile, std::string* output) {
  lines->clear();
  output->clear();
  *cut = false;
  *notFile = false;
  if (command->reports.empty()) return;
  // Each run's file has a name of its own: a folder left at one goes with
  // the directory, a link now.
  std::u16string path = runFile(command, worker, run);
  HANDLE file = openRunFile(path, notFile);
  if (file != INVALID_HANDLE_VALUE) {
    *cut = readPart(file, 0, most, lines) > most;
    CloseHandle(file);
    DeleteFileW(wide(path));
  } else if (*notFile) {
    DeleteFileW(wide(path));
  }
  if (!command->capture) return;
  file = CreateFileW(wide(outputFile(command, worker)), GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER size{};
  uint64_t total = GetFileSizeEx(file, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
  uint64_t from = total > most ? total - most : 0;
  readPart(file, from, most, output);
  // Emptied, not removed: a process the run left behind that still holds
  // it would keep its name from being made anew until it ends, and a run
  // whose launch fails before the file is made must find nothing in it.
  LARGE_INTEGER start{};
  if (SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) SetEndOfFile(file);
  CloseHandle(file);
  // A line cut at the start of what was read is not a line.
  if (from > 0) output->erase(0, std::min(output->size(), output->find('\n') + 1));
}

Text launchFailure(const Command* command, const WorkerLaunches* launches) {
  if (command == nullptr) return Text(VT("the launch could not be prepared"));
  Text program = programOf(command->text);
  if (program.empty()) return Text(VT("no program to run"));
  char reason[512] = {};
  DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, launches->launchError,
                     MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), reason, sizeof reason, nullptr);
  while (length > 0 && (reason[length - 1] == '\n' || reason[length - 1] == '\r' || reason[length - 1] == '.'))
    --length;
  std::string text = length > 0 ? std::string(reason, length) : "error " + std::to_string(launches->launchError);
  return program + VT(": ") + Text(text.begin(), text.end());
}

bool launchProcess(const Command* command, WorkerLaunches* launches, int32_t worker, uint64_t run,
                   ChildProcess* child) {
  if (gStopping.load() != 0) return false;
  if (!command->holdsProgram) return false;
  StartupInfo info{};
  info.StartupInfo.cb = sizeof info;
  BOOL inherit = FALSE;
  DWORD flags = 0;
  CapturedLaunch captured{};
  if (command->capture && !openCapture(command, worker, &captured)) {
    launches->launchError = GetLastError();
    closeCapture(&captured);
    return false;
  }
  // Documented: the standard handles given must be inheritable and
  // inherited, so without a list the child gets the defaults instead.
  LPPROC_THREAD_ATTRIBUTE_LIST attributes = command->capture ? captured.attributes : command->attributes;
  if (attributes != nullptr) {
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = command->input;
    info.StartupInfo.hStdOutput = command->capture ? captured.output : command->output;
    info.StartupInfo.hStdError = command->error;
    info.lpAttributeList = attributes;
    inherit = TRUE;
    flags = EXTENDED_STARTUPINFO_PRESENT;
  }
  // CreateProcessW may write into the command line, and workers launch
  // from the same command at once: each run gets its own copy.
  std::vector<Char> line(command->text.c_str(), command->text.c_str() + command->text.size() + 1);
  std::u16string environment = command->environment + u"VELLOMAT_WORKER=" + asciiToUtf16(std::to_string(worker)) +
                               u'\0' + u"VELLOMAT_RUN=" + asciiToUtf16(std::to_string(run)) + u'\0';
  if (!command->reports.empty()) environment += u"VELLOMAT_METRICS=" + runFile(command, worker, run) + u'\0';
  environment += u'\0';
  flags |= CREATE_UNICODE_ENVIRONMENT;
  PROCESS_INFORMATION process{};
  // A run is its whole process tree: the child starts suspended in a job of
  // its own, which every process it starts joins, and which a time limit
  // ends whole. Where no job can be made, the child alone is ended.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    flags |= CREATE_SUSPENDED;
  }
  BOOL created = createProcess(line.data(), inherit, flags, environment.data(), &info, &process);
  DWORD createError = GetLastError();
  closeCapture(&captured);
  if (!created) {
    launches->launchError = createError;
    if (job != nullptr) CloseHandle(job);
    return false;
  }
  if (job != nullptr) {
    if (!AssignProcessToJobObject(job, process.hProcess)) {
      CloseHandle(job);
      job = nullptr;
    }
    if (job != nullptr) addJob(job);
    ResumeThread(process.hThread);
  }
  CloseHandle(process.hThread);
  // A second Ctrl+C that came while this run was launched has found no job
  // of it to end.
  if (job != nullptr && gStopHard.load()) TerminateJobObject(job, 1);
  child->token = reinterpret_cast<uintptr_t>(process.hProcess);
  child->group = reinterpret_cast<uintptr_t>(job);
  return true;
}

void waitProcess(ChildProcess child, WorkerLaunches* /*launches*/, RunResult* result) {
  HANDLE process = reinterpret_cast<HANDLE>(child.token);
  auto job = reinterpret_cast<HANDLE>(child.group);
  *result = RunResult{};
  DWORD status = 0;
  bool waited = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &status);
  DWORD waitError = GetLastError();
  if (waited) {
    FILETIME created{}, ended{}, system{}, user{};
    GetProcessTimes(process, &created, &ended, &system, &user);
    result->userMicroseconds = toMicroseconds(user);
    result->systemMicroseconds = toMicroseconds(system);
    // A working set never peaks at 0: the system could not say.
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    result->peakKiB = kPeakUnknown;
    if (K32GetProcessMemoryInfo(process, &memory, sizeof memory) && memory.PeakWorkingSetSize >= 1024) {
      result->peakKiB = memory.PeakWorkingSetSize / 1024;
    }
    result->end = ChildEnd::exited;
    result->code = status;
    // A run that ended after a Ctrl+C was cut short by it, whatever status it
    // chose: failed by the stop, as a signal fails it on POSIX.
    uint64_t stop = gStopFileTime.load();
    uint64_t end = (static_cast<uint64_t>(ended.dwHighDateTime) << 32) | ended.dwLowDateTime;
    if (gStopping.load() == kInterrupt && stop != 0 && end >= stop) {
      result->end = ChildEnd::signalled;
      result->code = kInterrupt;
    }
  }
  if (job != nullptr) {
    // The whole tree's processor time, read while the job is still open.
    if (waited) readJobAccounting(job, result);
    // A stop ends the whole run: what the child left running goes with it,
    // as the job's last handle closes.
    removeJob(job);
    if (gStopping.load() != 0) TerminateJobObject(job, 1);
    CloseHandle(job);
  }
  CloseHandle(process);
  if (!waited) {
    // Nothing says how the child ended: never a success.
    result->end = ChildEnd::unknown;
    result->code = waitError;
  }
}

namespace {

// Ends every process of the job; false when it could not. A process that
// its parent was starting at that moment can join the job just after the
// end (seen under Wine on a loaded machine), and would then hold the run's
// output open: the job is ended again until it is empty, for a second at
// most.
bool endJob(HANDLE job) {
  if (!TerminateJobObject(job, 1)) return false;
  for (int tries = 0; tries < 100; ++tries) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting, nullptr) ||
        accounting.ActiveProcesses == 0) {
      break;
    }
    Sleep(10);
    TerminateJobObject(job, 1);
  }
  return true;
}

}  // namespace

bool endProcessAfter(ChildProcess child, uint64_t limitMicros) {
  HANDLE process = reinterpret_cast<HANDLE>(child.token);
  // Whole milliseconds, rounded up, in waits shorter than INFINITE.
  uint64_t rest = (limitMicros + 999) / 1000;
  for (;;) {
    DWORD wait = static_cast<DWORD>(std::min<uint64_t>(rest, INFINITE - 1));
    if (WaitForSingleObject(process, wait) != WAIT_TIMEOUT) return false;
    rest -= wait;
    if (rest == 0) break;
  }
  // Exit status 1, as taskkill /F leaves it; the whole job where there is one.
  if (child.group == 0 || !endJob(reinterpret_cast<HANDLE>(child.group))) TerminateProcess(process, 1);
  return true;
}

ThreadGroup* createThreadGroup(int (*entry)(void* parameter), void* parameter) {
  return new ThreadGroup{entry, parameter, {}, kFirstPrune};
}

bool startThread(ThreadGroup* group) {
  if (group->threads.size() >= group->nextPrune) pruneEnded(group);
  HANDLE thread =
      CreateThread(nullptr, kWorkerStackBytes, runThread, group, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  group->threads.push_back(thread);
  return true;
}

void joinThreads(ThreadGroup* group) {
  const std::vector<HANDLE>& threads = group->threads;
  for (size_t first = 0; first < threads.size(); first += kWaitChunk) {
    size_t count = threads.size() - first < kWaitChunk ? threads.size() - first : kWaitChunk;
    waitAll(threads.data() + first, count);
  }
  for (HANDLE thread : threads) CloseHandle(thread);
  delete group;
}

uint32_t readTickCount() { return GetTickCount(); }

uint64_t readMicroseconds() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  // Whole seconds and the rest apart: counter * 1000000 would overflow
  // after a few weeks at a 10 MHz frequency.
  uint64_t ticks = static_cast<uint64_t>(counter.QuadPart);
  uint64_t perSecond = static_cast<uint64_t>(frequency.QuadPart);
  return ticks / perSecond * 1000000u + ticks % perSecond * 1000000u / perSecond;
}

void readUtcTime(UtcTime* now) {
  SYSTEMTIME time;
  GetSystemTime(&time);
  *now = UtcTime{time.wYear, time.wMonth,  time.wDayOfWeek, time.wDay,
                 time.wHour, time.wMinute, time.wSecond,    time.wMilliseconds};
}

void writeStandardOutput(const Char* text, size_t count) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!isValid(out) || gOutputGone.load()) return;
  // One write per call: the runtime's stdio is fully buffered on a
  // redirected output, and a line must never be torn by another thread's.
  auto lines = withCarriageReturns(text, count);
#ifdef VELLOMAT_WIDE
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode)) {
    writeConsole(out, lines);
    return;
  }
  std::string bytes = toUtf8(lines);
  writeBytes(out, bytes.data(), bytes.size());
#else
  writeText(out, lines);
#endif
}

void writeStandardError(const Char* text, size_t count) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (!isValid(err)) return;
#ifdef VELLOMAT_WIDE
  std::u16string units(text, count);
  DWORD mode = 0;
  if (GetConsoleMode(err, &mode)) {
    writeConsole(err, units);
    return;
  }
  std::string bytes = toUtf8(units);
  writeBytes(err, bytes.data(), bytes.size());
#else
  writeText(err, std::string(text, count));
#endif
}

bool standardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int standardErrorColumns() {
  CONSOLE_SCREEN_BUFFER_INFO information{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &information)) return 0;
  return information.srWindow.Right - information.srWindow.Left + 1;
}

// Static: exitProgram may run on any thread, after the text was set.
char gClosingText[1024];
volatile LONG gClosingLength = 0;

void setClosingText(const std::string& bytes) {
  InterlockedExchange(&gClosingLength, 0);
  size_t count = bytes.size() < sizeof gClosingText ? bytes.size() : sizeof gClosingText;
  std::memcpy(gClosingText, bytes.data(), count);
  InterlockedExchange(&gClosingLength, static_cast<LONG>(count));
}

bool closingTextSet() { return InterlockedCompareExchange(&gClosingLength, 0, 0) > 0; }

void writeClosingText() {
  LONG count = InterlockedExchange(&gClosingLength, 0);
  DWORD written = 0;
  if (count > 0) WriteFile(GetStdHandle(STD_ERROR_HANDLE), gClosingText, static_cast<DWORD>(count), &written, nullptr);
}

std::string textToUtf8(const Char* text, size_t count) {
#ifdef VELLOMAT_WIDE
  return toUtf8(std::u16string(text, count));
#else
  if (gUtf8Text.load()) return std::string(text, count);
  // The narrow program's text is in the ANSI code page: through UTF-16.
  int length = static_cast<int>(count);
  int units = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
  std::u16string wide(static_cast<size_t>(units > 0 ? units : 0), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text, length, reinterpret_cast<wchar_t*>(wide.data()), units);
  return toUtf8(wide);
#endif
}

Text utf8ToText(const std::string& utf8) {
  int length = static_cast<int>(utf8.size());
  int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  std::u16string wide(static_cast<size_t>(units > 0 ? units : 0), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, reinterpret_cast<wchar_t*>(wide.data()), units);
#ifdef VELLOMAT_WIDE
  return wide;
#else
  int bytes = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t*>(wide.data()), units, nullptr, 0, nullptr,
                                  nullptr);
  std::string text(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
  WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t*>(wide.data()), units, text.data(), bytes, nullptr,
                      nullptr);
  return text;
#endif
}

std::wstring widePath(const char* path) {
  std::wstring wide;
  UINT codePage = gUtf8Text.load() ? CP_UTF8 : CP_ACP;
  int length = MultiByteToWideChar(codePage, 0, path, -1, nullptr, 0);
  if (length <= 0) return wide;
  wide.resize(static_cast<size_t>(length));
  MultiByteToWideChar(codePage, 0, path, -1, wide.data(), length);
  wide.pop_back();
  return wide;
}

std::wstring widePath(const char16_t* path) { return reinterpret_cast<const wchar_t*>(path); }

FileIdentity identityOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (file == INVALID_HANDLE_VALUE || file == nullptr || !GetFileInformationByHandle(file, &information)) {
    return FileIdentity{};
  }
  return FileIdentity{true, information.dwVolumeSerialNumber,
                      (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

FileIdentity identifyFile(const Char* path) {
  HANDLE file = CreateFileW(widePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  FileIdentity identity = identityOf(file);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return identity;
}

FileIdentity identifyStandardOutput() { return identityOf(GetStdHandle(STD_OUTPUT_HANDLE)); }

namespace {

std::wstring fullPath(const std::wstring& path) {
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  full.resize(length < size ? length : 0);
  return full.empty() ? path : full;
}

}  // namespace

bool namesOneFile(const Char* a, const Char* b) {
  if (Text(a) == Text(b)) return true;
  FileIdentity first = identifyFile(a);
  FileIdentity second = identifyFile(b);
  if (first.known && second.known) return first.device == second.device && first.file == second.file;
  // Not there yet: the same full name, letter case aside, as NTFS compares.
  std::wstring fullA = fullPath(widePath(a));
  std::wstring fullB = fullPath(widePath(b));
  return CompareStringOrdinal(fullA.c_str(), static_cast<int>(fullA.size()), fullB.c_str(),
                              static_cast<int>(fullB.size()), TRUE) == CSTR_EQUAL;
}

namespace {

// The file a name leads to once its links are followed: the rename at the
// end would put a file in place of the link. The name itself where nothing
// stands there yet, a dangling link included, whose target the system names
// only in its reparse data.
std::wstring finalPath(const std::wstring& path) {
  HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return path;
  std::wstring final(MAX_PATH, L'\0');
  DWORD length = 0;
  for (int tries = 0; tries < 2; ++tries) {
    length = GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()),
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length < final.size()) break;
    // Too small: it said the length it needs, its terminating zero included.
    final.resize(length);
  }
  CloseHandle(handle);
  // A volume without a drive letter has no such name: the name as given.
  if (length == 0 || length >= final.size()) return path;
  final.resize(length);
  return final;
}

}  // namespace

struct ExportFile {
  HANDLE handle;
  std::wstring path;       // where it goes
  std::wstring temporary;  // where it is written first; empty when written in place
  bool deleting;           // the temporary goes when its handle closes, until called off
};

ExportFile* openExportFile(const Char* path) {
  auto* file = new ExportFile{INVALID_HANDLE_VALUE, widePath(path), {}, false};
  DWORD attributes = GetFileAttributesW(file->path.c_str());
  bool regular = attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
  if (regular) {
    // Beside the target, so that the rename at the end stays on one volume.
    file->path = finalPath(file->path);
    static LONG serial = 0;
    file->temporary = file->path + L".tmp" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                      std::to_wstring(InterlockedIncrement(&serial));
    file->handle = CreateFileW(file->temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file->handle != INVALID_HANDLE_VALUE) {
      // The system deletes it when its handle closes, until it is put in
      // place: a tool ended outright (by the task manager, or Wine's answer
      // to a kill) runs none of its own ways out. Where the file system
      // refuses, those ways out still remove it. Not FILE_FLAG_DELETE_ON_CLOSE:
      // that cannot be called off everywhere, and the file would go after
      // the rename.
      FILE_DISPOSITION_INFO pending{TRUE};
      file->deleting = SetFileInformationByHandle(file->handle, FileDispositionInfo, &pending, sizeof pending);
      for (std::atomic<ExportFile*>& slot : gTemporaries) {
        ExportFile* none = nullptr;
        if (slot.compare_exchange_strong(none, file)) return file;
      }
      // No room to be found again on the way out: written in place instead.
      CloseHandle(file->handle);
      DeleteFileW(file->temporary.c_str());
    }
    file->temporary.clear();
  }
  file->handle = CreateFileW(file->path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file->handle != INVALID_HANDLE_VALUE) return file;
  delete file;
  return nullptr;
}

bool writeExportFile(ExportFile* file, const char* bytes, size_t count) {
  while (count > 0) {
    DWORD written = 0;
    if (!WriteFile(file->handle, bytes, static_cast<DWORD>(count > 1u << 30 ? 1u << 30 : count), &written, nullptr) ||
        written == 0) {
      return false;
    }
    bytes += written;
    count -= written;
  }
  return true;
}

namespace {

void forgetTemporary(ExportFile* file) {
  for (std::atomic<ExportFile*>& slot : gTemporaries) {
    ExportFile* mine = file;
    slot.compare_exchange_strong(mine, nullptr);
  }
}

}  // namespace

bool finishExportFile(ExportFile* file) {
  forgetTemporary(file);
  bool ok;
  if (file->temporary.empty()) {
    SetEndOfFile(file->handle);
    ok = CloseHandle(file->handle);
  } else {
    // Kept once whole: the deletion is called off before the handle closes,
    // then the file replaces the old one by name, at once. Where it cannot
    // be called off the file goes at the close and the old one stays.
    FILE_DISPOSITION_INFO keep{FALSE};
    ok = !file->deleting || SetFileInformationByHandle(file->handle, FileDispositionInfo, &keep, sizeof keep);
    ok = CloseHandle(file->handle) && ok &&
         MoveFileExW(file->temporary.c_str(), file->path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) DeleteFileW(file->temporary.c_str());
  }
  delete file;
  return ok;
}

void abandonExportFile(ExportFile* file) {
  forgetTemporary(file);
  CloseHandle(file->handle);
  if (!file->temporary.empty()) DeleteFileW(file->temporary.c_str());
  delete file;
}

std::string hostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &length)) return "unknown";
  return toUtf8(std::u16string(reinterpret_cast<const char16_t*>(name), length));
}

namespace {

// The processor's brand string, straight from the processor: the registry
// that also holds it would need ADVAPI32. Empty where there is none.
std::string cpuBrand() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned int words[12] = {};
  unsigned int highest = __get_cpuid_max(0x80000000, nullptr);
  if (highest < 0x80000004) return {};
  for (unsigned int leaf = 0; leaf < 3; ++leaf) {
    __get_cpuid(0x80000002 + leaf, &words[leaf * 4], &words[leaf * 4 + 1], &words[leaf * 4 + 2], &words[leaf * 4 + 3]);
  }
  std::string brand(reinterpret_cast<const char*>(words), sizeof words);
  brand.resize(strnlen(brand.c_str(), brand.size()));
  size_t first = brand.find_first_not_of(' ');
  size_t last = brand.find_last_not_of(' ');
  return first == std::string::npos ? std::string() : brand.substr(first, last - first + 1);
#else
  return {};
#endif
}

// The version Windows really runs: GetVersionEx tells a program without a
// manifest that it runs on Windows 8. Under Wine, Wine's own version too.
std::string windowsVersion() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return {};
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  auto rtlGetVersion = reinterpret_cast<GetVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  std::string version;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (rtlGetVersion != nullptr && rtlGetVersion(&info) == 0) {
    version = std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
              std::to_string(info.dwBuildNumber);
  }
  using WineVersion = const char*(CDECL*)();
  auto wineVersion = reinterpret_cast<WineVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
  if (wineVersion != nullptr && wineVersion() != nullptr) version += std::string(" (Wine ") + wineVersion() + ")";
  return version;
}

const char* architectureName() {
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
      return "x86_64";
    case PROCESSOR_ARCHITECTURE_INTEL:
      return "x86";
    case PROCESSOR_ARCHITECTURE_ARM:
      return "arm";
    case 12:  // PROCESSOR_ARCHITECTURE_ARM64, which older headers lack
      return "aarch64";
    default:
      return "";
  }
}

}  // namespace

MachineFacts readMachineFacts() {
  MachineFacts facts{};
  facts.cores = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  // The mask covers one group of 64; a process across groups may use all.
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  facts.usableCores = facts.cores;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    uint32_t usable = 0;
    for (DWORD_PTR bits = process; bits != 0; bits &= bits - 1) ++usable;
    facts.usableCores = usable;
  }
  facts.cpuModel = cpuBrand();
  facts.system = "Windows";
  facts.systemVersion = windowsVersion();
  facts.architecture = architectureName();
  MEMORYSTATUSEX memory{};
  memory.dwLength = sizeof memory;
  if (GlobalMemoryStatusEx(&memory)) facts.memoryKiB = memory.ullTotalPhys / 1024;
  return facts;
}

// Windows keeps no load average.
bool readLoadAverage(double* /*oneMinute*/) { return false; }

void sleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

void sleepUntilMicroseconds(uint64_t instant) {
  uint64_t now = readMicroseconds();
  if (now >= instant) return;
  // A waitable timer of high resolution where the system has one: Sleep
  // keeps to the scheduler's tick, 15.6 ms by default.
  HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  if (timer == nullptr) timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  LARGE_INTEGER due;
  due.QuadPart = -static_cast<LONGLONG>((instant - now) * 10);  // relative, in 100 ns
  if (timer != nullptr && SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
    WaitForSingleObject(timer, INFINITE);
  } else {
    Sleep(static_cast<DWORD>(std::min<uint64_t>((instant - now + 999) / 1000, INFINITE - 1)));
  }
  if (timer != nullptr) CloseHandle(timer);
}

uint64_t readUtcMicroseconds() {
  // The precise clock, not GetSystemTimeAsFileTime, which moves in steps of
  // the timer's tick (up to 15.6 ms).
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  uint64_t ticks = (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  // 100 ns ticks since 1601-01-01.
  constexpr uint64_t kUnixEpochTicks = 116444736000000000u;
  return (ticks - kUnixEpochTicks) / 10u;
}

bool readEnvironment(const char* name, std::string* valueUtf8) {
  std::u16string wideName(name, name + strlen(name));
  auto* wide = reinterpret_cast<const wchar_t*>(wideName.c_str());
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableW(wide, nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
    valueUtf8->clear();
    return true;
  }
  std::u16string value(size, u'\0');
  DWORD length = GetEnvironmentVariableW(wide, reinterpret_cast<wchar_t*>(value.data()), size);
  value.resize(length < size ? length : 0);
  *valueUtf8 = toUtf8(value);
  return true;
}

uint32_t processId() { return GetCurrentProcessId(); }

struct InputFile {
  HANDLE handle;
};

InputFile* openInputFile(const Char* path) {
  HANDLE handle = CreateFileW(widePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  return handle == INVALID_HANDLE_VALUE ? nullptr : new InputFile{handle};
}

int64_t readInputFile(InputFile* file, char* buffer, size_t count) {
  DWORD got = 0;
  if (!ReadFile(file->handle, buffer, static_cast<DWORD>(count > MAXDWORD ? MAXDWORD : count), &got, nullptr)) {
    return -1;
  }
  return got;
}

void closeInputFile(InputFile* file) {
  CloseHandle(file->handle);
  delete file;
}

InputFile* openScratchFile() {
  wchar_t folder[MAX_PATH + 1] = {};
  DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH) return nullptr;
  // The name is made here, the file opened anew to be removed on close.
  wchar_t path[MAX_PATH] = {};
  if (GetTempFileNameW(folder, L"vel", 0, path) == 0) return nullptr;
  HANDLE handle = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DeleteFileW(path);
    return nullptr;
  }
  return new InputFile{handle};
}

bool writeScratchFile(InputFile* file, const char* bytes, size_t count) {
  while (count > 0) {
    DWORD written = 0;
    DWORD chunk = count > MAXDWORD ? MAXDWORD : static_cast<DWORD>(count);
    if (!WriteFile(file->handle, bytes, chunk, &written, nullptr) || written == 0) return false;
    bytes += written;
    count -= written;
  }
  return true;
}

bool rewindScratchFile(InputFile* file) {
  LARGE_INTEGER start{};
  return SetFilePointerEx(file->handle, start, nullptr, FILE_BEGIN) != 0;
}

uint64_t ownPeakKiB() { return 0; }

// Wine keeps no figures for a process that has ended; Windows may have
// none for a run too short to be sampled.
const char* unknownPeakReason() { return "the system kept no memory figures for them"; }

// A manual-reset event: once set, every wait returns.
struct Gate {
  HANDLE event;
};

Gate* createGate() { return new Gate{CreateEventW(nullptr, TRUE, FALSE, nullptr)}; }

void waitGate(Gate* gate) {
  // Without an event, nobody waits: the schedule then starts as it comes.
  if (gate->event != nullptr) WaitForSingleObject(gate->event, INFINITE);
}

void openGate(Gate* gate) {
  if (gate->event != nullptr) SetEvent(gate->event);
}

void releaseGate(Gate* gate) {
  if (gate->event != nullptr) CloseHandle(gate->event);
  delete gate;
}

void keepMeasuresOnStop() {
  gKeepOnStop.store(true);
  SetConsoleCtrlHandler(onConsoleStop, TRUE);
}

int stopRequested() { return gStopping.load(); }

bool standardOutputGone() { return gOutputGone.load(); }

Text standardOutputFailure() {
  DWORD error = gOutputError.load();
  if (error == 0) return {};
  char reason[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), reason, sizeof reason, nullptr);
  while (length > 0 && (reason[length - 1] == '\n' || reason[length - 1] == '\r' || reason[length - 1] == '.'))
    --length;
  std::string text = length > 0 ? std::string(reason, length) : "error " + std::to_string(error);
  return Text(text.begin(), text.end());
}

int outputGoneSignal() { return kReaderGone; }

const char* signalName(int signal) { return signal == kReaderGone ? "SIGPIPE" : "SIGINT"; }

void endBySignal(int signal) { exitProgram(128 + signal); }

void exitProgram(int status) {
  // Two workers whose launches fail end the program at once: the second
  // waits for the first, which removes every temporary before it ends the
  // process; otherwise it could end it while the first is between closing
  // a temporary and deleting it.
  static std::atomic<bool> exiting{false};
  if (exiting.exchange(true)) {
    for (;;) Sleep(INFINITE);
  }
  writeClosingText();
  if (gReportsSet.exchange(false)) removeFolderTree(gReportPath);
  for (std::atomic<ExportFile*>& slot : gTemporaries) {
    ExportFile* file = slot.exchange(nullptr);
    if (file == nullptr) continue;
    CloseHandle(file->handle);
    DeleteFileW(file->temporary.c_str());
  }
  // Not ExitProcess: it runs every DLL's detach code and the runtime's exit
  // handlers while other threads may hold the locks those take. Nothing is
  // buffered, since every write is a WriteFile of its own. ExitProcess only
  // if the system refused, which must still not return.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  ExitProcess(static_cast<UINT>(status));
}
