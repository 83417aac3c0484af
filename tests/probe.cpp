// A child for the end-to-end tests, started by Vellomat, on Linux and as a
// Windows program under Wine. It appends one line to a log, in a single
// write so that concurrent runs never tear each other's lines.
//
//   vellomat_probe run LOG MS [STATUS]   sleeps MS ms; logs "START END" (ns of
//                                        the monotonic clock); exits STATUS
//   vellomat_probe args LOG [ARG...]     logs its arguments, hex-encoded (as
//                                        UTF-8 on Windows)
//   vellomat_probe echo X [WORD...]      writes its words and a line feed to
//                                        standard output in one write
//   vellomat_probe tail X KIB [one]      writes "took 100 ms", KIB KiB of
//                                        filler lines, then "took 1R ms" (R:
//                                        VELLOMAT_RUN) to standard output,
//                                        and "to error" to standard error;
//                                        with one, the filler is one line,
//                                        "size ###...### 7"
//   vellomat_probe env LOG               logs VELLOMAT_WORKER and VELLOMAT_RUN
//   vellomat_probe slow X W R MS         sleeps MS ms when it is worker W's
//                                        run R (VELLOMAT_WORKER, VELLOMAT_RUN)
//   vellomat_probe memory X MB           fills MB MiB of memory, then ends
//   vellomat_probe tree X MS             starts a copy of itself that sleeps
//                                        MS ms, and sleeps MS ms; both keep
//                                        standard output open
//   vellomat_probe metric X NAME VALUE   appends "NAME VALUE" to its
//                                        VELLOMAT_METRICS
//   vellomat_probe nest LOG MS           makes folders, and a file in the
//                                        deepest, at its VELLOMAT_METRICS,
//                                        logs the folder that holds it, and
//                                        sleeps MS ms
// POSIX only:
//   vellomat_probe fds LOG               logs its open descriptors
//   vellomat_probe kill LOG              logs a run, then dies by SIGKILL
//   vellomat_probe hold LOG MS           logs its pid at once, then sleeps MS ms
//   vellomat_probe sigint LOG MS         counts the SIGINTs it gets for MS ms,
//                                        then logs the count
//   vellomat_probe step X CPU:WALL       burns the processor until it has used
//                                        CPU us of it, then waits until WALL
//                                        us after it began

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

#ifdef _WIN32

void sleepMs(long ms) { Sleep(static_cast<DWORD>(ms)); }

long long nowNs() {
  LARGE_INTEGER count;
  LARGE_INTEGER frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return static_cast<long long>(static_cast<double>(count.QuadPart) * 1e9 / static_cast<double>(frequency.QuadPart));
}

void appendLine(const char* log, const std::string& line) {
  HANDLE file = CreateFileA(log, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) ExitProcess(100);
  // Under Wine, appends through separate handles to one file can lose a
  // line; a lock around seek-and-write keeps every run's line.
  // A device such as NUL takes no lock, and needs none.
  OVERLAPPED whole{};
  bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
  SetFilePointer(file, 0, nullptr, FILE_END);
  std::string text = line + "\n";
  DWORD written = 0;
  if (!WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written != text.size())
    ExitProcess(101);
  if (locked) UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
  CloseHandle(file);
}

// A copy of this program that sleeps, inheriting the standard handles; its
// command line names the log, or NUL.
void startSleepingCopy(const char* log, const char* ms) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string line =
      std::string("\"") + self + "\" run " + (log != nullptr ? std::string(log) + "-copy" : "NUL") + " " + ms;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    ExitProcess(103);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

void writeOut(const std::string& text) {
  _setmode(1, _O_BINARY);
  _write(1, text.data(), static_cast<unsigned>(text.size()));
}

void writeError(const std::string& text) {
  _setmode(2, _O_BINARY);
  _write(2, text.data(), static_cast<unsigned>(text.size()));
}

// The arguments as UTF-8, from the wide command line, so that text beyond
// the ANSI code page shows.
std::vector<std::string> utf8Arguments() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) {
    int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, bytes.data(), size, nullptr, nullptr);
    arguments.push_back(bytes);
  }
  LocalFree(wide);
  return arguments;
}

#else

volatile sig_atomic_t gInterrupts = 0;

void countInterrupt(int) { gInterrupts = gInterrupts + 1; }

void sleepMs(long ms) {
  timespec pause{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0) {
  }
}

long long nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

long long processorNs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// Until the instant, in ns of the monotonic clock.
void sleepUntilNs(long long instant) {
  timespec at{static_cast<time_t>(instant / 1000000000LL), static_cast<long>(instant % 1000000000LL)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
  }
}

void appendLine(const char* log, const std::string& line) {
  int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) _exit(100);
  std::string text = line + "\n";
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(101);
  close(fd);
}

void writeOut(const std::string& text) {
  if (write(1, text.data(), text.size()) < 0) _exit(102);
}

void writeError(const std::string& text) {
  if (write(2, text.data(), text.size()) < 0) _exit(102);
}

// A copy of this process that sleeps, keeping the standard descriptors.
void startSleepingCopy(const char*, const char* ms) {
  pid_t pid = fork();
  if (pid < 0) _exit(103);
  if (pid > 0) return;
  sleepMs(std::atol(ms));
  _exit(0);
}

#endif

std::string hex(const char* text) {
  std::string out;
  char buf[3];
  for (const char* p = text; *p; ++p) {
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(*p));
    out += buf;
  }
  return out;
}

#ifndef _WIN32
std::string openDescriptors() {
  std::string list;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return "?";
  int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
    if (!list.empty()) list += ' ';
    list += entry->d_name;
  }
  closedir(dir);
  return list;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 99;
  std::string mode = argv[1];
  const char* log = argv[2];
  if (mode == "run") {
    long long start = nowNs();
    sleepMs(argc > 3 ? std::atol(argv[3]) : 0);
    appendLine(log, std::to_string(start) + " " + std::to_string(nowNs()));
    return argc > 4 ? std::atoi(argv[4]) : 0;
  }
  if (mode == "args") {
#ifdef _WIN32
    std::vector<std::string> words = utf8Arguments();
#else
    std::vector<std::string> words(argv, argv + argc);
#endif
    std::string line;
    for (size_t i = 3; i < words.size(); ++i) {
      if (i > 3) line += ' ';
      line += hex(words[i].c_str());
    }
    appendLine(log, line);
    return 0;
  }
  if (mode == "memory" && argc > 3) {
    size_t bytes = static_cast<size_t>(std::atol(argv[3])) << 20;
    auto* block = static_cast<volatile char*>(std::malloc(bytes));
    if (block == nullptr) return 104;
    for (size_t i = 0; i < bytes; i += 4096) block[i] = 1;
    return block[bytes / 2] == 1 ? 0 : 105;
  }
  if (mode == "env") {
    const char* worker = std::getenv("VELLOMAT_WORKER");
    const char* run = std::getenv("VELLOMAT_RUN");
    appendLine(log, std::string(worker != nullptr ? worker : "-") + " " + (run != nullptr ? run : "-"));
    return 0;
  }
  // Fails with status 7 on every odd run of its worker.
  if (mode == "odd") {
    const char* run = std::getenv("VELLOMAT_RUN");
    return run != nullptr && std::atoi(run) % 2 == 1 ? 7 : 0;
  }
  if (mode == "slow" && argc > 5) {
    const char* worker = std::getenv("VELLOMAT_WORKER");
    const char* run = std::getenv("VELLOMAT_RUN");
    if (worker != nullptr && run != nullptr && std::string(worker) == argv[3] && std::string(run) == argv[4]) {
      sleepMs(std::atol(argv[5]));
    }
    return 0;
  }
  // A tree that says it started: a sleeping copy, named by the log so that
  // a test can look for it, and this one sleeping beside it.
  if (mode == "started" && argc > 3) {
    startSleepingCopy(log, argv[3]);
    appendLine(log, "started");
    sleepMs(std::atol(argv[3]));
    return 0;
  }
  if (mode == "metric" && argc > 4) {
    const char* metrics = std::getenv("VELLOMAT_METRICS");
    if (metrics == nullptr) return 98;
    std::ofstream(metrics, std::ios::app) << argv[3] << " " << argv[4] << "\n";
    return 0;
  }
  if (mode == "nest" && argc > 3) {
    const char* metrics = std::getenv("VELLOMAT_METRICS");
    if (metrics == nullptr) return 98;
    std::filesystem::path at(metrics);
    std::error_code ignored;
    std::filesystem::create_directories(at / "sub" / "deeper", ignored);
    std::ofstream(at / "sub" / "deeper" / "x") << "x 1\n";
    appendLine(log, at.parent_path().string());
    sleepMs(std::atol(argv[3]));
    return 0;
  }
  if (mode == "tree" && argc > 3) {
    startSleepingCopy(nullptr, argv[3]);
    sleepMs(std::atol(argv[3]));
    return 0;
  }
  if (mode == "tail" && argc > 3) {
    const char* run = std::getenv("VELLOMAT_RUN");
    std::string text = "took 100 ms\n";
    long kib = std::atol(argv[3]);
    if (argc > 4 && std::string(argv[4]) == "one") {
      text += "size " + std::string(static_cast<size_t>(kib) * 1024, '#') + " 7\n";
    } else {
      for (long i = 0; i < kib * 16; ++i) text += std::string(63, '#') + "\n";
    }
    text += "took 1" + std::string(run != nullptr ? run : "") + " ms\n";
    writeOut(text);
    writeError("to error\n");
    return 0;
  }
  if (mode == "echo") {
    std::string line;
    for (int i = 3; i < argc; ++i) line += std::string(i > 3 ? " " : "") + argv[i];
    writeOut(line + "\n");
    return 0;
  }
#ifdef _WIN32
  if (mode == "crash") return static_cast<int>(0xC0000005);  // as an access violation ends a program
#endif
#ifndef _WIN32
  if (mode == "fds") {
    appendLine(log, openDescriptors());
    return 0;
  }
  if (mode == "hold" && argc > 3) {
    appendLine(log, std::to_string(getpid()));
    sleepMs(std::atol(argv[3]));
    return 0;
  }
  if (mode == "sigint" && argc > 3) {
    signal(SIGINT, countInterrupt);
    signal(SIGHUP, SIG_IGN);  // sent when the terminal's session leader ends
    appendLine(log, "started");
    sleepMs(std::atol(argv[3]));
    appendLine(log, "interrupts " + std::to_string(gInterrupts));
    return 0;
  }
  // A wall time in steps over a CPU time that keeps the work's size, as a
  // scheduler crowded beyond its cores hands them out: the work counted
  // in the process's own processor time, so that however long a busy
  // machine makes it wait, it does the same work.
  // One word, so that one parameter's value names both.
  if (mode == "step" && argc > 3 && std::strchr(argv[3], ':') != nullptr) {
    long long start = nowNs();
    long long work = std::atoll(argv[3]) * 1000;
    while (processorNs() < work) {
    }
    sleepUntilNs(start + std::atoll(std::strchr(argv[3], ':') + 1) * 1000);
    return 0;
  }
  if (mode == "kill") {
    appendLine(log, std::to_string(nowNs()) + " " + std::to_string(nowNs()));
    raise(SIGKILL);
  }
#endif
  return 99;
}
