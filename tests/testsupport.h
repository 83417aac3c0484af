// What the test programs that start real processes share: files read and
// written whole, shell quoting, a folder of a test's own, and how a run
// ended. Header only, so that each test program stays one source file.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// What a program gave: its standard output and error (err empty where it
// was not kept), its status (the exit status, or 128 + the signal) and how
// long it took (0 where not timed).
struct Outcome {
  std::string out;
  std::string err;
  int status;
  double wallMs;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A /proc file whose process ends while it is read fails the read: what
  // was read, then, and no exception.
  std::ostringstream text;
  if (in) text << in.rdbuf();
  return text.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The word as one word of a shell's command line.
inline std::string quoted(const std::string& word) {
  std::string text = "'";
  for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

inline std::vector<std::string> concat(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The text's lines; with dropReturns, without the carriage return a
// Windows program ends each with.
inline std::vector<std::string> lines(const std::string& text, bool dropReturns = false) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (dropReturns && !line.empty() && line.back() == '\r') line.pop_back();
    result.push_back(line);
  }
  return result;
}

// The line that starts so, and where; npos when none does.
inline size_t lineStarting(const std::vector<std::string>& all, const std::string& start) {
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].rfind(start, 0) == 0) return i;
  }
  return std::string::npos;
}

// A wait status as a shell shows it: the exit status, or 128 + the signal.
inline int exitStatus(int waitStatus) {
  return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

inline double steadyNowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Runs a shell command line whose standard output goes to outPath; the
// outcome holds that file.
inline Outcome runShellLine(const std::string& line, const std::string& outPath) {
  int status = std::system(line.c_str());
  return Outcome{readFile(outPath), "", exitStatus(status), 0};
}

// Waits for a child started at startedMs (steadyNowMs) whose output and
// error went to these files, and reads them.
inline Outcome awaitChild(pid_t pid, const std::string& outPath, const std::string& errPath, double startedMs) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  double wall = steadyNowMs() - startedMs;
  return Outcome{readFile(outPath), readFile(errPath), exitStatus(status), wall};
}

// A folder of the test's own, removed with everything in it at the end of
// the scope.
struct TempDir {
  std::string path;
  TempDir() {
    char pattern[] = "/tmp/vellomat-tests-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};
