// End-to-end tests: the built programs, run as real processes with real
// children, threads and clocks. Built twice: against the Linux programs, and
// with VELLOMAT_E2E_WINE against the Windows programs, each started under
// Wine. Cases that rest on a Linux decision say so and are skipped there.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

extern char** environ;

namespace {

#ifdef VELLOMAT_E2E_WINE
constexpr bool kWindows = true;
// Every Wine program runs with its address space laid out the same every
// time (tests/wine-fixed-layout says why).
const std::vector<std::string> kWine = {WINE_LAYOUT, WINE};
#else
constexpr bool kWindows = false;
const std::vector<std::string> kWine;
#endif

#define SKIP_ON_WINDOWS(reason) \
  if (kWindows) GTEST_SKIP() << (reason)
#define SKIP_ON_LINUX(reason) \
  if (!kWindows) GTEST_SKIP() << (reason)

const std::string kVellomat = VELLOMAT;
const std::string kVellomatW = VELLOMATW;
const std::string kFakeClock = FAKE_CLOCK;
const std::string kFakeThreads = FAKE_THREADS;
const std::string kFakeBigPages = FAKE_BIG_PAGES;
const std::string kProbe = PROBE;
#ifdef HOLD_SERVER
const std::string kHoldServer = HOLD_SERVER;  // POSIX sockets: in the Linux build only
#else
const std::string kHoldServer;
#endif

const std::string kBanner =
    "Vellomat v1.0 - runs a command line side by side and back to back, and times the batch\r\n"
    "Contact: https://vellomat.example.org\r\n";
const std::string kUsage =
    "Syntax: Vellomat [-p count] [-q count] cmd line\r\n"
    "    -p : specifies the count of parallel running execution threads\r\n"
    "    -q : specifies the count of queued runs per thread\r\n"
    "\r\n";
const std::string kMeasureUsage =
    "Measuring options, anywhere before the command:\r\n"
    "    --stats : after the total, run times, failures and throughput\r\n"
    "    --repeat N : runs the batch N times and sums up the totals\r\n"
    "    --warmup N : runs the command N times first, untimed\r\n"
    "    --sweep LIST : one batch per parallel count, as 1,2,4 or 1..64\r\n"
    "    --output=inherit|null|FILE : where the children's output goes\r\n"
    "    --export-json FILE, --export-csv FILE, --export-markdown FILE\r\n"
    "    --export-html FILE : one page of the figures and charts, for a browser\r\n"
    "    --fail-on-error : ends with status 3 when a run failed\r\n"
    "    --rate R : starts the runs at R a second, whichever worker is free\r\n"
    "    --rate R:TIME,R:TIME,... : a plan of stages, each ramping from the rate\r\n"
    "      before to its own over its time (TIME as 30s, 1.5m, 500ms, 1h); a\r\n"
    "      stage that repeats a rate holds it\r\n"
    "    --duration SECONDS : starts runs until the time is up, instead of -q\r\n"
    "    --timeout SECONDS : ends a run that lasts longer, as a failure\r\n"
    "    --late-after SECONDS : with --rate, a start this long after its due\r\n"
    "      time is late (0.001)\r\n"
    "    --start-at TIME : starts at a UTC instant, 2026-12-15T13:00:00Z, or\r\n"
    "      +SECONDS from now\r\n"
    "    --label NAME : names this shard in the export (default: from Slurm,\r\n"
    "      GNU parallel, Open MPI or a Kubernetes indexed Job, else host and\r\n"
    "      process id)\r\n"
    "    --check EXPR : a threshold, as median<20ms, p99<=0.1s, failed<1% or\r\n"
    "      runs/s>=500, on every batch (on each candidate over its rounds);\r\n"
    "      after the report a table of them, and status 4 when one fails\r\n"
    "    --find-rate : the highest rate at which every --check holds, at least\r\n"
    "      99 % of it achieved and no run dropped: levels of --duration (5 s)\r\n"
    "      from --rate (10), doubling until one breaks, then halving the\r\n"
    "      bracket to 1 %, then the answer once more to confirm it\r\n"
    "    --abort-on-check SECONDS : ends the batch, and the session, once a\r\n"
    "      check has stayed broken this long over the runs of the last second;\r\n"
    "      status 4\r\n"
    "    --parameter-list NAME V1,V2,... : a candidate per value, {NAME} in the\r\n"
    "      command replaced by it; several lists give their product; the\r\n"
    "      candidates take turns, round by round, until each verdict is\r\n"
    "      settled or --max-time is spent (or in --repeat N rounds); the report\r\n"
    "      gives each candidate's own figures, then a verdict on each against\r\n"
    "      the first\r\n"
    "    --per-batch : with candidates, each batch's stamps and total as well\r\n"
    "      (and with --stats its figures) as it ends\r\n"
    "    --max-time DURATION : how long the candidates' rounds may take, as 60s\r\n"
    "      or 2m (60s)\r\n"
    "    --seed N : draws the candidates' order in each round from N (the\r\n"
    "      report prints it)\r\n"
    "    --fail-if-slower PERCENT : status 4 when a candidate is slower than the\r\n"
    "      first by more, the whole of its verdict's interval beyond\r\n"
    "    --judge FIGURE : the figure the verdicts judge, over the successful\r\n"
    "      runs: wall (the default, the CPU time's verdict beside it), cpu,\r\n"
    "      p90, p99, mean or metric.NAME.FIGURE\r\n"
    "    --setup CMD, --cleanup CMD : once per candidate, before its first\r\n"
    "      batch and after its last\r\n"
    "    --prepare CMD, --conclude CMD : before and after each run, in its\r\n"
    "      worker, untimed\r\n"
    "    --worker-setup CMD, --worker-cleanup CMD : once per worker of each\r\n"
    "      batch, VELLOMAT_WORKER set\r\n"
    "      (each hook runs through the system's shell, {NAME} replaced first)\r\n"
    "    --metric NAME=REGEX : a figure of each run's own, the regular\r\n"
    "      expression's first group in a line of its standard output, as\r\n"
    "      request=total ([0-9.]+s); each run may also append lines\r\n"
    "      NAME VALUE[ns|us|ms|s] to the file named by $VELLOMAT_METRICS\r\n"
    "    --peak=spawn|launcher : spawn (the default) tells no peak for a child\r\n"
    "      smaller than the tool on Linux; launcher starts each run through\r\n"
    "      vellomat-launch to get its own\r\n"
    "    -- : ends the options\r\n"
    "On a terminal, a batch that lasts over 2 s (with candidates, a session)\r\n"
    "shows how far it has come on a line of standard error, which the\r\n"
    "children's output may share.\r\n"
    "\r\n";
const std::string kLaunchFailure = "Error running selected process!\r\n";

// A child that does nothing, and one that prints its words, on either system.
const std::vector<std::string> kTrue =
    kWindows ? std::vector<std::string>{kProbe, "run", "NUL", "0"} : std::vector<std::string>{"/bin/true"};
std::vector<std::string> echoing(const std::vector<std::string>& words) {
  std::vector<std::string> command =
      kWindows ? std::vector<std::string>{kProbe, "echo", "x"} : std::vector<std::string>{"echo"};
  command.insert(command.end(), words.begin(), words.end());
  return command;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += word + " ";
  return text;
}

struct Options {
  std::string cwd = {};
  std::vector<std::string> env = {};  // NAME=value, replacing or adding to ours
  std::string outFile = {};           // standard output to this file, not captured
  int inheritFd = -1;                 // a descriptor left open (not close-on-exec) for the tool
  bool closeStdout = false;           // start the tool with no standard output at all
  int readLines = -1;                 // read this many lines, then stop reading (close the pipe)
  int readDelayMs = 0;                // let the pipe fill for this long before reading
  bool fullNonBlockingPipe = false;   // standard output is a full pipe whose write end is O_NONBLOCK
  bool ignoreSigpipe = false;         // start the tool with SIGPIPE ignored
  std::string signalLog = {};         // once this file has signalLines lines, send stopSignal to the tool
  size_t signalLines = 0;
  int stopSignal = 0;
  bool stopTwice = false;  // and once more 300 ms later
  int errFd = -1;          // standard error to this descriptor instead of ours
  int outFd = -1;          // standard output to this descriptor, not captured
};

double monotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Makes the pipe's write end non-blocking and fills it to the brim; returns
// how many bytes it took.
size_t fillPipe(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  const std::string block(4096, 'f');
  size_t filled = 0;
  for (ssize_t wrote = 0; (wrote = write(fd, block.data(), block.size())) > 0;) filled += static_cast<size_t>(wrote);
  for (ssize_t wrote = 0; (wrote = write(fd, block.data(), 1)) > 0;) filled += static_cast<size_t>(wrote);
  return filled;
}

// Waits up to 10 s for a file to hold at least this many lines.
bool waitForLines(const std::string& path, size_t count) {
  for (int i = 0; i < 1000; ++i) {
    std::string text = readFile(path);
    if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= count) return true;
    usleep(10000);
  }
  return false;
}

// No test runs a program under Wine for this long: past it, Wine hung, and
// the case fails at once rather than at ctest's time-out.
constexpr int kWineHangMs = 90000;

// True when the descriptor has something to read (or its end) before the
// deadline on monotonicMs's clock.
bool readableWithin(int fd, double deadlineMs) {
  for (;;) {
    double left = deadlineMs - monotonicMs();
    if (left <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    int got = poll(&ready, 1, static_cast<int>(left) + 1);
    if (got > 0) return true;
    if (got < 0 && errno != EINTR) return true;  // read() will say what is wrong
  }
}

// Starts the words as the leader of a session of their own with these file
// actions, which it then destroys; -1 when the start failed.
pid_t spawnSessionLeader(std::vector<std::string> args, posix_spawn_file_actions_t* actions) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, argv[0], actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(actions);
  posix_spawnattr_destroy(&attributes);
  return spawned == 0 ? pid : -1;
}

Outcome run(const std::vector<std::string>& args, const Options& options = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = std::any_of(options.env.begin(), options.env.end(),
                                [&](const std::string& o) { return o.substr(0, o.find('=')) == name; });
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), options.env.begin(), options.env.end());
  std::vector<std::string> argCopy = args;
  if (kWindows) {
    // Wine reads the arguments' bytes in the locale's encoding.
    argCopy.insert(argCopy.begin(), kWine.begin(), kWine.end());
    env.push_back("LC_ALL=C.UTF-8");
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (std::string& a : argCopy) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  EXPECT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.closeStdout) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else if (options.outFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.outFd, 1);
  } else if (options.outFile.empty()) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, options.outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // Standard error into a file of its own unless the test gives one: it is
  // read once the tool has ended, so it never holds the tool up.
  FILE* errFile = options.errFd >= 0 ? nullptr : tmpfile();
  int errFd = errFile != nullptr ? fileno(errFile) : options.errFd;
  if (errFd >= 0) posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  if (options.inheritFd >= 0) posix_spawn_file_actions_adddup2(&actions, options.inheritFd, options.inheritFd);

  // The program under test starts with default signal handling and an empty
  // mask, whatever this process inherited; SIGPIPE ignored only when asked.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  if (options.ignoreSigpipe) {
    sigdelset(&all, SIGPIPE);
    signal(SIGPIPE, SIG_IGN);
  }
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  size_t filler = options.fullNonBlockingPipe ? fillPipe(pipeFds[1]) : 0;
  double started = monotonicMs();
  pid_t pid = 0;
  int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (options.ignoreSigpipe) signal(SIGPIPE, SIG_DFL);
  if (error == 0 && options.stopSignal != 0) {
    EXPECT_TRUE(waitForLines(options.signalLog, options.signalLines)) << options.signalLog;
    kill(pid, options.stopSignal);
    if (options.stopTwice) {
      usleep(300000);
      kill(pid, options.stopSignal);
    }
  }
  close(pipeFds[1]);
  EXPECT_EQ(error, 0) << args[0];
  Outcome outcome{"", "", -1, 0};
  if (options.readDelayMs > 0) usleep(static_cast<useconds_t>(options.readDelayMs) * 1000);
  char buffer[65536];
  ssize_t got = 0;
  auto wanted = [&] {
    return options.readLines < 0 || std::count(outcome.out.begin(), outcome.out.end(), '\n') < options.readLines;
  };
  // One byte at a time when only some lines are wanted, so that none past them is read.
  size_t chunk = options.readLines < 0 ? sizeof buffer : 1;
  bool hung = false;
  while (wanted() && !(hung = kWindows && !readableWithin(pipeFds[0], started + kWineHangMs)) &&
         (got = read(pipeFds[0], buffer, chunk)) > 0) {
    outcome.out.append(buffer, static_cast<size_t>(got));
  }
  close(pipeFds[0]);
  if (hung) {
    // Fails rather than tries again: a hang is a fault to find, not chance.
    std::system("wineserver -k");
    if (error == 0) waitpid(pid, nullptr, 0);
    if (errFile != nullptr) fclose(errFile);
    ADD_FAILURE() << "hung under Wine for " << kWineHangMs / 1000 << " s: " << joined(args);
    return Outcome{outcome.out, "", -1, monotonicMs() - started};
  }
  outcome.out.erase(0, std::min(filler, outcome.out.size()));
  int status = 0;
  if (error == 0) waitpid(pid, &status, 0);
  outcome.wallMs = monotonicMs() - started;
  outcome.status = exitStatus(status);
  if (errFile != nullptr) {
    rewind(errFile);
    for (size_t read = 0; (read = fread(buffer, 1, sizeof buffer, errFile)) > 0;) outcome.err.append(buffer, read);
    fclose(errFile);
  }
  return outcome;
}

// Every test's temporary folders carry this process's id and the moment it
// started (an id alone is reused, and a folder that an earlier, killed
// process left would count against this one), are removed when the test
// ends, pass or fail, and are checked for once all tests have run.
std::string tempPrefix() {
  static const std::string prefix = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vellomat-test-" + std::to_string(getpid()) +
           "-" +
           std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count()) +
           "-";
  }();
  return prefix;
}

std::vector<std::string>& madeDirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

std::string makeTempDir() {
  std::string name = tempPrefix() + "XXXXXX";
  EXPECT_NE(mkdtemp(name.data()), nullptr);
  madeDirs().push_back(name);
  return name;
}

struct RemoveTempDirs : testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo&) override {
    for (const std::string& dir : madeDirs()) std::filesystem::remove_all(dir);
    madeDirs().clear();
  }
};

struct NoTempDirLeft : testing::Environment {
  void TearDown() override {
    std::filesystem::path prefix = tempPrefix();
    for (const auto& entry : std::filesystem::directory_iterator(prefix.parent_path())) {
      std::string name = entry.path().filename().string();
      EXPECT_NE(name.rfind(prefix.filename().string(), 0), 0u) << "left behind: " << entry.path();
    }
  }
};

const bool kTempDirsWatched = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new RemoveTempDirs);
  testing::AddGlobalTestEnvironment(new NoTempDirLeft);
  return true;
}();

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

// The names in a folder, sorted, one blank between.
std::string listDir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : " ") + name;
  return list;
}

struct Interval {
  long long start;
  long long end;
};

std::vector<Interval> readRuns(const std::string& log) {
  std::vector<Interval> runs;
  for (const std::string& line : lines(readFile(log))) {
    Interval run{};
    std::istringstream(line) >> run.start >> run.end;
    runs.push_back(run);
  }
  return runs;
}

// The most runs that were alive at one moment.
int maxOverlap(const std::vector<Interval>& runs) {
  std::vector<std::pair<long long, int>> events;
  for (const Interval& run : runs) {
    events.emplace_back(run.start, +1);
    events.emplace_back(run.end, -1);
  }
  std::sort(events.begin(), events.end());  // an end sorts before a start at the same instant
  int alive = 0;
  int most = 0;
  for (const auto& event : events) most = std::max(most, alive += event.second);
  return most;
}

// The precise wall clock in whole seconds, as the tool reads it; time()
// reads a coarse clock that can lag a few milliseconds behind a second's turn.
time_t preciseNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec;
}

bool isDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The state letter of /proc/PID/stat and the parent's id; 0 when there is no such process.
char processState(const std::string& pid, pid_t* parent) {
  std::string stat = readFile("/proc/" + pid + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 1));
  char state = 0;
  rest >> state >> *parent;
  return state;
}

// Kills every process this one has come to parent (as the subreaper of the
// runs' trees) and reaps it, so that no case leaves one for the next.
void endOrphans() {
  for (int round = 0; round < 100; ++round) {
    bool any = false;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
      std::string name = entry.path().filename();
      if (!isDigits(name)) continue;
      pid_t parent = 0;
      if (processState(name, &parent) == 0 || parent != getpid()) continue;
      any = true;
      kill(std::stoi(name), SIGKILL);
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (!any) return;
    usleep(20000);
  }
}

// Waits up to 5 s for every process whose command line holds the text
// to end (under Wine too, where the command line shows the Windows one).
bool noProcessNames(const std::string& text, double withinMs = 5000) {
  for (double began = monotonicMs(); monotonicMs() - began < withinMs; usleep(50000)) {
    bool found = false;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
      std::string name = entry.path().filename();
      if (!isDigits(name)) continue;
      std::string line = readFile("/proc/" + name + "/cmdline");
      pid_t parent = 0;
      char state = processState(name, &parent);
      if (line.find(text) != std::string::npos && state != 0 && state != 'Z') found = true;
    }
    if (!found) return true;
  }
  return false;
}

// The total from the last line, which must be exactly "Total miliseconds: N\r\n".
uint64_t totalOf(const std::string& out) {
  const std::string label = "Total miliseconds: ";
  size_t at = out.rfind(label);
  if (at == std::string::npos || out.size() < 2 || out.substr(out.size() - 2) != "\r\n") return UINT64_MAX;
  std::string digits = out.substr(at + label.size(), out.size() - 2 - at - label.size());
  return isDigits(digits) ? std::stoull(digits) : UINT64_MAX;
}

// The total counts millisecond ticks, and a tick boundary can fall just
// after the start and just before the end: it can exceed the time the batch
// really took by up to one millisecond, never by more.
void expectTotalWithin(uint64_t total, double wallMs) { EXPECT_LT(static_cast<double>(total), wallMs + 1.0); }

// Reads a "[dd.mm.yyyy hh:mm:ss] " stamp, as UTC, from the start of text.
bool readStamp(std::string_view text, time_t* when) {
  const std::string_view shape = "[00.00.0000 00:00:00] ";
  if (text.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == '0' ? !isDigits(text.substr(i, 1)) : text[i] != shape[i]) return false;
  }
  auto number = [&](size_t at, size_t length) { return std::stoi(std::string(text.substr(at, length))); };
  tm parts{};
  parts.tm_mday = number(1, 2);
  parts.tm_mon = number(4, 2) - 1;
  parts.tm_year = number(7, 4) - 1900;
  parts.tm_hour = number(12, 2);
  parts.tm_min = number(15, 2);
  parts.tm_sec = number(18, 2);
  *when = timegm(&parts);
  return true;
}

TEST(Run, PrintsTheExactLinesOfACompleteRunInUtc) {
  const std::string head = kBanner + "Result command line:\r\n" + joined(kTrue) + "\r\n\r\n\r\n";
  for (const std::string& program : {kVellomat, kVellomatW}) {
    SCOPED_TRACE(program);
    time_t before = preciseNow();
    // Far from UTC, so that a local-time stamp would show.
    Outcome outcome = run(concat({program, "-p", "2", "-q", "3"}, kTrue), {.env = {"TZ=Asia/Kathmandu"}});
    time_t after = preciseNow();
    EXPECT_EQ(outcome.status, 0);
    std::vector<std::string> tail = lines(outcome.out.substr(std::min(head.size(), outcome.out.size())));
    ASSERT_EQ(outcome.out.substr(0, head.size()), head);
    ASSERT_EQ(tail.size(), 3u) << outcome.out;
    time_t start = 0;
    time_t end = 0;
    ASSERT_TRUE(readStamp(tail[0], &start)) << tail[0];
    ASSERT_TRUE(readStamp(tail[1], &end)) << tail[1];
    EXPECT_EQ(tail[0].substr(22), "Start time\r");
    EXPECT_EQ(tail[1].substr(22), "End time\r");
    EXPECT_LE(before, start);
    EXPECT_LE(start, end);
    EXPECT_LE(end, after);
    uint64_t total = totalOf(outcome.out);
    ASSERT_NE(total, UINT64_MAX) << tail[2];
    expectTotalWithin(total, outcome.wallMs);
  }
}

TEST(Run, PrintsTheUsageTextWithStatus1) {
  const std::vector<std::vector<std::string>> usages = {{}, {"-p", "0", "x"}, {"-p", "abc", "x"}, {"-q", "", "x"}};
  for (const std::string& program : {kVellomat, kVellomatW}) {
    for (const auto& tail : usages) {
      std::vector<std::string> args = {program};
      args.insert(args.end(), tail.begin(), tail.end());
      SCOPED_TRACE(program + " with " + std::to_string(tail.size()) + " arguments");
      Outcome outcome = run(args);
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.out, kBanner + kUsage);
    }
  }
}

struct ConventionCase {
  std::vector<std::string> args;  // after the program's name
  int status;
  std::string out;         // the whole output; "" when a batch started
  std::string child = {};  // a line the child printed, for a batch that ran
  std::string err = {};    // the line on standard error, for a refusal
};

TEST(Run, HelpAndVersionAnswerOnlyAsTheFirstArgument) {
  const std::string help = kBanner + kUsage + kMeasureUsage;
  const ConventionCase cases[] = {
      {{"--help"}, 0, help},
      {{"--help", "-p", "2", "x"}, 0, help},
      {{"--version"}, 0, kBanner},
      {{"--version", "--help"}, 0, kBanner},
      // Anywhere else, everything is as it always was.
      {{"--stats", "--help"}, 1, kBanner, "", "Unknown option: --help (--help and --version answer only as the first"},
      {{"--help=1"}, 1, kBanner, "", "Unknown option: --help=1 (--help and --version answer only as the first"},
      // Measuring options come anywhere before the command, after -p too.
      {{"-p", "0", "--version"}, 1, kBanner, "", "Unknown option: --version (--help and --version answer only"},
      {{"-p", "2", "--help"}, 1, kBanner, "", "Unknown option: --help (--help and --version answer only"},
      {{"--", "--version"}, 2, ""},  // a program named --version
      {{"-p", "2", "--", "--help"}, 2, ""},
      {{kProbe, "echo", "x", "--help"}, 0, "", "--help"},
      {{"-q", "2", kProbe, "echo", "x", "--version"}, 0, "", "--version"},
  };
  for (const std::string& program : {kVellomat, kVellomatW}) {
    for (const ConventionCase& c : cases) {
      SCOPED_TRACE(program + " " + joined(c.args));
      Outcome outcome = run(concat({program}, c.args));
      EXPECT_EQ(outcome.status, c.status);
      if (!c.err.empty()) {
        EXPECT_NE(outcome.err.find("Vellomat: " + c.err), std::string::npos) << outcome.err;
      }
      if (!c.out.empty()) {
        EXPECT_EQ(outcome.out, c.out);
      } else if (c.status == 2) {
        EXPECT_EQ(outcome.out.substr(outcome.out.size() - std::min(outcome.out.size(), kLaunchFailure.size())),
                  kLaunchFailure);
      } else {
        EXPECT_NE(outcome.out.find("Start time\r\n" + c.child + "\n"), std::string::npos) << outcome.out;
        EXPECT_NE(totalOf(outcome.out), UINT64_MAX) << outcome.out;
      }
    }
  }
}

TEST(Run, AFailedLaunchEndsWithStatus2AndNoTotal) {
  const std::vector<std::vector<std::string>> failures = {
      {"-p", "2", "-q", "3", "vellomat-no-such-program"},
      {"-p", "64", "/nonexistent/program"},
      {"-p", "2"},      // no command text at all
      {""},             // a command whose only word is empty
      {"\"\""},         // on Windows an empty word too; elsewhere a program named ""
      {"/etc/passwd"},  // not executable
  };
  for (const std::string& program : {kVellomat, kVellomatW}) {
    for (const auto& tail : failures) {
      std::vector<std::string> args = {program};
      args.insert(args.end(), tail.begin(), tail.end());
      SCOPED_TRACE(program + " " + tail.back());
      Outcome outcome = run(args);
      EXPECT_EQ(outcome.status, 2);
      ASSERT_GE(outcome.out.size(), kLaunchFailure.size());
      EXPECT_EQ(outcome.out.substr(outcome.out.size() - kLaunchFailure.size()), kLaunchFailure);
      EXPECT_NE(outcome.out.find("] Start time\r\n"), std::string::npos);
      EXPECT_EQ(outcome.out.find("End time"), std::string::npos);
      EXPECT_EQ(outcome.out.find("Total"), std::string::npos);
    }
  }
}

TEST(Run, AWorkerThatCannotStartEndsWithStatus2AfterTheStartedOnes) {
  // This build's system refuses the third thread. The two workers that did
  // start finish their runs, so no child is left behind, and only then does
  // the program end, without the end stamp and the total.
  std::string dir = makeTempDir();
  Outcome outcome = run({kFakeThreads, "-p", "5", "-q", "2", kProbe, "run", dir + "/runs.log", "300"});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(readRuns(dir + "/runs.log").size(), 4u);
  EXPECT_GE(outcome.wallMs, 600);
  const std::string failure = "] Start time\r\nError creating worker thread!\r\n";
  ASSERT_GE(outcome.out.size(), failure.size());
  EXPECT_EQ(outcome.out.substr(outcome.out.size() - failure.size()), failure);
}

TEST(Run, MemoryRefusedAfterARefusedThreadEndsTheRunsWithStatus2) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // This build's system refuses the third thread, and memory from then on:
  // no exception may end the tool with the started runs left behind.
  std::string log = makeTempDir() + "/pids.log";
  Outcome outcome =
      run({kFakeThreads, "-p", "5", kProbe, "started", log, "20000"}, {.env = {"VELLOMAT_FAKE_NO_MEMORY=1"}});
  EXPECT_EQ(outcome.status, 2) << outcome.out;
  EXPECT_LT(outcome.wallMs, 10000);
  EXPECT_NE(outcome.out.find("Error: out of memory\r\n"), std::string::npos) << outcome.out;
  EXPECT_TRUE(noProcessNames(log)) << "a run outlived the tool";
  if (!kWindows) endOrphans();
}

// A small `ulimit -v` refuses memory somewhere between the tool's start
// and its end, with one worker or thousands, with the options that
// allocate most: wherever it is refused, the tool ends with a status of its
// own (0, 1 or 2, never an abort), no run outlives it, and neither does
// its runs' folder.
std::vector<std::string> temporariesIn(const std::string& dir);

struct MemoryLimitCase {
  int limitKiB;
  int parallel;
  std::vector<std::string> options;  // DIR stands for the case's folder
};

using MemoryRefused = testing::TestWithParam<MemoryLimitCase>;

TEST_P(MemoryRefused, EndsWithAStatusOfItsOwnAndLeavesNothingBehind) {
  SKIP_ON_WINDOWS("ulimit -v is a POSIX matter");
#ifdef VELLOMAT_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit in a small ulimit -v";
#endif
  const MemoryLimitCase& c = GetParam();
  std::string dir = makeTempDir();
  ASSERT_EQ(mkdir((dir + "/tmp").c_str(), 0700), 0);
  // A run's own name, which no other test's process has; it outlasts the
  // second after the tool's end in which a run must be gone.
  std::string tag = "3." + std::to_string(getpid()) + std::to_string(c.limitKiB) + std::to_string(c.parallel);
  std::vector<std::string> args = {"/bin/bash", "-c",
                                   "ulimit -v " + std::to_string(c.limitKiB) + "; exec \"$0\" \"$@\"", kVellomat};
  for (const std::string& option : c.options) {
    args.push_back(option.rfind("DIR", 0) == 0 ? dir + option.substr(3) : option);
  }
  for (const std::string& word : {std::string("-p"), std::to_string(c.parallel), std::string("sleep"), tag}) {
    args.push_back(word);
  }
  Outcome outcome = run(args, {.env = {"TMPDIR=" + dir + "/tmp"}});
  EXPECT_TRUE(outcome.status == 0 || outcome.status == 1 || outcome.status == 2) << outcome.status << outcome.out;
  EXPECT_TRUE(noProcessNames(tag, 1000)) << "a run outlived the tool";
  EXPECT_TRUE(std::filesystem::is_empty(dir + "/tmp")) << "the runs' folder outlived the tool";
  EXPECT_EQ(temporariesIn(dir), std::vector<std::string>{});
  std::filesystem::remove_all(dir);
}

std::vector<MemoryLimitCase> memoryLimitCases() {
  const std::vector<std::vector<std::string>> optionSets = {{},
                                                            {"--stats"},
                                                            {"--parameter-list", "v", "1,2", "--repeat", "1"},
                                                            {"--export-html", "DIR/x.html"},
                                                            {"--metric", "x=x=(.*)"}};
  std::vector<MemoryLimitCase> cases;
  for (int limit : {20000, 40000, 60000, 100000, 200000}) {
    for (int parallel : {1, 100, 2000}) {
      for (const std::vector<std::string>& options : optionSets) cases.push_back({limit, parallel, options});
    }
  }
  return cases;
}

// "60000KiB_p2000_export_html": the limit, the workers and the options.
std::string memoryLimitName(const testing::TestParamInfo<MemoryLimitCase>& info) {
  std::string name = std::to_string(info.param.limitKiB) + "KiB_p" + std::to_string(info.param.parallel);
  for (const std::string& option : info.param.options) {
    if (option.size() < 3 || option[0] != '-' || option[1] != '-') continue;
    name += '_';
    for (size_t i = 2; i < option.size(); ++i)
      name += std::isalnum(static_cast<unsigned char>(option[i])) ? option[i] : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Sweep, MemoryRefused, testing::ValuesIn(memoryLimitCases()), memoryLimitName);

TEST(Run, WorkersGetTheSmallestStackTheSystemAllows) {
  SKIP_ON_WINDOWS("thread stacks of a system with large pages: a POSIX matter");
  // This build's system refuses stacks below 256 KiB and ends the program
  // with status 97 if a worker starts on any other size.
  Outcome outcome = run({kFakeBigPages, "-p", "3", "/bin/true"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(totalOf(outcome.out), UINT64_MAX);
}

struct BatchCase {
  int parallel;
  int runs;
  int sleepMs;
  int expectedRuns;
};

TEST(Batch, RunsEveryChildWithNoMoreAtOnceThanTheParallelCount) {
  // Wine starts only some 20 processes a second: there, more than 64
  // workers (the most one wait can take) run with fewer launches.
  const std::vector<BatchCase> cases = {
      {1, 1, 0, 1},
      // Each worker's second child only after its first; under Wine, where
      // a launch can take some 150 ms, children sleep long enough to meet.
      {3, 2, kWindows ? 1000 : 300, 6},
      kWindows ? BatchCase{70, 1, 0, 70} : BatchCase{200, 2, 50, 400},
      {100, -1, 0, 0},
      {-3, 2, 0, 0},
  };
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.parallel) + " x " + std::to_string(c.runs));
    std::string dir = makeTempDir();
    std::string log = dir + "/runs.log";
    Outcome outcome = run({kVellomat, "-p", std::to_string(c.parallel), "-q", std::to_string(c.runs), kProbe, "run",
                           log, std::to_string(c.sleepMs)});
    EXPECT_EQ(outcome.status, 0) << outcome.out;
    std::vector<Interval> runs = readRuns(log);
    EXPECT_EQ(static_cast<int>(runs.size()), c.expectedRuns);
    int overlap = maxOverlap(runs);
    EXPECT_LE(overlap, std::max(c.parallel, 0));
    uint64_t total = totalOf(outcome.out);
    if (c.sleepMs >= 300) {
      EXPECT_EQ(overlap, c.parallel);  // the workers really run side by side
      EXPECT_GE(total, static_cast<uint64_t>(c.runs * c.sleepMs));
    }
    if (c.expectedRuns == 0) {
      EXPECT_LT(total, 1000u);
    }
    expectTotalWithin(total, outcome.wallMs);
  }
}

TEST(Batch, AChildThatFailsOrIsKilledStillCountsAsARun) {
  std::vector<std::vector<std::string>> children = {{"run", "0", "3"}};
  if (!kWindows) children.push_back({"kill"});  // Windows has no signals
  for (const std::vector<std::string>& child : children) {
    SCOPED_TRACE(child[0]);
    std::string log = makeTempDir() + "/runs.log";
    std::vector<std::string> args = {kVellomat, "-p", "2", "-q", "3", kProbe, child[0], log};
    args.insert(args.end(), child.begin() + 1, child.end());
    Outcome outcome = run(args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(readRuns(log).size(), 6u);
    EXPECT_NE(outcome.out.find("Total miliseconds: "), std::string::npos);
  }
}

TEST(Output, AFileHoldsTheLinesInTheOrderTheyWerePrinted) {
  for (const std::string& program : {kVellomat, kVellomatW}) {
    SCOPED_TRACE(program);
    std::string file = makeTempDir() + "/out.txt";
    Outcome outcome = run(concat({program, "-p", "2", "-q", "2"}, echoing({"child"})), {.outFile = file});
    EXPECT_EQ(outcome.status, 0);
    std::vector<std::string> got = lines(readFile(file));
    ASSERT_EQ(got.size(), 13u);
    EXPECT_EQ(got[4], "\r");
    EXPECT_EQ(got[5], "\r");
    EXPECT_NE(got[6].find("] Start time\r"), std::string::npos);
    for (size_t i = 7; i < 11; ++i) EXPECT_EQ(got[i], "child");
    EXPECT_NE(got[11].find("] End time\r"), std::string::npos);
    EXPECT_EQ(got[12].rfind("Total miliseconds: ", 0), 0u);
  }
}

// The children's argument bytes as the probe logged them, hex-encoded.
std::string hexWords(const std::vector<std::string>& words) {
  std::string line;
  char byte[3];
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) line += ' ';
    for (unsigned char c : words[i]) {
      std::snprintf(byte, sizeof byte, "%02x", c);
      line += byte;
    }
  }
  return line;
}

TEST(Wide, TextTravelsAsUtf8ByteForByte) {
  SKIP_ON_WINDOWS("argument bytes that are not UTF-8: a Linux decision (see Wide.Utf16TextOnWindows)");
  Outcome echo = run({kVellomatW, "echo", "h\xc3\xa9llo", "\xe2\x9c\x93"});
  EXPECT_EQ(echo.status, 0);
  EXPECT_NE(echo.out.find("\r\necho h\xc3\xa9llo \xe2\x9c\x93 \r\n"), std::string::npos) << echo.out;
  EXPECT_NE(echo.out.find("Start time\r\nh\xc3\xa9llo \xe2\x9c\x93\n"), std::string::npos) << echo.out;

  // Far longer than a fixed 4096-character buffer would hold, too.
  const std::vector<std::string> words = {"\xff\xfe", "caf\xc3\xa9",          "\xed\xa0\x80",        "\xf0\x9f\x98\x80",
                                          "x\x80",    std::string(5000, 'w'), std::string(5000, 'v')};
  for (const std::string& program : {kVellomat, kVellomatW}) {
    SCOPED_TRACE(program);
    std::string log = makeTempDir() + "/args.log";
    std::vector<std::string> args = {program, kProbe, "args", log};
    args.insert(args.end(), words.begin(), words.end());
    EXPECT_EQ(run(args).status, 0);
    EXPECT_EQ(readFile(log), hexWords(words) + "\n");
  }
}

TEST(Wide, TextIsUtf16InsideAndUtf8Outside) {
  const std::vector<std::string> words = {"h\xc3\xa9llo", "\xe2\x9c\x93", "\xf0\x9f\x98\x80"};
  std::string log = makeTempDir() + "/args.log";
  std::vector<std::string> command = concat({kProbe, "args", log}, words);
  Outcome outcome = run(concat({kVellomatW}, command));
  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(outcome.out.find("Result command line:\r\n" + joined(command) + "\r\n"), std::string::npos) << outcome.out;
  EXPECT_EQ(readFile(log), hexWords(words) + "\n");
}

TEST(Wide, OnlyTheNarrowProgramOnWindowsExpandsWildcards) {
  // On POSIX the shell expands patterns before the tool starts; what it
  // left alone reaches the child alone.
  std::string dir = makeTempDir();
  for (const char* name : {"a2.txt", "a1.txt", "b.txt"}) std::ofstream(dir + "/" + name) << "";
  for (const std::string& program : {kVellomat, kVellomatW}) {
    SCOPED_TRACE(program);
    std::string log = dir + "/args.log";
    unlink(log.c_str());
    Outcome outcome = run({program, kProbe, "args", log, "a?.txt", "*.none", "b.txt"}, {.cwd = dir});
    EXPECT_EQ(outcome.status, 0);
    bool expands = kWindows && program == kVellomat;
    EXPECT_EQ(readFile(log), hexWords(expands ? std::vector<std::string>{"a1.txt", "a2.txt", "*.none", "b.txt"}
                                              : std::vector<std::string>{"a?.txt", "*.none", "b.txt"}) +
                                 "\n");
  }
}

// Each vector reaches the child as its argument vector, word for word and
// byte for byte, in a folder where the patterns would match files.
TEST(Argv, OnPosixTheChildGetsTheWordsAsTyped) {
  SKIP_ON_WINDOWS("argument vectors: a Windows child splits its command line itself (Hostile.*)");
  const std::vector<std::vector<std::string>> cases = {
      {"a b", "c\td", "  lead", "trail \t", " "},
      {"'single'", "\"double\"", "it's", "say \"hi\"", "\"unclosed", "\"\""},
      {"back\\slash", "\\\"", "end\\", "\\\\\"x y\\\\\"", "\\"},
      {"", "x", "", ""},
      {"*.txt", "a?.txt", "[ab].txt", "ab*", "*"},
      {"$HOME", "${PATH}", "~", "`id`", "$(id)", "%PATH%"},
      {";", "|", "&&", ">", "out", "<", "#", "2>&1"},
      {"-s", "-H", "Content-Type: application/json", "http://127.0.0.1:8123/"},
  };
  std::string dir = makeTempDir();
  for (const char* name : {"a.txt", "b.txt", "abacus.txt"}) std::ofstream(dir + "/" + name) << "";
  for (const std::string& program : {kVellomat, kVellomatW}) {
    for (const std::vector<std::string>& words : cases) {
      SCOPED_TRACE(program + " " + joined(words));
      std::string log = dir + "/args.log";
      unlink(log.c_str());
      std::vector<std::string> command = concat({kProbe, "args", log}, words);
      Outcome outcome = run(concat({program, "-q", "2"}, command), {.cwd = dir});
      EXPECT_EQ(outcome.status, 0);
      EXPECT_NE(outcome.out.find("Result command line:\r\n" + joined(command) + "\r\n"), std::string::npos)
          << outcome.out;
      EXPECT_EQ(readFile(log), hexWords(words) + "\n" + hexWords(words) + "\n");
    }
  }
  EXPECT_NE(access((dir + "/out").c_str(), F_OK), 0);  // no shell redirected anything
}

// Commands that once ran something else, with status 0, on Linux.
TEST(Argv, EverydayCommandsRunAsTyped) {
  SKIP_ON_WINDOWS("argument vectors: a Linux decision");
  std::string dir = makeTempDir();
  std::ofstream(dir + "/abacus.txt") << "";
  std::ofstream(dir + "/data1.txt") << "abba\nxyz\nab\n";
  struct Case {
    std::vector<std::string> command;
    int status;
    std::string childOutput;
  };
  const Case cases[] = {
      {{"/usr/bin/printf", "[%s]\\n", "-H", "Content-Type: application/json"},
       0,
       "[-H]\n[Content-Type: application/json]\n"},
      {{"sh", "-c", "exit 3"}, 3, ""},
      {{"sh", "-c", "echo hello | tr h j"}, 0, "jello\n"},
      {{"grep", "-c", "ab*", "data1.txt"}, 0, "2\n"},
  };
  for (const std::string& program : {kVellomat, kVellomatW}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(program + " " + joined(c.command));
      Outcome outcome = run(concat({program, "--fail-on-error"}, c.command), {.cwd = dir});
      EXPECT_EQ(outcome.status, c.status) << outcome.out;
      EXPECT_NE(outcome.out.find("Start time\r\n" + c.childOutput + "["), std::string::npos) << outcome.out;
    }
  }
}

TEST(Launch, ChildrenInheritOnlyTheStandardDescriptors) {
  SKIP_ON_WINDOWS("descriptors: handles are listed for each launch, which Wine does not honour");
  for (const std::string& program : {kVellomat, kVellomatW}) {
    SCOPED_TRACE(program);
    std::string log = makeTempDir() + "/fds.log";
    int extra = open("/dev/null", O_RDONLY);  // inheritable, and handed to the tool
    ASSERT_GE(extra, 3);
    Outcome outcome = run({program, "-p", "2", kProbe, "fds", log}, {.inheritFd = extra});
    close(extra);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(readFile(log), "0 1 2\n0 1 2\n");
  }
}

TEST(Launch, TheCurrentDirectoryIsSearchedOnlyWherePathNamesIt) {
  SKIP_ON_WINDOWS("program search: Windows keeps CreateProcess's own");
  std::string dir = makeTempDir();
  std::string tool = dir + "/vellomat-local-tool";
  std::ofstream(tool) << "#!/bin/sh\nexit 0\n";
  chmod(tool.c_str(), 0755);
  struct Case {
    std::string program;
    std::string path;
    int status;
  };
  const Case cases[] = {
      {"vellomat-local-tool", "PATH=/usr/bin:/bin", 2},
      {"vellomat-local-tool", "PATH=/usr/bin:/bin:.", 0},
      {"vellomat-local-tool", "PATH=", 0},
      {"vellomat-local-tool", "PATH=:/usr/bin", 0},
      {"vellomat-local-tool", "PATH=/usr/bin:", 0},
      {"vellomat-local-tool", "PATH=/usr/bin::/bin", 0},
      {"./vellomat-local-tool", "PATH=/usr/bin:/bin", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " with " + c.path);
    Outcome outcome = run({kVellomat, c.program}, {.cwd = dir, .env = {c.path}});
    EXPECT_EQ(outcome.status, c.status) << outcome.out;
  }
}

TEST(Launch, AnExecutableThatIsNeitherBinaryNorScriptIsRefused) {
  SKIP_ON_WINDOWS("#! scripts and /bin/sh: a POSIX matter");
  // execvp would hand it to /bin/sh; the tool starts no hidden shell.
  std::string dir = makeTempDir();
  std::string file = dir + "/no-interpreter";
  std::ofstream(file) << "touch " << dir << "/ran\n";
  chmod(file.c_str(), 0755);
  Outcome outcome = run({kVellomat, file});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out.substr(outcome.out.size() - kLaunchFailure.size()), kLaunchFailure);
  EXPECT_NE(access((dir + "/ran").c_str(), F_OK), 0);
}

TEST(Clock, StampsPadWithZerosAndTheTotalSurvivesATickWrap) {
  // This build's tick counter wraps 50 ms into the batch and its date is
  // the fifth of March 987, 07:08:09.
  std::string log = makeTempDir() + "/runs.log";
  Outcome outcome = run({kFakeClock, kProbe, "run", log, "300"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(outcome.out.find("\r\n[05.03.0987 07:08:09] Start time\r\n[05.03.0987 07:08:09] End time\r\n"),
            std::string::npos)
      << outcome.out;
  uint64_t total = totalOf(outcome.out);
  EXPECT_GE(total, 300u);
  expectTotalWithin(total, outcome.wallMs);
}

}  // namespace

namespace {

TEST(Load, AThousandWorkersRunThreeThousandChildren) {
  SKIP_ON_WINDOWS("3000 launches take minutes under Wine; Batch covers more than 64 workers");
  std::string log = makeTempDir() + "/runs.log";
  Outcome outcome = run({kVellomat, "-p", "1000", "-q", "3", kProbe, "run", log, "20"});
  EXPECT_EQ(outcome.status, 0);
  std::vector<Interval> runs = readRuns(log);
  EXPECT_EQ(runs.size(), 3000u);
  EXPECT_LE(maxOverlap(runs), 1000);
}

TEST(Load, NoChildIsLeftBehind) {
  SKIP_ON_WINDOWS("checked through a Linux child subreaper");
  // Whatever the tool leaves behind, orphan or zombie, comes to this process.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const std::string& program : {kVellomat, kVellomatW}) {
    for (const char* mode : {"run", "kill"}) {
      SCOPED_TRACE(program + " " + std::string(mode));
      std::string log = makeTempDir() + "/runs.log";
      EXPECT_EQ(run({program, "-p", "8", "-q", "4", kProbe, mode, log, "5"}).status, 0);
      EXPECT_EQ(readRuns(log).size(), 32u);
      errno = 0;
      EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
      EXPECT_EQ(errno, ECHILD);
    }
  }
}

TEST(Output, AClosedOrVanishedOrFullStandardOutputNeverSpoilsTheBatch) {
  SKIP_ON_WINDOWS("SIGPIPE and non-blocking descriptors: POSIX matters");
  std::string dir = makeTempDir();
  std::vector<std::string> batch = {kVellomat, "-p", "4", "-q", "5", kProbe, "run", dir + "/closed.log", "2"};
  Outcome closed = run(batch, {.closeStdout = true});
  EXPECT_EQ(closed.status, 0);
  EXPECT_EQ(readRuns(dir + "/closed.log").size(), 20u);

  // A reader that leaves ends the tool as it ends any filter, at its next
  // line, before the batch or after it, never in the middle; with status
  // 141 also when SIGPIPE was ignored by whoever started the tool.
  for (bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE default");
    batch[7] = dir + (ignored ? "/vanished-ignored.log" : "/vanished.log");
    Outcome vanished = run(batch, {.readLines = 1, .ignoreSigpipe = ignored});
    EXPECT_EQ(vanished.status, 128 + SIGPIPE);
    size_t runs = readRuns(batch[7]).size();
    EXPECT_TRUE(runs == 0 || runs == 20) << runs;
  }

  // A non-blocking pipe that is full when the tool starts: every line still
  // arrives, whole and in order, once the reader catches up.
  for (const std::string& program : {kVellomat, kVellomatW}) {
    SCOPED_TRACE(program);
    Outcome full = run({program, "-p", "2", "/bin/true"}, {.readDelayMs = 300, .fullNonBlockingPipe = true});
    EXPECT_EQ(full.status, 0);
    EXPECT_EQ(full.out.substr(0, kBanner.size()), kBanner);
    EXPECT_NE(totalOf(full.out), UINT64_MAX) << full.out;
  }

  // Children write far more than a pipe holds before anyone reads it.
  Outcome full = run({kVellomat, "-p", "4", "-q", "2", "head", "-c", "100000", "/dev/zero"}, {.readDelayMs = 300});
  EXPECT_EQ(full.status, 0);
  EXPECT_EQ(std::count(full.out.begin(), full.out.end(), '\0'), 800000);
  EXPECT_NE(totalOf(full.out), UINT64_MAX);
}

struct HostileCase {
  std::string program;
  std::vector<std::string> options;
  int status;
  size_t runs;
};

TEST(Hostile, ValuesGiveTheSpecifiedOutcome) {
  const std::string blanks31(31, ' ');
  const HostileCase cases[] = {
      {kVellomat, {"-p", "+2", "-q", " 3"}, 0, 6},
      {kVellomat, {"-p", "\t2", "-q", "3apples"}, 0, 6},
      {kVellomat, {"-p", "-2147483649"}, 0, 0},
      {kVellomat, {"-q", "-99999999999999999999"}, 0, 0},
      {kVellomat, {"-p", ""}, 1, 0},
      {kVellomat, {"-p", blanks31 + "2"}, 0, 2},
      {kVellomatW, {"-p", blanks31 + "2"}, 1, 0},  // only 31 characters are read
  };
  // A byte that is not UTF-8 reaches the wide program as a character above
  // U+00FF; Wine would turn it into U+FFFD before the runtime's own reading.
  const HostileCase linuxCases[] = {
      {kVellomat, {"-q", "2\xff"}, 0, 2},
      {kVellomatW, {"-q", "2\xff"}, 1, 0},
  };
  std::vector<HostileCase> all(std::begin(cases), std::end(cases));
  if (!kWindows) all.insert(all.end(), std::begin(linuxCases), std::end(linuxCases));
  for (const HostileCase& c : all) {
    SCOPED_TRACE(c.program + " " + c.options[0] + " [" + c.options[1] + "]");
    std::string log = makeTempDir() + "/runs.log";
    std::vector<std::string> args = {c.program};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {kProbe, "run", log, "0"});
    Outcome outcome = run(args);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(readRuns(log).size(), c.runs);
    if (c.status == 1) {
      EXPECT_EQ(outcome.out, kBanner + kUsage);
    }
  }
}

TEST(Hostile, QuotesTabsAndBackslashesFollowTheSystemsRule) {
  // Windows: the child splits the command text by its runtime's rules.
  // POSIX: the child gets the words as they were typed.
  const std::vector<std::string> words = {"a\"b c\"", "d\\\"e", "f\tg", "h\\\\", "\"\""};
  const std::vector<std::string> split = {"ab c", "d\"e", "f", "g", "h\\\\", ""};
  for (const std::string& program : {kVellomat, kVellomatW}) {
    SCOPED_TRACE(program);
    std::string log = makeTempDir() + "/args.log";
    Outcome outcome = run(concat({program, kProbe, "args", log}, words));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(readFile(log), hexWords(kWindows ? split : words) + "\n");
  }
}

// Checks that every process whose pid the log holds has ended within 5 s;
// those that came to this process (a child subreaper) are reaped, and must
// have been ended by the signal. The others the tool reaped itself.
void expectEndedBy(const std::string& log, int signal) {
  double began = monotonicMs();
  for (const std::string& line : lines(readFile(log))) {
    pid_t pid = std::stoi(line);
    for (;;) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        break;
      }
      if (errno == ECHILD && kill(pid, 0) != 0) break;
      ASSERT_LT(monotonicMs() - began, 5000) << "child " << pid << " still runs";
      usleep(10000);
    }
  }
}

TEST(Stop, ASignalToTheToolAloneStopsTheChildrenItRuns) {
  SKIP_ON_WINDOWS("signals: Windows keeps the console's own Ctrl+C and Ctrl+Break");
  // The children that outlive the tool come to this process.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const std::string& program : {kVellomat, kVellomatW}) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      SCOPED_TRACE(program + " " + strsignal(signal));
      std::string log = makeTempDir() + "/pids.log";
      Outcome outcome = run({program, "-p", "3", "-q", "2", kProbe, "hold", log, "20000"},
                            {.signalLog = log, .signalLines = 3, .stopSignal = signal});
      EXPECT_EQ(outcome.status, 128 + signal);
      EXPECT_NE(outcome.out.find("] Start time\r\n"), std::string::npos);
      EXPECT_EQ(outcome.out.find("End time"), std::string::npos);
      expectEndedBy(log, signal);
      EXPECT_EQ(lines(readFile(log)).size(), 3u);  // nothing more was launched
    }
  }
}

TEST(Stop, CtrlCAtATerminalReachesEachChildOnce) {
  SKIP_ON_WINDOWS("signals: Windows keeps the console's own Ctrl+C and Ctrl+Break");
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  std::string dir = makeTempDir();
  std::string log = dir + "/interrupts.log";
  // The tool leads a session of its own with the terminal as its
  // controlling terminal, as a shell's foreground job does.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, ptsname(terminal), O_RDWR, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir + "/out").c_str(), O_WRONLY | O_CREAT, 0644);
  pid_t tool = spawnSessionLeader({kVellomat, "-p", "2", kProbe, "sigint", log, "3000"}, &actions);
  ASSERT_GT(tool, 0);
  ASSERT_TRUE(waitForLines(log, 2));
  ASSERT_EQ(write(terminal, "\x03", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(tool, &status, 0), tool);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  for (int i = 0; i < 2; ++i) EXPECT_GT(waitpid(-1, nullptr, 0), 0);
  close(terminal);
  EXPECT_EQ(readFile(log), "started\nstarted\ninterrupts 1\ninterrupts 1\n");
}

// ------------------------------------------------------------ measures ----

// The lines after the total, without their CR.
std::vector<std::string> reportLines(const std::string& out) {
  std::vector<std::string> report;
  bool after = false;
  for (std::string line : lines(out)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (after) report.push_back(line);
    after = after || line.rfind("Total miliseconds: ", 0) == 0;
  }
  return report;
}

TEST(Measure, RunStatisticsThroughTheFakeClockAreExact) {
  // In this build each run takes 3, 5, 7, 9 ms, and the batch 54 ms.
  Outcome plain = run(concat({kFakeClock, "-q", "4"}, kTrue));
  Outcome stats = run(concat({kFakeClock, "--stats", "-q", "4"}, kTrue));
  EXPECT_EQ(stats.status, 0);
  // Everything up to the total is what a plain run prints.
  EXPECT_EQ(stats.out.substr(0, plain.out.rfind("Total")), plain.out.substr(0, plain.out.rfind("Total")));
  std::vector<std::string> report = reportLines(stats.out);
  ASSERT_GE(report.size(), 5u) << stats.out;
  EXPECT_EQ(report[0], "Runs: 4, failed: 0");
  EXPECT_EQ(report[1], "Throughput: 74.1 runs per second");
  EXPECT_EQ(report[2],
            "Run time: min 3.000 ms, median 6.000 ms, mean 6.000 ms +/- 2.582 ms, p90 9.000 ms, p99 9.000 ms, "
            "max 9.000 ms");
  EXPECT_EQ(report[3].rfind("Children's CPU time: user ", 0), 0u);
  EXPECT_NE(report[3].find("; per run mean "), std::string::npos);
  // Per run, or unknown where the child's peak is below the tool's own.
  EXPECT_EQ(report[4].rfind("Peak memory ", 0), 0u);
  // Windows gives no peak for some short runs: those are unknown, never 0.
  size_t bars = report.size() > 5 && report[5].rfind("Peak memory unknown ", 0) == 0 ? 6 : 5;
  // Unknown for this system's own reason.
  const std::string reason = kWindows ? ": the system kept no memory figures for them"
                                      : ": Linux counts the launching tool's own peak in each child's";
  for (const std::string& line : report) {
    if (line.rfind("Peak memory unknown ", 0) != 0) continue;
    EXPECT_NE(line.find(reason), std::string::npos) << line;
  }
  ASSERT_GT(report.size(), bars) << stats.out;
  EXPECT_EQ(report[bars], "Run times:");
  EXPECT_EQ(report.size(), bars + 11);  // ten bars
}

// The throughput of the successful runs, and the time-outs, recomputed from
// the runs the export holds. In the fake clock's build the runs take 3, 5,
// 7, ... ms: the later ones pass a bound of 10 ms by as much as the test
// asks, whether or not the tool's wait saw them pass it.
TEST(Measure, ThroughputAndTimeOutsAgreeWithTheRuns) {
  std::string dir = makeTempDir();
  Outcome odd = run({kFakeClock, "--stats", "--export-json", dir + "/odd.json", "-q", "7", kProbe, "odd", "x"});
  ASSERT_EQ(odd.status, 0) << odd.out;
  nlohmann::json batch = nlohmann::json::parse(readFile(dir + "/odd.json"))["batches"][0];
  uint64_t succeeded = 0;
  for (const nlohmann::json& one : batch["runs"]) succeeded += one["exit"] == 0 ? 1 : 0;
  ASSERT_EQ(succeeded, 4u);
  double wall = batch["wallMicros"].get<double>();
  std::vector<std::string> report = reportLines(odd.out);
  ASSERT_GE(report.size(), 2u) << odd.out;
  char expected[128];
  std::snprintf(expected, sizeof expected, "Throughput: %.1f runs per second, %.1f successful", 7 * 1e6 / wall,
                static_cast<double>(succeeded) * 1e6 / wall);
  EXPECT_EQ(report[1], expected);

  Outcome timed = run({kFakeClock, "--stats", "--export-json", dir + "/t.json", "--timeout", "0.01", "-q", "120",
                       kProbe, "run", dir + "/runs.log", "0"});
  ASSERT_EQ(timed.status, 0) << timed.out;
  uint64_t longest = 0;
  nlohmann::json timedJson = nlohmann::json::parse(readFile(dir + "/t.json"));
  for (const nlohmann::json& one : timedJson["batches"][0]["runs"]) {
    uint64_t micros = one["micros"].get<uint64_t>();
    if (micros > 10000) {
      EXPECT_EQ(one["error"], "timeout") << micros;
    }
    if (one["error"] == "timeout") longest = std::max(longest, micros);
  }
  ASSERT_GT(longest, 210000u) << timed.out;
  std::snprintf(expected, sizeof expected,
                "Time limit 0.010 s: the tool fell behind it, a run that timed out ended up to %.3f s past it\r\n",
                static_cast<double>(longest - 10000) / 1e6);
  EXPECT_NE(timed.out.find(expected), std::string::npos) << timed.out;
}

struct FailureCase {
  std::vector<std::string> options;
  std::vector<std::string> child;  // probe mode and its arguments after the log
  int status;
  std::string runsLine;  // "" when no report is asked for
  bool linuxOnly = false;
};

TEST(Measure, FailedRunsAreCountedAndFailOnErrorEndsWith3) {
  const FailureCase cases[] = {
      {{"--stats"}, {"run", "0", "3"}, 0, "Runs: 6, failed: 6 (exit 3: 6)"},
      {{"--stats", "--fail-on-error"}, {"run", "0", "3"}, 3, "Runs: 6, failed: 6 (exit 3: 6)"},
      // The status alone would not say why: the runs line comes with it.
      {{"--fail-on-error"}, {"run", "0", "3"}, 3, "Runs: 6, failed: 6 (exit 3: 6)"},
      {{"--fail-on-error"}, {"run", "0", "0"}, 0, ""},
      {{"--stats", "--fail-on-error"}, {"kill"}, 3, "Runs: 6, failed: 6 (signal 9: 6)", true},
  };
  for (const FailureCase& c : cases) {
    if (kWindows && c.linuxOnly) continue;
    SCOPED_TRACE(joined(c.options) + joined(c.child));
    std::string log = makeTempDir() + "/runs.log";
    std::vector<std::string> args = concat(concat(concat({kVellomat}, c.options), {"-p", "2", "-q", "3", kProbe}),
                                           concat({c.child[0], log}, {c.child.begin() + 1, c.child.end()}));
    Outcome outcome = run(args);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(readRuns(log).size(), 6u);
    std::vector<std::string> report = reportLines(outcome.out);
    EXPECT_EQ(report.empty() ? "" : report[0], c.runsLine) << outcome.out;
  }
}

// The run lines of a CSV export, split into fields.
std::vector<std::vector<std::string>> csvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : lines(text)) {
    std::vector<std::string> fields(1);
    for (char c : line) {
      if (c == ',') {
        fields.emplace_back();
      } else {
        fields.back() += c;
      }
    }
    rows.push_back(fields);
  }
  return rows;
}

TEST(Measure, ExportsHoldWhatTheReportShows) {
  for (const std::string& program : {kVellomat, kVellomatW}) {
    SCOPED_TRACE(program);
    std::string dir = makeTempDir();
    std::vector<std::string> command = {kProbe, "run", dir + "/runs.log", "0"};
    Outcome outcome = run(concat({program, "--stats", "--repeat", "2", "--export-json", dir + "/x.json", "--export-csv",
                                  dir + "/x.csv", "--export-markdown=" + dir + "/x.md", "-p", "2", "-q", "3"},
                                 command));
    ASSERT_EQ(outcome.status, 0) << outcome.out;
    std::vector<uint64_t> totals;
    std::vector<std::string> runLines;
    for (const std::string& line : lines(outcome.out)) {
      if (line.rfind("Total miliseconds: ", 0) == 0) totals.push_back(std::stoull(line.substr(19)));
      if (line.rfind("Run time: ", 0) == 0) runLines.push_back(line.substr(0, line.find('\r')));
    }
    ASSERT_EQ(totals.size(), 2u);
    ASSERT_EQ(runLines.size(), 3u);  // each batch and all together

    nlohmann::json json = nlohmann::json::parse(readFile(dir + "/x.json"));
    EXPECT_EQ(json["format"], "vellomat-export");
    EXPECT_EQ(json["formatVersion"], 2);
    EXPECT_EQ(json["tool"]["name"], program == kVellomat ? "Vellomat" : "VellomatW");
    EXPECT_EQ(json["tool"]["version"], "1.0");
    EXPECT_FALSE(json["host"].get<std::string>().empty());
    std::string text = joined(command);
    EXPECT_EQ(json["command"]["text"], text.substr(0, text.size() - 1));  // no trailing blank
    EXPECT_EQ(json["command"]["words"], command);
    EXPECT_EQ(json["settings"]["parallel"], 2);
    EXPECT_EQ(json["settings"]["runsPerWorker"], 3);
    EXPECT_EQ(json["settings"]["repeat"], 2);
    EXPECT_EQ(json["settings"]["warmupRuns"], 0);
    EXPECT_TRUE(json["sweep"].is_null());
    ASSERT_EQ(json["batches"].size(), 2u);
    std::vector<std::vector<std::string>> csv = csvRows(readFile(dir + "/x.csv"));
    ASSERT_EQ(csv.size(), 13u);  // a header and a row a run
    EXPECT_EQ(csv[0],
              (std::vector<std::string>{"batch", "parallel", "repeat", "worker", "run", "startMicros", "micros", "exit",
                                        "signal", "error", "userMicros", "systemMicros", "peakKiB", "dueMicros"}));
    for (size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      const nlohmann::json& batch = json["batches"][i];
      EXPECT_EQ(batch["index"], i);
      EXPECT_EQ(batch["repeat"], i);
      EXPECT_EQ(batch["parallel"], 2);
      EXPECT_EQ(batch["totalMs"], totals[i]);
      EXPECT_LE(batch["wallMicros"].get<uint64_t>() / 1000, totals[i] + 1);
      std::string start = batch["start"];
      EXPECT_TRUE(start.size() == 24 && start[10] == 'T' && start[19] == '.' && start[23] == 'Z') << start;
      const nlohmann::json& summary = batch["summary"];
      EXPECT_EQ(summary["runs"], 6);
      EXPECT_EQ(summary["failed"], 0);
      const nlohmann::json& times = summary["runTimeMicros"];
      // The printed line, from the exported microseconds.
      auto ms = [](const nlohmann::json& micros) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", micros.get<double>() / 1000);
        return std::string(text);
      };
      EXPECT_EQ(runLines[i], "Run time: min " + ms(times["min"]) + " ms, median " + ms(times["median"]) + " ms, mean " +
                                 ms(times["mean"]) + " ms +/- " + ms(times["stddev"]) + " ms, p90 " + ms(times["p90"]) +
                                 " ms, p99 " + ms(times["p99"]) + " ms, max " + ms(times["max"]) + " ms");
      uint64_t counted = 0;
      for (const auto& bin : summary["histogram"]) counted += bin["count"].get<uint64_t>();
      EXPECT_EQ(counted, 6u);
      // Every run: each worker's three, in order, each starting after the last ended.
      const nlohmann::json& runs = batch["runs"];
      ASSERT_EQ(runs.size(), 6u);
      std::vector<uint64_t> micros;
      uint64_t user = 0;
      for (size_t r = 0; r < 6; ++r) {
        const nlohmann::json& one = runs[r];
        EXPECT_EQ(one["worker"], r / 3);
        EXPECT_EQ(one["run"], r % 3);
        EXPECT_EQ(one["exit"], 0);
        EXPECT_TRUE(one["signal"].is_null());
        EXPECT_TRUE(one["error"].is_null());
        // Wine keeps no memory figures for a process that has ended; on
        // Linux a child's peak below the tool's own is unknown: null.
        if (!kWindows && !one["peakKiB"].is_null()) {
          EXPECT_GT(one["peakKiB"].get<uint64_t>(), 0u);
        }
        std::string peak = one["peakKiB"].is_null() ? "" : std::to_string(one["peakKiB"].get<uint64_t>());
        if (r % 3 > 0) {
          EXPECT_GE(one["startMicros"].get<uint64_t>(),
                    runs[r - 1]["startMicros"].get<uint64_t>() + runs[r - 1]["micros"].get<uint64_t>());
        }
        micros.push_back(one["micros"]);
        user += one["userMicros"].get<uint64_t>();
        // The CSV row of the same run.
        const std::vector<std::string>& row = csv[1 + i * 6 + r];
        EXPECT_EQ(row,
                  (std::vector<std::string>{std::to_string(i), "2", std::to_string(i), std::to_string(r / 3),
                                            std::to_string(r % 3), std::to_string(one["startMicros"].get<uint64_t>()),
                                            std::to_string(one["micros"].get<uint64_t>()), "0", "", "",
                                            std::to_string(one["userMicros"].get<uint64_t>()),
                                            std::to_string(one["systemMicros"].get<uint64_t>()), peak, ""}));
      }
      std::sort(micros.begin(), micros.end());
      EXPECT_EQ(times["min"], micros.front());
      EXPECT_EQ(times["max"], micros.back());
      EXPECT_EQ(times["median"], (micros[2] + micros[3]) / 2.0);
      EXPECT_EQ(summary["cpuMicros"]["user"], user);
    }

    std::string markdown = readFile(dir + "/x.md");
    EXPECT_NE(markdown.find("| 1 | 2 | " + json["batches"][1]["start"].get<std::string>() + " | " +
                            std::to_string(totals[1]) + " | 6 | 0 | none |"),
              std::string::npos)
        << markdown;
    // The totals' spread, as the report's totals line gives it.
    double median = static_cast<double>(totals[0] + totals[1]) / 2;
    auto decimal = [](const char* pattern, double value) {
      char text[32];
      std::snprintf(text, sizeof text, pattern, value);
      return std::string(text);
    };
    const nlohmann::json& spread = json["totalsMs"];
    EXPECT_EQ(spread["min"], std::min(totals[0], totals[1]));
    EXPECT_EQ(spread["max"], std::max(totals[0], totals[1]));
    EXPECT_EQ(spread["median"], median);
    EXPECT_NE(outcome.out.find(decimal(", median %g ms, max ", median) + std::to_string(spread["max"].get<uint64_t>()) +
                               " ms\r\nAll batches:"),
              std::string::npos)
        << outcome.out;
    EXPECT_NE(markdown.find("Totals of 2 batches"), std::string::npos);
    EXPECT_NE(markdown.find(decimal(", median %.1f ms,", median)), std::string::npos) << markdown;
  }
}

// Runs that fail with many codes make a long failures cell: the Markdown
// row keeps it whole, each code as the JSON counts it.
TEST(Measure, AMarkdownRowKeepsEveryFailureCode) {
  SKIP_ON_WINDOWS("exit codes from the process id need a shell");
  std::string dir = makeTempDir();
  Outcome outcome = run({kVellomat, "--export-markdown", dir + "/m.md", "--export-json", dir + "/m.json",
                         "--output=null", "-p", "2", "-q", "100", "sh", "-c", "exit $(($$ % 97 + 1))"});
  ASSERT_EQ(outcome.status, 0) << outcome.out;
  nlohmann::json json = nlohmann::json::parse(readFile(dir + "/m.json"));
  const nlohmann::json& failures = json["batches"][0]["summary"]["failures"];
  ASSERT_GT(failures.size(), 40u) << "too few codes to make a long row";
  std::string markdown = readFile(dir + "/m.md");
  std::string row = markdown.substr(markdown.find("\n| 0 | 2 | "));
  row = row.substr(1, row.find('\n', 1) - 1);
  for (const auto& failure : failures) {
    std::string cell = "exit " + failure["code"].dump() + ": " + failure["count"].dump();
    EXPECT_NE(row.find(cell), std::string::npos) << cell << " missing from " << row;
  }
  EXPECT_EQ(row.substr(row.size() - 2), " |") << row;
}

TEST(Measure, ACommandTextThatIsNotUtf8StillExports) {
  SKIP_ON_WINDOWS("argument bytes that are not UTF-8: a Linux decision");
  std::string dir = makeTempDir();
  Outcome outcome = run(concat({kVellomat, "--export-json", dir + "/x.json"}, concat(kTrue, {"caf\xe9"})));
  ASSERT_EQ(outcome.status, 0);
  nlohmann::json json = nlohmann::json::parse(readFile(dir + "/x.json"));
  EXPECT_EQ(json["command"]["text"], "/bin/true caf\xef\xbf\xbd");  // the byte became U+FFFD
}

std::vector<std::string> temporariesIn(const std::string& dir);

// An export named by a symbolic link is written to the link's target, its
// temporary beside the target: the rename at the end leaves the link a link.
TEST(Measure, AnExportNamedByALinkIsWrittenToItsTarget) {
  for (const std::string& program : {kVellomat, kVellomatW}) {
    SCOPED_TRACE(program);
    std::string dir = makeTempDir();
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
    writeFile(dir + "/sub/x.json", "old");
    std::filesystem::create_symlink("sub/x.json", dir + "/latest.json");
    Outcome outcome = run(concat({program, "--export-json", dir + "/latest.json"}, kTrue));
    ASSERT_EQ(outcome.status, 0) << outcome.out;
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "/latest.json"));
    EXPECT_TRUE(nlohmann::json::accept(readFile(dir + "/sub/x.json"))) << readFile(dir + "/sub/x.json");
    EXPECT_EQ(temporariesIn(dir), std::vector<std::string>{});
    EXPECT_EQ(temporariesIn(dir + "/sub"), std::vector<std::string>{});
  }
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> found;
  for (std::string word; in >> word;) found.push_back(word);
  return found;
}

TEST(Measure, SweepRunsOneBatchPerCountAndMarksTheBest) {
  std::string log = makeTempDir() + "/runs.log";
  Outcome outcome = run({kVellomat, "--sweep", "1,3", "-q", "2", kProbe, "run", log, "50"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(readRuns(log).size(), 8u);
  std::vector<std::string> last = reportLines(outcome.out.substr(outcome.out.rfind("Start time")));
  ASSERT_EQ(last.size(), 4u) << outcome.out;
  EXPECT_EQ(last[0], "Sweep, 2 runs per worker:");
  std::vector<std::string> first = words(last[2]);
  std::vector<std::string> second = words(last[3]);
  ASSERT_EQ(first.size(), 8u) << last[2];  // seven columns and a bar
  ASSERT_EQ(second.size(), 9u) << last[3];
  EXPECT_EQ(first[0], "1");
  EXPECT_EQ(first[3], "1.00");  // speedup and efficiency of the first row
  EXPECT_EQ(first[4], "1.00");
  EXPECT_EQ(second[0], "3");
  // Three workers sleep side by side: the second row is the best.
  EXPECT_EQ(second.back(), "best");
  EXPECT_EQ(last[2].find("best"), std::string::npos);
}

// Through the fake clock each reading comes 1 ms later than the one before,
// so a batch's runs a second are known in advance, and fall as the session
// goes on, as on a machine that drifts: a batch of n runs that begins at
// reading r lasts (r + 1) + ... + (r + 2n + 1) ms.
TEST(Measure, SweepFiguresThroughTheFakeClockAreExact) {
  // From the top down, one run a worker: 4 runs in 54 ms, 2 in 70, 1 in 57.
  // Each row is measured against -p 1, the last.
  Outcome down = run(concat({kFakeClock, "--sweep", "4,2,1", "-q", "1"}, kTrue));
  ASSERT_EQ(down.status, 0) << down.out;
  std::vector<std::string> table = reportLines(down.out.substr(down.out.rfind("Start time")));
  ASSERT_EQ(table.size(), 5u) << down.out;
  const std::vector<std::vector<std::string>> want = {
      {"4", "74.1", "4.22", "1.06"}, {"2", "28.6", "1.63", "0.81"}, {"1", "17.5", "1.00", "1.00"}};
  for (size_t i = 0; i < want.size(); ++i) {
    std::vector<std::string> row = words(table[2 + i]);
    ASSERT_GE(row.size(), 5u) << table[2 + i];
    EXPECT_EQ((std::vector<std::string>{row[0], row[2], row[3], row[4]}), want[i]) << table[2 + i];
    // Only -p 4 comes near the most runs a second.
    EXPECT_EQ(row.back() == "best", i == 0) << table[2 + i];
  }

  // Three repeats taking turns: -p 1 makes 14.493 runs a second, -p 4
  // 14.815 and -p 2 10.526. -p 1 is within 5 % of the most: it is the knee.
  std::string dir = makeTempDir();
  Outcome turns = run(
      concat({kFakeClock, "--sweep", "1,4,2", "--repeat", "3", "--export-json", dir + "/x.json", "-q", "1"}, kTrue));
  ASSERT_EQ(turns.status, 0) << turns.out;
  nlohmann::json json = nlohmann::json::parse(readFile(dir + "/x.json"));
  const nlohmann::json& batches = json["batches"];
  ASSERT_EQ(batches.size(), 9u);
  for (size_t i = 0; i < batches.size(); ++i) {
    EXPECT_EQ(batches[i]["index"], i);
    EXPECT_EQ(batches[i]["parallel"], (std::vector<int>{1, 4, 2})[i % 3]) << i;
    EXPECT_EQ(batches[i]["repeat"], i / 3) << i;
  }
  const nlohmann::json& rows = json["sweep"];
  ASSERT_EQ(rows.size(), 3u);
  const double rates[] = {14.493, 14.815, 10.526};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const nlohmann::json& row = rows[i];
    EXPECT_EQ(row["parallel"], batches[i]["parallel"]);
    EXPECT_EQ(row["batches"], 3);
    EXPECT_EQ(row["runsPerSecond"], rates[i]);
    EXPECT_EQ(row["best"], i == 0);
    // The spread of the row's three totals, whatever the real clock gave them.
    std::vector<uint64_t> totals;
    for (size_t b = i; b < batches.size(); b += 3) totals.push_back(batches[b]["totalMs"]);
    std::sort(totals.begin(), totals.end());
    EXPECT_EQ(row["totalsMs"]["min"], totals[0]);
    EXPECT_EQ(row["totalsMs"]["median"], static_cast<double>(totals[1]));
    EXPECT_EQ(row["totalsMs"]["max"], totals[2]);
  }
  // The report's totals line per row comes before the table.
  EXPECT_NE(turns.out.find("\r\nTotals of 3 batches of -p 4: mean "), std::string::npos) << turns.out;
  EXPECT_FALSE(json.contains("totalsMs"));
}

TEST(Measure, OutputGoesWhereAskedAndWarmupRunsAreNotCounted) {
  std::string dir = makeTempDir();
  Outcome toFile = run(concat({kVellomat, "--output=" + dir + "/children.txt", "-p", "2"}, echoing({"child"})));
  EXPECT_EQ(toFile.status, 0);
  EXPECT_EQ(toFile.out.find("child\n"), std::string::npos);
  EXPECT_EQ(readFile(dir + "/children.txt"), "child\nchild\n");
  Outcome discarded = run(concat({kVellomat, "--output=null"}, echoing({"child"})));
  EXPECT_EQ(discarded.out.find("child\n"), std::string::npos);
  Outcome unwritable = run(concat({kVellomat, "--output=" + dir + "/no/such/folder"}, kTrue));
  EXPECT_EQ(unwritable.status, 2);
  EXPECT_NE(unwritable.err.find("Vellomat: Error opening output file: " + dir + "/no/such/folder"), std::string::npos)
      << unwritable.err;

  std::string log = dir + "/runs.log";
  Outcome warmed = run({kVellomat, "--warmup", "3", "--stats", "-q", "2", kProbe, "run", log, "0"});
  EXPECT_EQ(warmed.status, 0);
  EXPECT_EQ(readRuns(log).size(), 5u);
  EXPECT_EQ(reportLines(warmed.out)[0], "Runs: 2, failed: 0");
}

TEST(Measure, RepeatPrintsEveryBatchAndTheTotalsSpread) {
  Outcome outcome = run(concat({kVellomat, "--repeat", "3"}, kTrue));
  EXPECT_EQ(outcome.status, 0);
  std::vector<std::string> all = lines(outcome.out);
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const std::string& l) { return l.find("] Start time") != std::string::npos; }),
            3);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().rfind("Totals of 3 batches: mean ", 0), 0u) << all.back();
}

TEST(Measure, AWrongOptionIsOneLineOnStandardErrorWithTheOptionItLikelyMeant) {
  const struct {
    std::vector<std::string> args;
    std::string line;  // after "Vellomat: "
  } cases[] = {
      {{"--stat", "x"}, "Unknown option: --stat (did you mean --stats?)"},
      {{"--warmpu", "2", "x"}, "Unknown option: --warmpu (did you mean --warmup?)"},  // two letters swapped
      {{"--outptu=null", "x"}, "Unknown option: --outptu=null (did you mean --output?)"},
      {{"--parameter-lists", "n", "a,b", "x"}, "Unknown option: --parameter-lists (did you mean --parameter-list?)"},
      {{"--bogus", "x"}, "Unknown option: --bogus (see Vellomat --help)"},  // near nothing
      {{"--st", "x"}, "Unknown option: --st (see Vellomat --help)"},        // too short to guess from
      {{"--repeat", "two", "x"}, "Invalid value for --repeat: two"},
      {{"--peak=lanucher", "x"}, "Invalid value for --peak: lanucher"},
  };
  for (const std::string& program : {kVellomat, kVellomatW}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(program + " " + joined(c.args));
      Outcome outcome = run(concat({program}, c.args));
      EXPECT_EQ(outcome.status, 1);
      // Standard output has the banner alone; the reason is one line of its own.
      EXPECT_EQ(outcome.out, kBanner);
      size_t at = outcome.err.find("Vellomat: " + c.line);
      ASSERT_NE(at, std::string::npos) << outcome.err;
      EXPECT_NE(std::string("\r\n").find(outcome.err[at + 10 + c.line.size()]), std::string::npos) << outcome.err;
    }
  }
}

// A pseudo-terminal of some width; what the program shows on it.
struct Terminal {
  int main;
  int side;
};

Terminal openTerminal(unsigned short columns) {
  Terminal terminal{posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC), -1};
  EXPECT_GE(terminal.main, 0);
  EXPECT_EQ(grantpt(terminal.main), 0);
  EXPECT_EQ(unlockpt(terminal.main), 0);
  winsize size{};
  size.ws_col = columns;
  size.ws_row = 24;
  EXPECT_EQ(ioctl(terminal.main, TIOCSWINSZ, &size), 0);
  terminal.side = open(ptsname(terminal.main), O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(terminal.side, 0);
  return terminal;
}

std::string closeTerminal(Terminal terminal) {
  close(terminal.side);
  std::string shown;
  char buffer[4096];
  for (ssize_t got = 0; (got = read(terminal.main, buffer, sizeof buffer)) > 0;) {
    shown.append(buffer, static_cast<size_t>(got));
  }
  close(terminal.main);
  return shown;
}

// The progress frames among what a terminal showed: the stretches that a
// carriage return begins and that hold "runs".
std::vector<std::string> progressFrames(const std::string& shown) {
  std::vector<std::string> frames;
  for (size_t at = shown.find('\r'); at != std::string::npos; at = shown.find('\r', at + 1)) {
    size_t end = shown.find_first_of("\r\n", at + 1);
    std::string frame = shown.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    if (frame.find(" runs") != std::string::npos) frames.push_back(frame);
  }
  return frames;
}

TEST(Measure, ProgressShowsOnATerminalOnceABatchLastsTwoSeconds) {
  SKIP_ON_WINDOWS("a pseudo-terminal is a POSIX matter; under Wine, standard error is never a console here");
  const struct {
    std::vector<std::string> options;  // measuring ones, with or without the children's output
    const char* runs;                  // of 150 ms each
    const char* first;                 // how the first frame starts; "" for none
    const char* frameEnd;  // what follows a frame's text: the children's share leaves the cursor at its start
  } cases[] = {
      {{"--output=null"}, "16", "-p 1: ", "\r"},
      {{"--stats"}, "16", "-p 1: ", "\r\r"},
      {{"--stats"}, "4", "", ""},  // over before a line would help
      // Candidates' batches in turns print nothing as they end: the session's time counts.
      {{"--parameter-list", "n", "a,b", "--repeat", "6"}, "2", "{n=", "\r\r"},
  };
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.options) + " -q " + c.runs);
    std::string dir = makeTempDir();
    std::vector<std::string> batch =
        concat(concat({kVellomat}, c.options), {"-q", c.runs, kProbe, "run", dir + "/runs.log", "150"});
    // Held to one core, candidates take turns rather than run side by side.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (c.options[0] == "--parameter-list") {
      ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    }
    Terminal terminal = openTerminal(80);
    Outcome onTerminal = run(batch, {.errFd = terminal.side, .outFd = terminal.side});
    sched_setaffinity(0, sizeof before, &before);
    std::string shown = closeTerminal(terminal);
    EXPECT_EQ(onTerminal.status, 0);
    std::vector<std::string> frames = progressFrames(shown);
    EXPECT_EQ(frames.empty(), std::string(c.first).empty()) << shown;
    if (frames.empty()) continue;
    EXPECT_EQ(frames[0].rfind(c.first, 0), 0u) << frames[0];
    EXPECT_NE(shown.find(frames[0] + c.frameEnd), std::string::npos);
    // Each of the candidates' batches is over in 0.3 s: only the session's time shows them.
    if (c.options[0] != "--parameter-list") {
      // Two seconds in: about 13 of the 16 runs done.
      EXPECT_EQ(frames[0].find(": 0 of 16 runs"), std::string::npos) << frames[0];
      // No frame before the start stamp, and none after the end stamp.
      EXPECT_LT(shown.find("Start time"), shown.find(frames[0]));
      EXPECT_GT(shown.find("End time"), shown.rfind(frames.back()));
    }
    if (&c != &cases[0]) continue;

    int file = open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    Outcome inFile = run(batch, {.errFd = file});
    close(file);
    EXPECT_EQ(inFile.status, 0);
    EXPECT_EQ(readFile(dir + "/err"), "");
  }
}

TEST(Measure, ProgressFitsANarrowTerminalAndNamesItsBatch) {
  SKIP_ON_WINDOWS("a pseudo-terminal is a POSIX matter");
  std::string dir = makeTempDir();
  Terminal terminal = openTerminal(40);
  Outcome outcome = run({kVellomat, "--output=null", "--warmup", "16", "--repeat", "2", "-q", "16", kProbe, "run",
                         dir + "/runs.log", "150"},
                        {.errFd = terminal.side});
  std::string shown = closeTerminal(terminal);
  EXPECT_EQ(outcome.status, 0);
  std::vector<std::string> frames = progressFrames(shown);
  ASSERT_FALSE(frames.empty()) << shown;
  bool warmup = false;
  bool second = false;
  for (const std::string& frame : frames) {
    EXPECT_LE(frame.size(), 39u) << frame;  // never wraps a 40-column line
    warmup = warmup || frame.rfind("warm-up: ", 0) == 0;
    second = second || frame.rfind("-p 1, batch 2 of 2", 0) == 0;
  }
  EXPECT_TRUE(warmup) << shown;
  EXPECT_TRUE(second) << shown;
}

TEST(Measure, ProgressIsWipedWhenTheBatchIsStopped) {
  SKIP_ON_WINDOWS("signals and pseudo-terminals are POSIX matters");
  std::string dir = makeTempDir();
  Terminal terminal = openTerminal(60);
  Outcome outcome =
      run({kVellomat, "--output=null", "-q", "30", kProbe, "run", dir + "/runs.log", "150"},
          {.signalLog = dir + "/runs.log", .signalLines = 18, .stopSignal = SIGTERM, .errFd = terminal.side});
  std::string shown = closeTerminal(terminal);
  EXPECT_EQ(outcome.status, 128 + SIGTERM);
  ASSERT_FALSE(progressFrames(shown).empty()) << shown;
  // The last thing on the line is a blank line, and the cursor at its start.
  std::string wipe = "\r" + std::string(59, ' ') + "\r";
  ASSERT_GE(shown.size(), wipe.size());
  EXPECT_EQ(shown.substr(shown.size() - wipe.size()), wipe);
}

TEST(Measure, AnIgnoredSigchldStillCountsEveryFailure) {
  SKIP_ON_WINDOWS("SIGCHLD is a POSIX matter");
  Outcome outcome = run({"/usr/bin/env", "--ignore-signal=CHLD", kVellomat, "--stats", "--fail-on-error", "-p", "2",
                         "-q", "3", "/bin/false"});
  EXPECT_EQ(outcome.status, 3) << outcome.out;
  std::vector<std::string> report = reportLines(outcome.out);
  ASSERT_FALSE(report.empty()) << outcome.out;
  EXPECT_EQ(report[0], "Runs: 6, failed: 6 (exit 1: 6)");
}

struct RefusalCase {
  std::vector<std::string> options;  // {dir} stands for the test's folder
  std::string line;                  // what the tool says
  int status;
  bool toStdoutFile = false;  // standard output goes to {dir}/out
};

std::string inDir(std::string text, const std::string& dir) {
  for (size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}")) text.replace(at, 5, dir);
  return text;
}

TEST(Measure, WhatWouldLoseResultsIsRefusedBeforeAnyRun) {
  const RefusalCase cases[] = {
      {{"--sweep", "2,4", "-p", "3"}, "Both -p and --sweep give the parallel count: use one of them", 1},
      {{"--sweep", "2,2"}, "--sweep names the parallel count 2 twice", 1},
      {{"--output={dir}/a", "--export-json", "{dir}/a"}, "--output and --export-json name the same file: {dir}/a", 1},
      {{"--export-csv", "{dir}/a", "--export-markdown", "{dir}/a"},
       "--export-csv and --export-markdown name the same file: {dir}/a",
       1},
      // Two spellings of one existing file.
      {{"--export-json", "{dir}/keep", "--export-csv", "{dir}/./keep"},
       "--export-json and --export-csv name the same file: {dir}/./keep",
       1},
      {{"--export-json", "{dir}/a", "--export-html", "{dir}/a"},
       "--export-json and --export-html name the same file: {dir}/a",
       1},
      {{"--export-csv", "{dir}/out"}, "--export-csv names the file standard output goes to: {dir}/out", 1, true},
      {{"--export-html", "{dir}/out"}, "--export-html names the file standard output goes to: {dir}/out", 1, true},
      {{"--output={dir}/out"}, "--output names the file standard output goes to: {dir}/out", 1, true},
      {{"--export-json", "{dir}/fine.json", "--export-csv", "{dir}/no/such/x.csv"},
       "Error opening export file: {dir}/no/such/x.csv",
       2},
      {{"--export-html", "{dir}/no/such/x.html"}, "Error opening export file: {dir}/no/such/x.html", 2},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(joined(c.options));
    if (kWindows && c.toStdoutFile) continue;  // the harness gives Wine its standard output through a pipe
    std::string dir = makeTempDir();
    writeFile(dir + "/keep", "old\n");
    std::vector<std::string> options;
    for (const std::string& option : c.options) options.push_back(inDir(option, dir));
    std::vector<std::string> args = concat(concat({kVellomat}, options), {kProbe, "run", dir + "/runs.log", "0"});
    Options how;
    if (c.toStdoutFile) how.outFile = dir + "/out";
    Outcome outcome = run(args, how);
    std::string out = c.toStdoutFile ? readFile(dir + "/out") : outcome.out;
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_NE(outcome.err.find("Vellomat: " + inDir(c.line, dir)), std::string::npos) << outcome.err;
    EXPECT_EQ(out.find("Start time"), std::string::npos) << out;
    EXPECT_FALSE(fileExists(dir + "/runs.log"));
    EXPECT_EQ(readFile(dir + "/keep"), "old\n");
    // Nothing half-written is left behind.
    EXPECT_EQ(listDir(dir), c.toStdoutFile ? "keep out" : "keep");
  }
}

TEST(Measure, AClosedStandardOutputKeepsTheChildrenFileTheirs) {
  SKIP_ON_WINDOWS("a closed descriptor 1 is a POSIX matter");
  std::string dir = makeTempDir();
  Outcome outcome = run(concat({kVellomat, "--output=" + dir + "/children.txt", "-p", "2"}, echoing({"child"})),
                        {.closeStdout = true});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(readFile(dir + "/children.txt"), "child\nchild\n");
}

// Through the fake clock the runs take 3, 5, 7 and 9 ms: one check holds,
// one cannot. The table comes last, the exports hold the same, and the
// status is 4; a failed run under --fail-on-error keeps its 3.
TEST(Measure, AFailedCheckEndsWith4AfterTheExportsAreWritten) {
  std::string dir = makeTempDir();
  Outcome outcome = run(concat({kFakeClock, "--check", "median==6ms", "--check", "p99 < 9ms", "--export-json",
                                dir + "/x.json", "--export-markdown", dir + "/x.md", "-q", "4"},
                               kTrue));
  EXPECT_EQ(outcome.status, 4);
  std::vector<std::string> report = reportLines(outcome.out);
  const std::vector<std::string> table = {
      "Checks: 1 of 2 failed",
      "  batch  check        measured  result",
      "  -p 1   median==6ms  6.000 ms  pass",
      "  -p 1   p99 < 9ms    9.000 ms  FAIL",
  };
  EXPECT_EQ(report, table) << outcome.out;
  nlohmann::ordered_json json = nlohmann::ordered_json::parse(readFile(dir + "/x.json"));
  EXPECT_EQ(json["settings"]["checks"], (nlohmann::json{"median==6ms", "p99 < 9ms"}));
  const nlohmann::ordered_json& batch = json["batches"][0];
  // The checks come right before the runs, which stay the batch's last field.
  std::vector<std::string> keys;
  for (const auto& item : batch.items()) keys.push_back(item.key());
  ASSERT_GE(keys.size(), 2u);
  EXPECT_EQ(keys[keys.size() - 2], "checks");
  EXPECT_EQ(keys.back(), "runs");
  const nlohmann::ordered_json& failed = batch["checks"][1];
  EXPECT_EQ(failed["figure"], "p99");
  EXPECT_EQ(failed["operator"], "<");
  EXPECT_EQ(failed["limit"], 9000);
  EXPECT_EQ(failed["measured"], 9000);
  EXPECT_EQ(failed["unit"], "micros");
  EXPECT_EQ(failed["pass"], false);
  EXPECT_EQ(batch["checks"][0]["pass"], true);
  std::string markdown = readFile(dir + "/x.md");
  EXPECT_NE(markdown.find("| 0 | `p99 < 9ms` | 9.000 ms | **FAIL** |"), std::string::npos) << markdown;

  struct Case {
    std::vector<std::string> options;
    std::string status;  // the child's exit status
    int expected;
  };
  const Case cases[] = {
      {{"--check", "failed==0"}, "0", 0},
      {{"--check", "failed==0"}, "3", 4},
      {{"--check", "failed==0", "--fail-on-error"}, "3", 3},
      {{"--check", "failed==6", "--check", "failed>=100%"}, "3", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.options) + c.status);
    std::vector<std::string> args = concat(concat({kVellomat}, c.options), {"-p", "2", "-q", "3", kProbe});
    EXPECT_EQ(run(concat(args, {"run", dir + "/runs.log", "0", c.status})).status, c.expected);
  }
}

// A check that cannot be judged is refused before anything runs, with the
// usage text and status 1.
TEST(Measure, ABadCheckIsRefusedWithWhyBeforeAnyRun) {
  const std::pair<std::string, std::string> cases[] = {
      {"medain<20ms", "Invalid value for --check: medain<20ms: unknown figure \"medain\""},
      {"median<20", "Invalid value for --check: median<20: a time needs its unit: us, ms or s"},
      {"p99<5kg", "Invalid value for --check: p99<5kg: unknown unit \"kg\""},
      {"failed<2ms", "Invalid value for --check: failed<2ms: failed takes a whole count of runs, or a share with %"},
      {"response.p99<50ms", "Invalid value for --check: response.p99<50ms: response.p99 is measured only at a --rate"},
  };
  for (const auto& [expression, complaint] : cases) {
    SCOPED_TRACE(expression);
    std::string log = makeTempDir() + "/runs.log";
    Outcome outcome = run({kVellomat, "--check", expression, kProbe, "run", log, "0"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, kBanner);
    EXPECT_NE(outcome.err.find("Vellomat: " + complaint), std::string::npos) << outcome.err;
    EXPECT_TRUE(readRuns(log).empty());
  }
}

// When runs fail, the successful runs' times stand apart, in the report
// and in the export, as the runs themselves give them.
TEST(Measure, TheSuccessfulRunsTimesStandApartWhenRunsFail) {
  SKIP_ON_WINDOWS("the child is the POSIX shell");
  std::string dir = makeTempDir();
  Outcome outcome = run({kVellomat, "--stats", "--check", "ok.max<=1000s", "--export-json", dir + "/x.json", "-p", "2",
                         "-q", "4", "sh", "-c", "exit $((VELLOMAT_RUN % 2))"});
  EXPECT_EQ(outcome.status, 0);
  std::vector<std::string> report = reportLines(outcome.out);
  ASSERT_GE(report.size(), 4u) << outcome.out;
  EXPECT_EQ(report[0], "Runs: 8, failed: 4 (exit 1: 4)");
  EXPECT_EQ(report[3].rfind("Run time of the 4 successful runs (4 failed left out): min ", 0), 0u) << outcome.out;
  nlohmann::json json = nlohmann::json::parse(readFile(dir + "/x.json"));
  const nlohmann::json& batch = json["batches"][0];
  std::vector<uint64_t> succeeded;
  for (const auto& one : batch["runs"]) {
    if (one["exit"] == 0) succeeded.push_back(one["micros"].get<uint64_t>());
  }
  std::sort(succeeded.begin(), succeeded.end());
  ASSERT_EQ(succeeded.size(), 4u);
  const nlohmann::json& apart = batch["summary"]["succeeded"];
  EXPECT_EQ(apart["runs"], 4);
  EXPECT_EQ(apart["runTimeMicros"]["min"], succeeded.front());
  EXPECT_EQ(apart["runTimeMicros"]["median"], (succeeded[1] + succeeded[2]) / 2.0);
  EXPECT_EQ(apart["runTimeMicros"]["max"], succeeded.back());
  EXPECT_EQ(batch["checks"][0]["measured"], succeeded.back());
  // Without a failure the successful runs are all the runs: nothing apart.
  ASSERT_EQ(run({kVellomat, "--export-json", dir + "/y.json", "-q", "2", "true"}).status, 0);
  EXPECT_TRUE(nlohmann::json::parse(readFile(dir + "/y.json"))["batches"][0]["summary"]["succeeded"].is_null());
}

TEST(Measure, ABatchWithoutRunsSaysSoAndExportsNull) {
  std::string dir = makeTempDir();
  Outcome outcome = run(
      concat({kVellomat, "--stats", "--export-json", dir + "/x.json", "--export-markdown", dir + "/x.md", "-q", "-1"},
             concat(kTrue, {"a`b"})));
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(reportLines(outcome.out), std::vector<std::string>{"Runs: 0 (no runs to measure)"}) << outcome.out;
  nlohmann::json json = nlohmann::json::parse(readFile(dir + "/x.json"));
  const nlohmann::json& batch = json["batches"][0];
  EXPECT_TRUE(batch["summary"]["runTimeMicros"].is_null());
  EXPECT_EQ(batch["summary"]["runs"], 0);
  EXPECT_EQ(batch["runs"], nlohmann::json::array());
  // Markdown shows the command as it is, backtick and all.
  std::string text = joined(kTrue) + "a`b";
  EXPECT_NE(readFile(dir + "/x.md").find("Command: ``" + text + "``"), std::string::npos) << readFile(dir + "/x.md");
}

TEST(Measure, AWindowsCrashIsAnExitStatusNotASignal) {
  SKIP_ON_LINUX("a crash status is a Windows matter");
  std::string dir = makeTempDir();
  Outcome outcome = run({kVellomat, "--stats", "--export-json", dir + "/x.json", kProbe, "crash", dir + "/runs.log"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(reportLines(outcome.out)[0], "Runs: 1, failed: 1 (exit 3221225477: 1)");
  nlohmann::json run = nlohmann::json::parse(readFile(dir + "/x.json"))["batches"][0]["runs"][0];
  EXPECT_EQ(run["exit"].get<uint64_t>(), 3221225477u);
  EXPECT_TRUE(run["signal"].is_null());
}

// ------------------------------------------------------------ pacing ----

std::string millisText(uint64_t micros) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(micros) / 1000);
  return text;
}

// A child that sleeps this long, on either system.
std::vector<std::string> sleeping(int ms) {
  return {kProbe, "run", kWindows ? "NUL" : "/dev/null", std::to_string(ms)};
}

nlohmann::json firstBatch(const std::string& path) { return nlohmann::json::parse(readFile(path))["batches"][0]; }

// Through the fake clock, whose sleeps end exactly at their instant and
// whose k-th reading is k ms after the one before: one worker at 10 runs a
// second is always early, so each run starts one reading after its due
// time, and each reading is a millisecond longer than the one before.
TEST(Pace, DueTimesLatenessAndResponseThroughTheFakeClockAreExact) {
  std::string dir = makeTempDir();
  Outcome outcome =
      run(concat({kFakeClock, "--stats", "--rate", "10", "--export-json", dir + "/x.json", "-q", "3"}, kTrue));
  ASSERT_EQ(outcome.status, 0) << outcome.out;
  nlohmann::json batch = firstBatch(dir + "/x.json");
  const nlohmann::json& runs = batch["runs"];
  ASSERT_EQ(runs.size(), 3u);
  std::vector<uint64_t> lateness;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(runs[i]["dueMicros"], i * 100000);
    lateness.push_back(runs[i]["startMicros"].get<uint64_t>() - runs[i]["dueMicros"].get<uint64_t>());
    // Launch and end are consecutive readings.
    EXPECT_EQ(runs[i]["micros"].get<uint64_t>(), lateness[i] + 1000);
  }
  EXPECT_EQ(lateness[1], lateness[0] + 2000);
  EXPECT_EQ(lateness[2], lateness[1] + 2000);
  const nlohmann::json& rate = batch["summary"]["rate"];
  EXPECT_EQ(rate["asked"], 10);
  EXPECT_EQ(rate["late"]["count"], lateness[0] > 1000 ? 3 : 2);
  EXPECT_EQ(rate["late"]["medianMicros"], lateness[1]);
  EXPECT_EQ(rate["late"]["maxMicros"], lateness[2]);
  // Due to end: the lateness and the run's own time.
  EXPECT_EQ(rate["responseMicros"]["min"], 2 * lateness[0] + 1000);
  EXPECT_EQ(rate["responseMicros"]["max"], 2 * lateness[2] + 1000);
  EXPECT_EQ(batch["summary"]["runTimeMicros"]["max"], lateness[2] + 1000);
  double span = static_cast<double>(runs[2]["startMicros"].get<uint64_t>() + 100000) / 1e6;
  EXPECT_NEAR(rate["achieved"].get<double>(), 3 / span, 0.001);
  std::string report = outcome.out;
  EXPECT_NE(report.find("Rate: asked 10.000 runs per second, achieved "), std::string::npos) << report;
  EXPECT_NE(report.find("lateness median " + millisText(lateness[1]) + " ms"), std::string::npos) << report;
  EXPECT_NE(report.find("Response time (due to end): min " + millisText(2 * lateness[0] + 1000) + " ms"),
            std::string::npos)
      << report;
}

TEST(Pace, ARateTheMachineHoldsStartsEveryRunNearItsDueTime) {
  SKIP_ON_WINDOWS("Wine starts only 15-25 children a second");
  for (const std::string& program : {kVellomat, kVellomatW}) {
    SCOPED_TRACE(program);
    std::string dir = makeTempDir();
    Outcome outcome = run(concat({program, "--rate", "100", "--duration", "2", "--output=null", "--export-json",
                                  dir + "/x.json", "--export-csv", dir + "/x.csv", "-p", "4"},
                                 kTrue));
    ASSERT_EQ(outcome.status, 0) << outcome.out;
    nlohmann::json batch = firstBatch(dir + "/x.json");
    EXPECT_EQ(batch["summary"]["runs"], 200);
    EXPECT_NEAR(batch["summary"]["rate"]["achieved"].get<double>(), 100, 3);
    // A shared machine wakes a sleeper late now and then (tens of ms at a
    // load of 30 on 2 cores), never by a second.
    EXPECT_LT(batch["summary"]["rate"]["late"]["p99Micros"].get<uint64_t>(), 100000u);
    EXPECT_LT(batch["summary"]["rate"]["late"]["maxMicros"].get<uint64_t>(), 500000u);
    EXPECT_GE(batch["wallMicros"].get<uint64_t>(), 1990000u);
    std::vector<std::string> rows = lines(readFile(dir + "/x.csv"));
    ASSERT_EQ(rows.size(), 201u);
    // The last column, dueMicros: every 10 ms, each due run once, whichever worker took it.
    std::vector<uint64_t> due;
    for (size_t i = 1; i < rows.size(); ++i) due.push_back(std::stoull(rows[i].substr(rows[i].rfind(',') + 1)));
    std::sort(due.begin(), due.end());
    for (size_t i = 0; i < due.size(); ++i) ASSERT_EQ(due[i], i * 10000) << i;
  }
}

// A plan of stages on either system: each stage's runs due on its own
// schedule, the report's and every export's figures of each, and each
// check judged over each stage: the first stage has too few runs due to
// judge, the second is judged, and the batch's own result sets the status.
TEST(Pace, APlanOfStagesStartsEachStagesRunsAndReportsThem) {
  for (const std::string& program : {kVellomat, kVellomatW}) {
    SCOPED_TRACE(program);
    std::string dir = makeTempDir();
    std::vector<std::string> words = {program,   "--stats", "--rate",    "5:1s,15:1s", "--output=null",     "--check",
                                      "max<60s", "--check", "runs>=100", "--check",    "metric.rows.max==5"};
    for (const char* format : {"json", "markdown", "csv", "html"}) {
      words.insert(words.end(), {std::string("--export-") + format, dir + "/x." + format});
    }
    words.insert(words.end(), {"-p", "2", kProbe, "metric", "x", "rows", "5"});
    Outcome outcome = run(words);
    ASSERT_EQ(outcome.status, 4) << outcome.out;
    std::string markdown = readFile(dir + "/x.markdown");
    struct Shown {
      const std::string* text;
      const char* line;
    };
    for (const Shown& shown : std::initializer_list<Shown>{
             {&outcome.out, "  2, from 1.000 s: 5.000 to 15.000/s over 1.000 s: achieved "},
             {&outcome.out, "Checks: 1 of 3 failed; each stage: 2 passed, 1 failed, 3 not judged\r\n"},
             {&outcome.out, " ms\r\n    metric rows: "},
             {&outcome.out, " runs, median 5, p99 5\r\n"},
             {&outcome.out, "\n    stage 1  max<60s    "},
             {&outcome.out, "  not judged\r\n    stage 2  max<60s    "},
             {&markdown, "| 0, stage 1 | `max<60s` |  | not judged |\n| 0, stage 2 | `max<60s` | "},
             {&markdown, "\n| 0 | 1 | 0.000 | 1.000 | 5.000 | "},
             {&markdown, "\n| 0 | 2 | 1.000 | 1.000 | 5.000 to 15.000 | "},
             {&markdown, "\n| 0, stage 2 | rows | "},
             {&markdown, "| 0, stage 1 | `runs>=100` |  | not judged |\n| 0, stage 2 | `runs>=100` | "},
         }) {
      EXPECT_NE(shown.text->find(shown.line), std::string::npos) << shown.line << "\n" << *shown.text;
    }
    nlohmann::json batch = firstBatch(dir + "/x.json");
    const nlohmann::json& checks = batch["checks"];
    ASSERT_EQ(checks.size(), 3u);
    for (const auto& [check, passes] : {std::pair{0, true}, std::pair{1, false}, std::pair{2, true}}) {
      const nlohmann::json& judged = checks[check]["stages"];
      ASSERT_EQ(judged.size(), 2u) << checks[check];
      EXPECT_EQ(judged[0], nlohmann::json::parse(R"({"stage": 1, "judged": false, "measured": null, "pass": null})"));
      EXPECT_EQ(judged[1]["judged"], true);
      EXPECT_EQ(judged[1]["pass"], passes) << judged[1];
    }
    EXPECT_EQ(checks[1]["stages"][1]["measured"], batch["summary"]["rate"]["stages"][1]["runs"]);
    // The page has the text's rows of each stage: the first not judged, the
    // second failing on its own runs, fewer than the batch's that also fail.
    std::string page = readFile(dir + "/x.html");
    std::string stageRuns = std::to_string(batch["summary"]["rate"]["stages"][1]["runs"].get<int>());
    for (const std::string& row :
         {std::string("<tr data-batch=\"0\" data-stage=\"1\"><td>-p 2, stage 1</td><td><code>runs&gt;=100</code>"
                      "</td><td class=\"n\"></td><td data-stage-check=\"not judged\">not judged</td></tr>"),
          "<tr data-batch=\"0\" data-stage=\"2\"><td>-p 2, stage 2</td><td><code>runs&gt;=100</code></td><td "
          "class=\"n\">" +
              stageRuns + " runs</td><td class=\"fail\" data-stage-check=\"FAIL\">FAIL</td></tr>",
          std::string("<td>-p 2, stage 2</td><td><code>metric.rows.max==5</code></td><td class=\"n\">5</td><td "
                      "class=\"pass\" data-stage-check=\"pass\">pass</td>")}) {
      EXPECT_NE(page.find(row), std::string::npos) << row;
    }
    // Each stage's metrics over its own runs, every one of which reported it.
    for (const nlohmann::json& stage : batch["summary"]["rate"]["stages"]) {
      ASSERT_EQ(stage["metrics"].size(), 1u) << stage;
      EXPECT_EQ(stage["metrics"][0]["name"], "rows");
      EXPECT_EQ(stage["metrics"][0]["runs"], stage["runs"]);
      EXPECT_EQ(stage["metrics"][0]["p99"], 5.0);
    }
    // Each CSV row names the stage its due time falls in, before the metric.
    std::vector<std::vector<std::string>> rows = csvRows(readFile(dir + "/x.csv"));
    ASSERT_FALSE(rows.empty());
    size_t at = rows[0].size() - 3;
    ASSERT_EQ(std::vector<std::string>(rows[0].begin() + static_cast<std::ptrdiff_t>(at), rows[0].end()),
              (std::vector<std::string>{"dueMicros", "stage", "metric.rows"}));
    std::vector<int> perStage(3, 0);
    for (size_t r = 1; r < rows.size(); ++r) {
      ASSERT_EQ(rows[r].size(), rows[0].size());
      int stage = std::stoi(rows[r][at + 1]);
      EXPECT_EQ(stage, std::stoull(rows[r][at]) < 1000000 ? 1 : 2) << rows[r][at];
      ++perStage[std::clamp(stage, 0, 2)];
    }
    EXPECT_EQ(perStage[0], 0);
    EXPECT_EQ(perStage[1], batch["summary"]["rate"]["stages"][0]["runs"]);
    EXPECT_EQ(perStage[2], batch["summary"]["rate"]["stages"][1]["runs"]);
    const nlohmann::json& stages = batch["summary"]["rate"]["stages"];
    ASSERT_EQ(stages.size(), 2u);
    EXPECT_EQ(stages[0]["due"], 5);
    EXPECT_EQ(stages[1]["due"], 10);
    EXPECT_EQ(stages[0]["runs"].get<int>() + stages[1]["runs"].get<int>() + stages[0]["dropped"].get<int>() +
                  stages[1]["dropped"].get<int>(),
              15);
    // Every run is due at one of the plan's 15 times: 5 a second, then within
    // the ramp the n-th run past its first when 5 t + 5 t^2 = n. A machine
    // that launches slowly (Wine) drops the last ones.
    std::vector<uint64_t> planned;
    for (int i = 0; i < 15; ++i) {
      double n = i - 5;
      planned.push_back(
          static_cast<uint64_t>(std::llround(i < 5 ? i * 200000.0 : 1e6 + 2 * n * 1e6 / (5 + std::sqrt(25 + 20 * n)))));
    }
    EXPECT_EQ(planned.back(), 1931782u);
    for (const auto& one : batch["runs"]) {
      uint64_t due = one["dueMicros"].get<uint64_t>();
      EXPECT_NE(std::find(planned.begin(), planned.end(), due), planned.end()) << due;
    }
  }
}

// A check broken from the first runs on ends the batch within the time
// asked plus the window of one second; one that holds lets it run out.
TEST(Pace, ACheckThatStaysBrokenEndsTheBatchWithinItsTimeAndTheWindow) {
  const std::string devNull = kWindows ? "NUL" : "/dev/null";
  const struct {
    const char* exit;
    double duration;
    int status;
  } cases[] = {{"1", 30, 4}, {"0", 1.5, 0}};
  for (const std::string& program : {kVellomat, kVellomatW}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(program + ", exit " + c.exit);
      std::string dir = makeTempDir();
      Outcome outcome = run({program, "--rate", "10", "--duration", std::to_string(c.duration), "--check", "failed<1%",
                             "--abort-on-check", "1", "--output=null", "--export-json", dir + "/x.json", "-p", "2",
                             kProbe, "run", devNull, "0", c.exit});
      EXPECT_EQ(outcome.status, c.status) << outcome.out;
      nlohmann::json json = nlohmann::json::parse(readFile(dir + "/x.json"));
      EXPECT_EQ(json["settings"]["abortOnCheckSeconds"], 1.0);
      const nlohmann::json& batch = json["batches"][0];
      bool aborted = c.status == 4;
      EXPECT_EQ(batch.contains("abortedBy"), aborted) << batch.dump();
      EXPECT_EQ(outcome.out.find("Aborted: the check failed<1% stayed broken for ") != std::string::npos, aborted)
          << outcome.out;
      if (!aborted) {
        EXPECT_EQ(batch["summary"]["runs"], 15);
        continue;
      }
      EXPECT_EQ(batch["abortedBy"]["check"], "failed<1%");
      EXPECT_GE(batch["abortedBy"]["brokenSeconds"].get<double>(), 1);
      EXPECT_LE(batch["abortedBy"]["atSeconds"].get<double>(), 2);
      EXPECT_LT(batch["wallMicros"].get<uint64_t>(), 2000000u);
      // What was measured is kept: the runs, none of them dropped.
      EXPECT_GE(batch["summary"]["runs"].get<int>(), 5);
      EXPECT_TRUE(batch["summary"]["rate"]["dropped"].is_null());
    }
  }
}

// Starts a server of known capacity (threads over hold ms) on loopback:
// its port, empty when it never said one; its pid in dir/name.pid. Its
// output apart from ours, so that nothing waits for it; ended by the test,
// else by its own bound.
std::string startHoldServer(const std::string& dir, const std::string& name, int threads, int holdMs) {
  std::string ports = dir + "/" + name + ".port";
  // Temporary folders hold no quote: the words are safe between single quotes.
  std::string command = "'" + kHoldServer + "' serve " + std::to_string(threads) + " " + std::to_string(holdMs) +
                        " 120 > '" + ports + "' 2>/dev/null </dev/null & echo $! > '" + dir + "/" + name + ".pid'";
  if (std::system(command.c_str()) != 0) return {};
  std::string port;
  for (int i = 0; i < 200 && port.empty(); ++i) {
    port = readFile(ports);
    if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return port.substr(0, port.find('\n'));
}

// A server that holds each request 25 ms on 2 threads serves 80 a second;
// past that its queue grows and a level's p99 passes the check. The search
// brackets the capacity from a cold start and confirms what held.
TEST(Pace, TheSearchFindsTheRateAKnownServerHolds) {
  SKIP_ON_WINDOWS("the server of known capacity is a POSIX program");
#ifdef VELLOMAT_SANITIZED
  // The search judges launches against the clock, and a sanitizer's launches
  // are slower than any capacity this server is given here.
  GTEST_SKIP() << "a capacity measured against the clock, left to the plain build";
#endif
  std::string dir = makeTempDir();
  std::string port = startHoldServer(dir, "a", 2, 25);
  ASSERT_FALSE(port.empty());
  Outcome outcome = run({kVellomat,
                         "--find-rate",
                         "--rate",
                         "20",
                         "--duration",
                         "1.5",
                         "--check",
                         "response.p99<60ms",
                         "--check",
                         "failed==0",
                         "--output=null",
                         "--export-json",
                         dir + "/x.json",
                         "--export-html",
                         dir + "/x.html",
                         "-p",
                         "16",
                         kHoldServer,
                         "ask",
                         port});
  nlohmann::json json = nlohmann::json::parse(readFile(dir + "/x.json"));
  EXPECT_EQ(json["settings"]["findRate"], true);
  const nlohmann::json& capacity = json["capacity"];
  double holds = capacity["holdsAt"].get<double>();
  double breaks = capacity["breaksAt"].get<double>();
  // The answer lies within 1 % of where the server breaks, so a loaded
  // machine may break its confirming level too: the status says which.
  EXPECT_EQ(outcome.status, capacity["confirmed"].get<bool>() ? 0 : 4) << outcome.out;
  // A loaded machine launches late and wakes the server late, and breaks a
  // level early; no machine holds a rate the server cannot serve.
  EXPECT_GE(holds, 0.5 * 80) << outcome.out;
  EXPECT_LE(breaks, 1.1 * 80) << outcome.out;
  EXPECT_LE(breaks - holds, 0.01 * holds + 1e-9);
  const nlohmann::json& levels = capacity["levels"];
  ASSERT_EQ(levels.size(), json["batches"].size());
  EXPECT_EQ(levels[0]["rate"], 20.0);
  EXPECT_EQ(levels[1]["rate"], 40.0);
  EXPECT_TRUE(levels.back()["confirming"].get<bool>());
  EXPECT_EQ(levels.back()["rate"], holds);
  std::vector<std::string> checkLines = lines(outcome.out.substr(outcome.out.find("\nChecks: ") + 1), true);
  std::string page = readFile(dir + "/x.html");
  for (size_t i = 0; i < levels.size(); ++i) {
    EXPECT_EQ(json["batches"][i]["summary"]["rate"]["asked"], levels[i]["rate"]) << i;
    EXPECT_EQ(levels[i]["broken"].is_null(), levels[i]["holds"].get<bool>()) << i;
    // The checks' rows name each level as the search's lines do, by its rate.
    char title[64];
    std::snprintf(title, sizeof title, "Level %zu%s: %.6g/s", i + 1,
                  levels[i]["confirming"].get<bool>() ? ", confirming" : "", levels[i]["rate"].get<double>());
    for (size_t row : {2 * i + 2, 2 * i + 3}) {
      ASSERT_LT(row, checkLines.size()) << outcome.out;
      EXPECT_EQ(checkLines[row].rfind(std::string("  ") + title + "  ", 0), 0u) << checkLines[row];
    }
    std::string pageRow = "<tr data-batch=\"" + std::to_string(i) + "\"><td>" + title + "</td><td><code>failed==0";
    EXPECT_NE(page.find(pageRow), std::string::npos) << pageRow;
  }
  char answer[96];
  std::snprintf(answer, sizeof answer, "Capacity: holds at %.6g/s, breaks at %.6g/s", holds, breaks);
  EXPECT_NE(outcome.out.find(answer), std::string::npos) << outcome.out;
  EXPECT_NE(page.find("id=\"chart-search\""), std::string::npos);
  EXPECT_NE(page.find(answer + std::strlen("Capacity: ")), std::string::npos);
  // The page leads with the capacity as the report says it, green only when
  // confirmed: the checks that broke the levels above it are no failure.
  size_t said = outcome.out.find("\nCapacity: ");
  ASSERT_NE(said, std::string::npos) << outcome.out;
  std::string line = outcome.out.substr(said + 1, outcome.out.find('\r', said + 1) - said - 1);
  EXPECT_EQ(capacity["summary"], line);
  bool confirmed = capacity["confirmed"].get<bool>();
  std::string banner = std::string("<div class=\"banner ") + (confirmed ? "pass" : "fail") +
                       "\" id=\"banner\" data-capacity=\"" + (confirmed ? "confirmed" : "not confirmed") +
                       "\"><strong>";
  EXPECT_NE(page.find(banner + (confirmed ? "The capacity, confirmed" : "The capacity, not confirmed") +
                      "</strong><ul><li>" + line + "</li>"),
            std::string::npos)
      << page.substr(page.find("id=\"banner\""), 400);
  EXPECT_EQ(std::system(("kill " + readFile(dir + "/a.pid")).c_str()), 0);
}

// Two servers of known capacities, 80 and 25 a second, as two candidates:
// each search brackets its own, and the comparison says which is lower.
TEST(Pace, TheSearchesOfTwoCandidatesSayWhichHoldsTheHigherRate) {
  SKIP_ON_WINDOWS("the server of known capacity is a POSIX program");
#ifdef VELLOMAT_SANITIZED
  GTEST_SKIP() << "a capacity measured against the clock, left to the plain build";
#endif
  std::string dir = makeTempDir();
  std::string fast = startHoldServer(dir, "fast", 2, 25);
  std::string slow = startHoldServer(dir, "slow", 1, 40);
  ASSERT_FALSE(fast.empty());
  ASSERT_FALSE(slow.empty());
  Outcome outcome = run({kVellomat,
                         "--find-rate",
                         "--rate",
                         "10",
                         "--duration",
                         "0.5",
                         "--check",
                         "response.p99<70ms",
                         "--output=null",
                         "--export-json",
                         dir + "/x.json",
                         "--export-html",
                         dir + "/x.html",
                         "-p",
                         "16",
                         "--parameter-list",
                         "port",
                         fast + "," + slow,
                         kHoldServer,
                         "ask",
                         "{port}"});
  nlohmann::json json = nlohmann::json::parse(readFile(dir + "/x.json"));
  const nlohmann::json& searches = json["capacity"]["candidates"];
  ASSERT_EQ(searches.size(), 2u) << outcome.out;
  bool confirmed = true;
  size_t levels = 0;
  const double known[] = {80, 25};
  size_t checksAt = outcome.out.find("\nChecks: ");
  ASSERT_NE(checksAt, std::string::npos) << outcome.out;
  std::string checks = outcome.out.substr(checksAt);
  for (size_t c = 0; c < 2; ++c) {
    const nlohmann::json& search = searches[c];
    std::string name = "{port=" + (c == 0 ? fast : slow) + "}";
    EXPECT_EQ(search["candidate"], name);
    double holds = search["holdsAt"].get<double>();
    double breaks = search["breaksAt"].get<double>();
    EXPECT_LE(breaks, 1.1 * known[c]) << outcome.out;
    EXPECT_GE(holds, 0.5 * known[c]) << outcome.out;
    confirmed = confirmed && search["confirmed"].get<bool>();
    for (size_t n = 0; n < search["levels"].size(); ++n) {
      const nlohmann::json& level = search["levels"][n];
      // Each level is its candidate's own batch, and its checks' row names
      // it as its candidate's level.
      EXPECT_EQ(json["batches"][level["batch"].get<size_t>()]["parameters"]["port"], c == 0 ? fast : slow);
      ++levels;
      char title[128];
      std::snprintf(title, sizeof title, "\n  Level %zu of %s%s: %.6g/s  ", n + 1, name.c_str(),
                    level["confirming"].get<bool>() ? ", confirming" : "", level["rate"].get<double>());
      EXPECT_NE(checks.find(title), std::string::npos) << title << checks;
    }
    char answer[128];
    std::snprintf(answer, sizeof answer, "Capacity of %s: holds at %.6g/s, breaks at %.6g/s", name.c_str(), holds,
                  breaks);
    EXPECT_NE(outcome.out.find(answer), std::string::npos) << outcome.out;
  }
  EXPECT_EQ(levels, json["batches"].size());
  // The levels take turns: neither search runs ahead of the other by more than one.
  EXPECT_NE(outcome.out.find("Level 1 of {port=" + fast + "}: 10/s"), std::string::npos) << outcome.out;
  EXPECT_LT(outcome.out.find("Level 2 of {port=" + fast), outcome.out.find("Level 3 of {port=" + slow));
  EXPECT_LT(outcome.out.find("Level 2 of {port=" + slow), outcome.out.find("Level 3 of {port=" + fast));
  const nlohmann::json& comparison = json["capacity"]["comparison"][0];
  EXPECT_EQ(comparison["order"], "lower") << outcome.out;
  EXPECT_EQ(comparison["baseline"], "{port=" + fast + "}");
  EXPECT_LT(comparison["most"].get<double>(), 1);
  EXPECT_NE(outcome.out.find("Capacity of {port=" + slow + "} against {port=" + fast + "}: "), std::string::npos);
  EXPECT_NE(outcome.out.find("]: lower\r\n"), std::string::npos) << outcome.out;
  // The levels are no rounds: no verdict on times.
  EXPECT_TRUE(json["comparison"].is_null());
  EXPECT_EQ(outcome.status, confirmed ? 0 : 4) << outcome.out;
  std::string page = readFile(dir + "/x.html");
  EXPECT_NE(page.find("id=\"chart-search-2\""), std::string::npos);
  // The page leads with each search's line and the comparison's, as printed.
  std::string said;
  for (const auto& search : json["capacity"]["candidates"])
    said += "<li>" + search["summary"].get<std::string>() + "</li>";
  said += "<li>" + comparison["summary"].get<std::string>() + "</li>";
  EXPECT_NE(outcome.out.find(comparison["summary"].get<std::string>() + "\r\n"), std::string::npos) << outcome.out;
  EXPECT_NE(page.find("data-capacity=\"" + std::string(confirmed ? "confirmed" : "not confirmed") + "\"><strong>" +
                      (confirmed ? "The capacity, confirmed" : "The capacity, not confirmed") + "</strong><ul>" + said),
            std::string::npos)
      << said;
  std::string pids = readFile(dir + "/fast.pid") + " " + readFile(dir + "/slow.pid");
  std::replace(pids.begin(), pids.end(), '\n', ' ');
  EXPECT_EQ(std::system(("kill " + pids).c_str()), 0);
}

TEST(Pace, ARateTheMachineCannotHoldCountsLateStartsAndTheWaitingTime) {
  std::string dir = makeTempDir();
  // One worker, 20 ms a run, 200 runs a second asked: each run waits for
  // those before it.
  Outcome outcome =
      run(concat({kVellomat, "--stats", "--rate", "200", "--export-json", dir + "/x.json", "-q", "40"}, sleeping(20)));
  ASSERT_EQ(outcome.status, 0) << outcome.out;
  nlohmann::json summary = firstBatch(dir + "/x.json")["summary"];
  EXPECT_GE(summary["rate"]["late"]["count"].get<int>(), 35);
  EXPECT_LT(summary["rate"]["achieved"].get<double>(), 60);
  // Against the median run: one launch that stalls for seconds (as under
  // Wine now and then) would make the run times' p99 their maximum.
  EXPECT_GT(summary["rate"]["responseMicros"]["p99"].get<double>(),
            10 * summary["runTimeMicros"]["median"].get<double>());
  EXPECT_NE(outcome.out.find("Late starts (over 1.000 ms after the due time): "), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("Service time (launch to end): "), std::string::npos) << outcome.out;
}

TEST(Pace, ATimeoutEndsLongRunsAsFailuresOfTheirOwnAndTheWorkerGoesOn) {
  for (const std::string& program : {kVellomat, kVellomatW}) {
    SCOPED_TRACE(program);
    std::string dir = makeTempDir();
    Outcome outcome = run(concat({program, "--stats", "--fail-on-error", "--timeout", "0.2", "--export-json",
                                  dir + "/x.json", "-p", "2", "-q", "2"},
                                 sleeping(10000)));
    EXPECT_EQ(outcome.status, 3) << outcome.out;
    EXPECT_LT(outcome.wallMs, kWindows ? 3000 : 1500);  // two runs a worker, each ended after 0.2 s
    EXPECT_NE(outcome.out.find("Runs: 4, failed: 4 (timeout: 4)"), std::string::npos) << outcome.out;
    nlohmann::json json = nlohmann::json::parse(readFile(dir + "/x.json"));
    EXPECT_EQ(json["settings"]["timeoutSeconds"], 0.2);
    for (const nlohmann::json& one : json["batches"][0]["runs"]) {
      EXPECT_EQ(one["error"], "timeout");
      // SIGTERM was enough; TerminateProcess leaves status 1.
      EXPECT_EQ(kWindows ? one["exit"] : one["signal"], kWindows ? 1 : 15);
      EXPECT_GE(one["micros"].get<uint64_t>(), 200000u);
      EXPECT_LT(one["micros"].get<uint64_t>(), 500000u);
    }
  }
}

TEST(Pace, ADurationStopsStartingRunsAndLetsTheRunningOnesFinish) {
  std::string dir = makeTempDir();
  Outcome outcome =
      run(concat({kVellomat, "--duration", "0.5", "--export-json", dir + "/x.json", "-p", "2"}, sleeping(100)));
  ASSERT_EQ(outcome.status, 0) << outcome.out;
  nlohmann::json json = nlohmann::json::parse(readFile(dir + "/x.json"));
  EXPECT_TRUE(json["settings"]["runsPerWorker"].is_null());
  EXPECT_EQ(json["settings"]["durationSeconds"], 0.5);
  const nlohmann::json& runs = json["batches"][0]["runs"];
  // Wine adds 40-150 ms to a launch.
  EXPECT_GE(runs.size(), kWindows ? 2u : 6u);
  EXPECT_LE(runs.size(), 10u);
  uint64_t lastEnd = 0;
  for (const nlohmann::json& one : runs) {
    EXPECT_LT(one["startMicros"].get<uint64_t>(), 500000u);
    EXPECT_EQ(one["exit"], 0);  // finished, not cut short
    lastEnd = std::max(lastEnd, one["startMicros"].get<uint64_t>() + one["micros"].get<uint64_t>());
  }
  EXPECT_GE(lastEnd, 500000u);
  EXPECT_LE(json["batches"][0]["wallMicros"].get<uint64_t>(), kWindows ? 1500000u : 900000u);
}

TEST(Pace, ARateWithADurationStopsTheDueRunsAtTheEnd) {
  std::string dir = makeTempDir();
  Outcome outcome = run(concat(
      {kVellomat, "--rate", "4", "--duration", "1", "--repeat", "2", "-p", "2", "--export-json", dir + "/x.json"},
      kTrue));
  ASSERT_EQ(outcome.status, 0) << outcome.out;
  nlohmann::json json = nlohmann::json::parse(readFile(dir + "/x.json"));
  ASSERT_EQ(json["batches"].size(), 2u);
  for (const nlohmann::json& batch : json["batches"]) {
    std::vector<int64_t> due;
    for (const nlohmann::json& one : batch["runs"]) due.push_back(one["dueMicros"]);
    std::sort(due.begin(), due.end());
    EXPECT_EQ(due, (std::vector<int64_t>{0, 250000, 500000, 750000}));
  }
}

TEST(Pace, TheProgressLineShowsTheAchievedRate) {
  SKIP_ON_WINDOWS("a pseudo-terminal is a POSIX matter");
  std::string dir = makeTempDir();
  Terminal terminal = openTerminal(80);
  Outcome outcome = run(
      {kVellomat, "--output=null", "--rate", "20", "--duration", "3", "-p", "2", kProbe, "run", dir + "/runs.log", "0"},
      {.errFd = terminal.side});
  std::string shown = closeTerminal(terminal);
  EXPECT_EQ(outcome.status, 0);
  std::vector<std::string> frames = progressFrames(shown);
  ASSERT_FALSE(frames.empty()) << shown;
  const std::string& last = frames.back();
  EXPECT_EQ(last.rfind("-p 2: ", 0), 0u) << last;
  EXPECT_NE(last.find(" s of 3.0 s, "), std::string::npos) << last;
  // About 20 a second once a few runs are done.
  double rate = std::stod(last.substr(last.rfind(", ") + 2));
  EXPECT_GT(rate, 10) << last;
  EXPECT_LT(rate, 30) << last;
  EXPECT_NE(last.find(" runs/s"), std::string::npos) << last;
}

TEST(Pace, QAndDurationTogetherAreRefused) {
  Outcome outcome = run(concat({kVellomat, "--duration", "1", "-q", "3"}, kTrue));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("Vellomat: Both -q and --duration say how many runs: use one of them"), std::string::npos)
      << outcome.err;
  EXPECT_EQ(outcome.out.find("Start time"), std::string::npos);
}

// ------------------------------------------------------------- endings ----

// The names in a folder that are an export's temporary.
std::vector<std::string> temporariesIn(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename();
    if (name.find(".tmp") != std::string::npos) found.push_back(name);
  }
  return found;
}

struct EndingCase {
  std::string name;
  std::vector<std::string> options;  // before the exports; DIR stands for the case's folder
  std::string secondExport;          // the CSV export's path; DIR as above
  std::vector<std::string> command;  // DIR as above
  Options how;                       // signalLog: DIR/pids.log
  int status;
  bool exported;            // the JSON export is in place, whole
  std::string interrupted;  // what its "interrupted" says; empty: null
  std::string line;         // a line standard output holds
  bool posixOnly;
  int logLines = -1;          // the lines DIR/pids.log holds at the end; -1: not counted
  bool measuredNone = false;  // the stop came before the first batch
};

// A hook's command line for the system's shell, the probe named as cmd
// finds it on Windows.
std::string hookLine(std::vector<std::string> words) {
  if (kWindows) {
    words[0] = "Z:" + words[0];
    std::replace(words[0].begin(), words[0].end(), '/', '\\');
  }
  std::string line = joined(words);
  return line.substr(0, line.size() - 1);
}

// A folder a run was given, as this test's file system names it.
std::string localPath(const std::string& logged) {
  if (!kWindows) return logged;
  FILE* pipe = popen(("winepath -u " + quoted(logged) + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return logged;
  char path[4096] = {};
  std::string found = std::fgets(path, sizeof path, pipe) != nullptr ? path : "";
  pclose(pipe);
  while (!found.empty() && (found.back() == '\n' || found.back() == '\r')) found.pop_back();
  return found;
}

TEST(Ending, EveryWayOutKeepsWhatWasMeasuredAndLeavesNoTemporary) {
  const std::vector<std::string> hold = {kProbe, "hold", "DIR/pids.log", "20000"};
  const std::vector<std::string> quick = {kProbe, "run", "DIR/runs.log", "50"};
  const std::string hook = hookLine({kProbe, "started", "DIR/pids.log", "5000"});
  // On POSIX one that takes no notice of the first SIGINT (there is no such
  // probe on Windows, where no console passes the first on here).
  const std::string deaf = hookLine({kProbe, kWindows ? "started" : "sigint", "DIR/pids.log", "5000"});
  // Each run leaves folders in its report path and logs the runs' folder.
  const std::vector<std::string> nest = {kProbe, "nest", "DIR/pids.log", "20000"};
  const EndingCase cases[] = {
      // A folder at a run's report file is that run's bad report.
      {"the end, folders in the report path",
       {"--stats", "-p", "2", "-q", "2"},
       "DIR/x.csv",
       {kProbe, "nest", "DIR/pids.log", "10"},
       {},
       0,
       true,
       "",
       "4 runs left no regular file at VELLOMAT_METRICS (a FIFO, a folder, a link): not read",
       false},
      {"SIGTERM mid-batch, folders in the report path",
       {"--stats", "-p", "2"},
       "DIR/x.csv",
       nest,
       {.signalLines = 2, .stopSignal = SIGTERM},
       128 + SIGTERM,
       true,
       "SIGTERM",
       "Interrupted by SIGTERM: 1 of 1 batches measured, the last cut short",
       true},
      {"SIGINT twice, folders in the report path",
       {"--stats", "-p", "2"},
       "DIR/x.csv",
       nest,
       {.signalLines = 2, .stopSignal = SIGINT, .stopTwice = true},
       128 + SIGINT,
       true,
       "SIGINT",
       "Interrupted by SIGINT: 1 of 1 batches measured, the last cut short",
       false},
      {"SIGTERM mid-batch",
       {"--stats", "-p", "2", "-q", "3"},
       "DIR/x.csv",
       hold,
       {.signalLines = 2, .stopSignal = SIGTERM},
       128 + SIGTERM,
       true,
       "SIGTERM",
       "Interrupted by SIGTERM: 1 of 1 batches measured, the last cut short",
       true},
      {"SIGINT mid-batch",
       {"--stats", "--repeat", "2", "-p", "2", "-q", "3"},
       "DIR/x.csv",
       hold,
       {.signalLines = 2, .stopSignal = SIGINT},
       128 + SIGINT,
       true,
       "SIGINT",
       "Interrupted by SIGINT: 1 of 2 batches measured, the last cut short",
       true},
      // The children ignore SIGINT: a second one ends them at once, and what
      // was measured is still written.
      {"SIGINT twice",
       {"-p", "2"},
       "DIR/x.csv",
       {kProbe, "sigint", "DIR/pids.log", "20000"},
       {.signalLines = 2, .stopSignal = SIGINT, .stopTwice = true},
       128 + SIGINT,
       true,
       "SIGINT",
       "",
       true},
      // Runs whose trees take no notice of the first (on Windows no console
      // passes it on here): the second ends them at once.
      {"SIGINT twice, whole trees",
       {"--stats", "-p", "2"},
       "DIR/x.csv",
       {kProbe, "started", "DIR/pids.log", "20000"},
       {.signalLines = 2, .stopSignal = SIGINT, .stopTwice = true},
       128 + SIGINT,
       true,
       "SIGINT",
       "Interrupted by SIGINT: 1 of 1 batches measured, the last cut short",
       false},
      // Ctrl+\ as well.
      {"SIGQUIT mid-batch",
       {"--stats", "-p", "2", "-q", "3"},
       "DIR/x.csv",
       hold,
       {.signalLines = 2, .stopSignal = SIGQUIT},
       128 + SIGQUIT,
       true,
       "SIGQUIT",
       "Interrupted by SIGQUIT: 1 of 1 batches measured, the last cut short",
       true},
      // As `| head -7` does: the reader leaves after the first batch's start.
      {"closed standard output",
       {"--stats", "--repeat", "3", "-p", "2", "-q", "2"},
       "DIR/x.csv",
       quick,
       {.readLines = 7},
       128 + SIGPIPE,
       true,
       "SIGPIPE",
       "",
       true},
      {"failed launch",
       {"-p", "2"},
       "DIR/x.csv",
       {"vellomat-no-such-program"},
       {},
       2,
       false,
       "",
       "Error running selected process!",
       false},
      {"unwritable second export",
       {"-p", "2", "-q", "2"},
       "/dev/full",
       quick,
       {},
       2,
       true,
       "",
       "Error writing export file: /dev/full",
       true},
      // A hook is a run's tree to a stop: the second ends it, the next
      // candidate's never starts, and the report says, without --stats, that
      // nothing was measured.
      {"SIGINT twice during --setup",
       {"--parameter-list", "v", "1,2", "--setup", deaf},
       "DIR/x.csv",
       quick,
       {.signalLines = 1, .stopSignal = SIGINT, .stopTwice = true},
       128 + SIGINT,
       true,
       "SIGINT",
       "--setup for {v=1} was stopped by SIGINT\r\nInterrupted by SIGINT: 0 batches measured",
       false,
       1,
       true},
      // The first stop reaches it, where it ran to its end.
      {"SIGTERM during --cleanup",
       {"--parameter-list", "v", "1,2", "--repeat", "1", "--cleanup", hook},
       "DIR/x.csv",
       quick,
       {.signalLines = 1, .stopSignal = SIGTERM},
       128 + SIGTERM,
       true,
       "",
       "--cleanup for {v=1} was stopped by SIGTERM",
       true,
       1},
  };
  for (const std::string& program : {kVellomat, kVellomatW}) {
    for (const EndingCase& c : cases) {
      if (kWindows && c.posixOnly) continue;
#ifdef VELLOMAT_THREAD_SANITIZED
      // A stop during a hook is held back by the sanitizer until the hook ends.
      if (std::string(c.name).find(" during --") != std::string::npos) continue;
#endif
      SCOPED_TRACE(program + ": " + c.name);
      std::string dir = makeTempDir();
      auto inDir = [&](std::string text) {
        for (size_t at = text.find("DIR"); at != std::string::npos; at = text.find("DIR")) text.replace(at, 3, dir);
        return text;
      };
      std::vector<std::string> args = {program, "--export-json", dir + "/x.json", "--export-csv",
                                       inDir(c.secondExport)};
      for (const std::string& option : c.options) args.push_back(inDir(option));
      for (const std::string& word : c.command) args.push_back(inDir(word));
      Options how = c.how;
      how.signalLog = dir + "/pids.log";
      int err = open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      how.errFd = err;
      Outcome outcome = run(args, how);
      close(err);
      EXPECT_EQ(outcome.status, c.status) << outcome.out;
      EXPECT_EQ(temporariesIn(dir), std::vector<std::string>{});
      if (!c.line.empty()) {
        EXPECT_NE(outcome.out.find(c.line + "\r\n"), std::string::npos) << outcome.out;
      }
      EXPECT_EQ(fileExists(dir + "/x.json"), c.exported);
      if (c.exported) {
        nlohmann::json json = nlohmann::json::parse(readFile(dir + "/x.json"), nullptr, false);
        ASSERT_FALSE(json.is_discarded());
        EXPECT_EQ(json["interrupted"], c.interrupted.empty() ? nlohmann::json() : nlohmann::json(c.interrupted));
        EXPECT_EQ(json["batches"].empty(), c.measuredNone);
        // A run cut short by a stop is failed by it, whatever status it chose.
        for (const nlohmann::json& one : c.interrupted == "SIGPIPE" || c.interrupted.empty() || c.measuredNone
                                             ? nlohmann::json::array()
                                             : json["batches"].back()["runs"]) {
          EXPECT_FALSE(one["signal"].is_null()) << one;
        }
      }
      EXPECT_TRUE(noProcessNames(dir)) << "a run's process outlived the tool";
      if (c.logLines >= 0) {
        EXPECT_EQ(lines(readFile(dir + "/pids.log")).size(), static_cast<size_t>(c.logLines));
      }
      // The runs' report folders went whole, with the folders the runs made.
      for (const std::string& line : lines(readFile(dir + "/pids.log"))) {
        if (!line.empty() && !isDigits(line) && line != "started") {
          EXPECT_FALSE(std::filesystem::exists(localPath(line))) << line;
        }
      }
      if (c.name == "failed launch") {
        // Wine says things of its own on standard error first.
        std::string err = readFile(dir + "/err");
        EXPECT_TRUE(err.rfind("vellomat-no-such-program: ", 0) == 0 ||
                    err.find("\nvellomat-no-such-program: ") != std::string::npos)
            << err;
        // Workers that fail together may each say so.
        for (const std::string& line : lines(kWindows ? "" : err)) {
          EXPECT_EQ(line, "vellomat-no-such-program: No such file or directory");
        }
      }
    }
  }
}

// A launch that fails ends the tool while another worker's run is under
// way: that run's whole tree ends with it. Worker 0's run removes the
// program; worker 1, held back by its hook, then cannot launch it.
TEST(Ending, AFailedLaunchEndsTheOtherWorkersRuns) {
  SKIP_ON_WINDOWS("the hook that holds worker 1 back is a POSIX shell line");
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  std::string dir = makeTempDir();
  std::string program = dir + "/program";
  std::string tag = "30." + std::to_string(getpid());
  writeFile(program, "#!/bin/sh\nrm -f \"$0\"\nexec sleep " + tag + "\n");
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  Outcome outcome = run({kVellomat, "--prepare", "[ $VELLOMAT_WORKER = 0 ] || sleep 1", "-p", "2", program});
  EXPECT_EQ(outcome.status, 2) << outcome.out;
  EXPECT_NE(outcome.out.find("Error running selected process!\r\n"), std::string::npos) << outcome.out;
  // A run left running would hold the output's pipe open until it ended.
  EXPECT_LT(outcome.wallMs, 10000);
  EXPECT_TRUE(noProcessNames(tag, 1000)) << "worker 0's run outlived the tool";
  endOrphans();
}

// Ended outright, as the task manager ends a Windows program and as Wine
// answers a kill, the tool runs no way out of its own: the system itself
// must remove the export's temporary, and the old export stays.
TEST(Ending, AToolEndedOutrightLeavesNoTemporary) {
  SKIP_ON_LINUX("on Linux a SIGTERM runs the tool's own way out, and nothing removes a file past a SIGKILL");
  for (const std::string& program : {kVellomat, kVellomatW}) {
    for (int signal : {SIGTERM, SIGKILL}) {
      SCOPED_TRACE(program + ": " + strsignal(signal));
      std::string dir = makeTempDir();
      writeFile(dir + "/x.json", "old");
      Outcome outcome =
          run({program, "--export-json", dir + "/x.json", "-p", "2", kProbe, "started", dir + "/pids.log", "20000"},
              {.signalLog = dir + "/pids.log", .signalLines = 2, .stopSignal = signal});
      EXPECT_EQ(outcome.status, 128 + signal) << outcome.out;
      EXPECT_EQ(readFile(dir + "/x.json"), "old");
      // Removed once the system has seen the process go, a moment after.
      for (double began = monotonicMs(); !temporariesIn(dir).empty() && monotonicMs() - began < 5000;) {
        usleep(50000);
      }
      EXPECT_EQ(temporariesIn(dir), std::vector<std::string>{});
      EXPECT_TRUE(noProcessNames(dir)) << "a run's process outlived the tool";
    }
  }
}

// A run at a terminal: the tool leads a session of its own with the
// terminal as its controlling terminal, standard input and standard error,
// as a shell's foreground job does; its standard output goes to a file.
struct TerminalCase {
  std::string name;
  std::vector<std::string> args;  // after the program; DIR stands for the case's folder
  size_t logLines;                // Ctrl+C once DIR/log holds this many lines; 0: never
  int interrupts;                 // how many Ctrl+C, 300 ms apart
  int status;
  std::string out;         // standard output holds this
  std::string shown;       // the terminal shows this
  std::string exportSays;  // the JSON export's "interrupted"; empty: no export
};

TEST(Stop, NoRunEverWaitsStoppedAtATerminal) {
  SKIP_ON_WINDOWS("terminals, sessions and SIGTTIN are POSIX matters");
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::string said = "Stopping: the running runs are asked to end";
  const TerminalCase cases[] = {
      // Stopped by SIGTTIN in a background group of the tool's session, it would wait for good.
      {"a run reads standard input", {"-p", "1", "sh", "-c", "read x; echo got=$x."}, 0, 0, 0, "got=.\n", "", ""},
      // Stopped by SIGTTOU likewise.
      {"a run sets the terminal's modes",
       {"-p", "2", "sh", "-c", "stty -echo </dev/tty; echo set=$?"},
       0,
       0,
       0,
       "set=",
       "",
       ""},
      // The first Ctrl+C must end it, and say so.
      {"Ctrl+C while a run reads the terminal",
       {"--export-json", "DIR/x.json", "-p", "2", "sh", "-c", "echo s >>DIR/log; read x </dev/tty; sleep 20"},
       2,
       1,
       128 + SIGINT,
       "",
       said,
       "SIGINT"},
      // Runs that ignore Ctrl+C: the second one ends them, and what was measured is kept.
      {"Ctrl+C twice with runs that ignore it",
       {"--export-json", "DIR/x.json", "-p", "2", "sh", "-c", "trap '' INT; echo s >>DIR/log; sleep 20"},
       2,
       2,
       128 + SIGINT,
       "",
       "Stopping at once: the running runs are killed",
       "SIGINT"},
  };
  for (const std::string& program : {kVellomat, kVellomatW}) {
    for (const TerminalCase& c : cases) {
      SCOPED_TRACE(program + ": " + c.name);
      std::string dir = makeTempDir();
      Terminal terminal = openTerminal(80);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      // Opened by the session's leader, the terminal becomes its controlling one.
      posix_spawn_file_actions_addopen(&actions, 0, ptsname(terminal.main), O_RDWR, 0);
      posix_spawn_file_actions_adddup2(&actions, 0, 2);
      posix_spawn_file_actions_addopen(&actions, 1, (dir + "/out").c_str(), O_WRONLY | O_CREAT, 0644);
      std::vector<std::string> args = {program};
      for (std::string arg : c.args) {
        for (size_t at = 0; (at = arg.find("DIR", at)) != std::string::npos;) arg.replace(at, 3, dir);
        args.push_back(arg);
      }
      pid_t tool = spawnSessionLeader(args, &actions);
      ASSERT_GT(tool, 0);
      if (c.logLines > 0) {
        EXPECT_TRUE(waitForLines(dir + "/log", c.logLines));
        for (int i = 0; i < c.interrupts; ++i) {
          if (i > 0) usleep(300000);
          EXPECT_EQ(write(terminal.main, "\x03", 1), 1);
        }
      }
      int status = 0;
      double began = monotonicMs();
      // A run that waits stopped waits for good; a loaded machine, a few seconds.
      while (waitpid(tool, &status, WNOHANG) == 0 && monotonicMs() - began < 30000) usleep(20000);
      bool hung = monotonicMs() - began >= 30000;
      if (hung) {
        kill(tool, SIGKILL);
        waitpid(tool, &status, 0);
      }
      // What the runs left, stopped or not, goes before the next case.
      endOrphans();
      std::string shown = closeTerminal(terminal);
      ASSERT_FALSE(hung) << "a run waits stopped; the terminal shows: " << shown;
      EXPECT_EQ(exitStatus(status), c.status) << shown;
      std::string out = readFile(dir + "/out");
      EXPECT_NE(out.find(c.out), std::string::npos) << out;
      EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
      EXPECT_EQ(temporariesIn(dir), std::vector<std::string>{});
      if (!c.exportSays.empty()) {
        nlohmann::json json = nlohmann::json::parse(readFile(dir + "/x.json"), nullptr, false);
        ASSERT_FALSE(json.is_discarded()) << out;
        EXPECT_EQ(json["interrupted"], c.exportSays);
      }
    }
  }
}

TEST(Ending, AReportLostToAFullDiskFailsAMeasuredBatchOnly) {
  SKIP_ON_WINDOWS("/dev/full is a Linux device");
  struct Case {
    std::vector<std::string> options;
    int status;
    std::string err;  // what standard error says
  };
  const Case cases[] = {
      // Plain, what it prints is not checked, as callers expect.
      {{}, 0, ""},
      {{"--stats"}, 2, "Error writing standard output: No space left on device\n"},
      {{"--export-json", "DIR/x.json"}, 2, "Error writing standard output: No space left on device\n"},
  };
  for (const std::string& program : {kVellomat, kVellomatW}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(program + " " + joined(c.options));
      std::string dir = makeTempDir();
      std::vector<std::string> args = {program};
      for (const std::string& option : c.options) args.push_back(option == "DIR/x.json" ? dir + "/x.json" : option);
      args.insert(args.end(), {"-q", "2", "true"});
      int err = open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      Outcome outcome = run(args, {.outFile = "/dev/full", .errFd = err});
      close(err);
      EXPECT_EQ(outcome.status, c.status);
      EXPECT_EQ(readFile(dir + "/err"), c.err);
      if (c.options.size() == 2) {
        EXPECT_TRUE(fileExists(dir + "/x.json"));
      }
    }
  }
}

TEST(Ending, ARunIsItsWholeProcessTree) {
  // The tree keeps standard output open: the pipe closes only once every
  // process of every run has ended.
  std::vector<std::string> tree = kWindows ? std::vector<std::string>{kProbe, "tree", "x", "30000"}
                                           : std::vector<std::string>{"sh", "-c", "sleep 30 & sleep 30"};
  for (const std::string& program : {kVellomat, kVellomatW}) {
    SCOPED_TRACE(program);
    // The warm-up obeys the time limit too.
    Outcome timedOut =
        run(concat({program, "--stats", "--warmup", "1", "--timeout", "0.3", "-p", "2", "-q", "2"}, tree));
    EXPECT_EQ(timedOut.status, 0) << timedOut.out;
    EXPECT_NE(timedOut.out.find("timeout: 4"), std::string::npos) << timedOut.out;
    EXPECT_LT(timedOut.wallMs, 3 * 300 + (kWindows ? 3000 : 1000));
    if (kWindows) continue;
    std::string dir = makeTempDir();
    Outcome stopped =
        run({program, "--stats", "-p", "2", "sh", "-c", "echo >> " + dir + "/pids.log; sleep 30 & sleep 30"},
            {.signalLog = dir + "/pids.log", .signalLines = 2, .stopSignal = SIGTERM});
    EXPECT_EQ(stopped.status, 128 + SIGTERM);
    EXPECT_LT(stopped.wallMs, 2000);
  }
}

// In the fake clock's build a worker that waited for its due run starts it
// a few ms late, by the clock readings alone: late, with no worker busy.
TEST(Pace, OnlyStartsThatFoundEveryWorkerBusyAskForMoreWorkers) {
  struct Case {
    std::vector<std::string> options;
    std::string late;  // the late starts' line begins so
    bool waiting;      // a line counts late starts whose worker waited for them
  };
  const Case cases[] = {
      {{}, "Late starts (over 1.000 ms after the due time): 5 of 5;", true},
      {{"--late-after", "100"}, "Late starts (over 100000.000 ms after the due time): 0 of 5;", false},
  };
  for (const Case& c : cases) {
    Outcome outcome = run(concat(concat({kFakeClock, "--stats", "--rate", "1", "-q", "5"}, c.options), kTrue));
    ASSERT_EQ(outcome.status, 0) << outcome.out;
    EXPECT_NE(outcome.out.find("\r\n" + c.late), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.out.find("Every worker was busy"), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.out.find("Late with a worker waiting for them: 5 (woken late: a loaded machine)\r\n") !=
                  std::string::npos,
              c.waiting)
        << outcome.out;
  }
  EXPECT_EQ(run(concat({kVellomat, "--late-after", "0.01", "-q", "2"}, kTrue)).status, 1);
}

TEST(Pace, ADurationIsABoundAndTheRunsItDroppedAreCounted) {
  for (const std::string& program : {kVellomat, kVellomatW}) {
    SCOPED_TRACE(program);
    std::string dir = makeTempDir();
    // Due every 100 ms for a second, on one worker busy 400 ms a run.
    Outcome outcome = run({program, "--stats", "--rate", "10", "--duration", "1", "-p", "1", "--export-json",
                           dir + "/x.json", kProbe, "run", dir + "/runs.log", "400"});
    ASSERT_EQ(outcome.status, 0) << outcome.out;
    EXPECT_LT(outcome.wallMs, 1000 + 400 + (kWindows ? 1500 : 500));
    nlohmann::json batch = nlohmann::json::parse(readFile(dir + "/x.json"))["batches"][0];
    size_t runs = batch["runs"].size();
    for (const nlohmann::json& one : batch["runs"]) EXPECT_LT(one["startMicros"].get<uint64_t>(), 1000000u);
    EXPECT_GE(runs, 2u);
    EXPECT_EQ(batch["summary"]["rate"]["dropped"], 10 - runs);
    EXPECT_EQ(batch["runsPerWorker"], nullptr);
    EXPECT_NE(
        outcome.out.find("Dropped (due within the duration, never started): " + std::to_string(10 - runs) + "\r\n"),
        std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.out.find("Every worker was busy: at 10.000 runs per second a mean run of "), std::string::npos);
  }
}

TEST(Measure, OptionsComeAnywhereBeforeTheCommandAndEachRunKnowsItsNumbers) {
  for (const std::string& program : {kVellomat, kVellomatW}) {
    SCOPED_TRACE(program);
    std::string dir = makeTempDir();
    Outcome outcome = run({program, "-p", "2", "--stats", "-q", "3", "--export-json", dir + "/x.json", "--", kProbe,
                           "env", dir + "/env.log"});
    ASSERT_EQ(outcome.status, 0) << outcome.out;
    std::vector<std::string> seen = lines(readFile(dir + "/env.log"));
    std::vector<std::string> exported;
    nlohmann::json json = nlohmann::json::parse(readFile(dir + "/x.json"));
    for (const nlohmann::json& one : json["batches"][0]["runs"]) {
      exported.push_back(std::to_string(one["worker"].get<int>()) + " " + std::to_string(one["run"].get<int>()));
    }
    std::sort(seen.begin(), seen.end());
    std::sort(exported.begin(), exported.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"0 0", "0 1", "0 2", "1 0", "1 1", "1 2"}));
    EXPECT_EQ(exported, seen);
  }
}

// --metric reads the last 64 KiB of each run's standard output, which is
// not shown, while its standard error goes where --output says.
TEST(Measure, AMetricIsReadFromTheEndOfEachRunsOutput) {
  for (const std::string& program : {kVellomat, kVellomatW}) {
    // Without filler the first line's 100 ms add to the last's; past the
    // bound, the first line is not read. One line of 60 KiB is searched
    // whole on a worker's small stack, and its figure read.
    struct TailCase {
      int kib;
      bool oneLine;
    };
    for (TailCase c : {TailCase{0, false}, TailCase{70, false}, TailCase{60, true}}) {
      int kib = c.oneLine ? 0 : c.kib;
      SCOPED_TRACE(program + " " + std::to_string(c.kib) + " KiB" + (c.oneLine ? " in one line" : ""));
      std::string dir = makeTempDir();
      Outcome outcome = run({program, "--stats", "--export-json", dir + "/x.json", "--output=" + dir + "/children.txt",
                             "--metric", "took=^took ([0-9]+ ms)$", "--metric", "size=^size #* ([0-9]+)$", "-p", "2",
                             "-q", "2", kProbe, "tail", "x", std::to_string(c.kib), c.oneLine ? "one" : "lines"});
      ASSERT_EQ(outcome.status, 0) << outcome.out;
      EXPECT_NE(outcome.out.find("Metric took: 4 runs"), std::string::npos) << outcome.out;
      EXPECT_EQ(outcome.out.find("Metric size: 4 runs, min 7, median 7") != std::string::npos, c.oneLine)
          << outcome.out;
      EXPECT_EQ(outcome.out.find("took 1"), std::string::npos) << outcome.out;
      EXPECT_EQ(readFile(dir + "/children.txt"), "to error\nto error\nto error\nto error\n");
      nlohmann::json json = nlohmann::json::parse(readFile(dir + "/x.json"));
      ASSERT_EQ(json["batches"][0]["runs"].size(), 4u);
      for (const nlohmann::json& one : json["batches"][0]["runs"]) {
        double ms = (kib == 0 ? 100 : 0) + 10 + one["run"].get<double>();
        EXPECT_DOUBLE_EQ(one["metrics"]["took"].get<double>(), ms * 1000) << one;
      }
    }
  }
}

// One run a second slow among quick ones: --stats says so under the report,
// and every export carries the flag with its figures, and the machine.
TEST(Measure, ANoisyBatchIsFlaggedAndTheExportsSayOnWhatMachine) {
  for (const std::string& program : {kVellomat, kVellomatW}) {
    SCOPED_TRACE(program);
    std::string dir = makeTempDir();
    Outcome outcome = run({program, "--stats", "--export-json", dir + "/x.json", "--export-markdown", dir + "/x.md",
                           "-p", "2", "-q", "15", kProbe, "slow", "x", "1", "7", "1500"});
    ASSERT_EQ(outcome.status, 0) << outcome.out;
    std::vector<std::string> report = reportLines(outcome.out);
    auto outliers = std::find_if(report.begin(), report.end(), [](const std::string& line) {
      return line.rfind("Noise: ", 0) == 0 && line.find(" runs (") != std::string::npos &&
             line.find(" %) are outliers, beyond ") != std::string::npos &&
             line.find(" ms (Q3 + 3 x IQR): the figures may not be trusted") != std::string::npos;
    });
    ASSERT_NE(outliers, report.end()) << outcome.out;
    // The noise lines close the batch's report, after the histogram.
    EXPECT_EQ(report[std::find(report.begin(), report.end(), "Run times:") - report.begin() + 11].rfind("Noise: ", 0),
              0u);

    nlohmann::json json = nlohmann::json::parse(readFile(dir + "/x.json"));
    const nlohmann::json& noise = json["batches"][0]["summary"]["noise"];
    std::vector<std::string> fired = noise["fired"];
    EXPECT_NE(std::find(fired.begin(), fired.end(), "outliers"), fired.end()) << noise.dump();
    uint64_t slow = 0;
    for (const nlohmann::json& one : json["batches"][0]["runs"]) {
      if (one["worker"] == 1 && one["run"] == 7) slow = one["micros"];
    }
    EXPECT_GE(slow, 1500000u);
    EXPECT_GT(slow, noise["outliers"]["fenceMicros"].get<uint64_t>());
    EXPECT_GE(noise["outliers"]["count"].get<uint64_t>(), 1u);
    EXPECT_NEAR(noise["outliers"]["share"].get<double>(), noise["outliers"]["count"].get<double>() / 30, 1e-6);

    const nlohmann::json& machine = json["machine"];
    EXPECT_GE(machine["cores"].get<int>(), 1);
    EXPECT_EQ(machine["system"], kWindows ? "Windows" : "Linux");
    EXPECT_FALSE(machine["systemVersion"].get<std::string>().empty());
    EXPECT_EQ(machine["architecture"], "x86_64");
    EXPECT_GT(machine["memoryKiB"].get<uint64_t>(), 1024u * 1024u);
    EXPECT_FALSE(machine["cpuModel"].get<std::string>().empty());
    // Windows keeps no load average: null, never a made-up 0.
    EXPECT_EQ(machine["loadAverageAtStart"].is_number(), !kWindows);
    EXPECT_EQ(machine["loadAverageAtEnd"].is_number(), !kWindows);
    EXPECT_EQ(noise["loadAverage"].is_null(), kWindows);

    std::string markdown = readFile(dir + "/x.md");
    EXPECT_NE(markdown.find("\nMachine: "), std::string::npos) << markdown;
    EXPECT_NE(markdown.find("\nNoise:\n\n- batch 0: "), std::string::npos) << markdown;
    EXPECT_NE(markdown.find("are outliers, beyond"), std::string::npos) << markdown;
  }
}

// Held to one processor, as taskset or a container's cpuset holds it: the
// export says so, and the load average is weighed against that one.
TEST(Measure, TheLoadFlagCountsTheCoresTheToolMayUse) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  std::string dir = makeTempDir();
  Outcome outcome = run(concat({kVellomat, "--export-json", dir + "/x.json", "-q", "10"}, kTrue));
  sched_setaffinity(0, sizeof before, &before);
  ASSERT_EQ(outcome.status, 0) << outcome.out;
  nlohmann::json json = nlohmann::json::parse(readFile(dir + "/x.json"));
  EXPECT_EQ(json["machine"]["usableCores"], 1);
  const nlohmann::json& load = json["batches"][0]["summary"]["noise"]["loadAverage"];
  if (!kWindows) {
    EXPECT_EQ(load["cores"], 1) << load.dump();
  }
}

TEST(Measure, WhatCannotBeScheduledIsRefusedWithWhy) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--start-at", "2020-01-01T00:00:00Z"}, "--start-at 2020-01-01T00:00:00.000000Z passed "},
      {{"--rate", ".00000000001", "-p", "2"}, "--rate 1e-11: the runs would fall due more than 285 years"},
      {{"--rate", "5", "--sweep", "1,2"}, "Both --sweep and --rate set the pace"},
      {{"--find-rate", "--check", "failed==0", "-q", "3"}, "--find-rate measures its own levels"},
      {{"--find-rate", "--check", "failed==0", "--parameter-list", "n", "1,2", "--fail-if-slower", "5"},
       "--find-rate compares candidates by their capacities, not in rounds"},
  };
  for (const auto& [options, line] : cases) {
    SCOPED_TRACE(line);
    Outcome outcome = run(concat(concat({kVellomat}, options), kTrue));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("Vellomat: " + line), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out.find("Start time"), std::string::npos);
  }
}

TEST(Measure, PeakMemoryIsTheChildsOwnOrUnknown) {
  SKIP_ON_WINDOWS("Wine reports no peak working set");
  if (!fileExists("/usr/bin/time")) {
    if (std::getenv("VELLOMAT_REQUIRE_ALL") != nullptr) FAIL() << "no /usr/bin/time";
    GTEST_SKIP() << "no /usr/bin/time (apt-get install time)";
  }
  // What GNU time says of the same program, from a process of its own.
  auto timed = [](const std::vector<std::string>& command) {
    std::string dir = makeTempDir();
    std::string line = "/usr/bin/time -o " + dir + "/peak -f %M";
    for (const std::string& word : command) line += " " + word;
    EXPECT_EQ(std::system(line.c_str()), 0);
    return std::stoull(readFile(dir + "/peak"));
  };
  for (const std::string& program : {kVellomat, kVellomatW}) {
    SCOPED_TRACE(program);
    std::string dir = makeTempDir();
    std::vector<std::string> big = {kProbe, "memory", "x", "100"};
    Outcome outcome = run(concat({program, "--stats", "--export-json", dir + "/big.json", "-q", "3"}, big));
    ASSERT_EQ(outcome.status, 0) << outcome.out;
    double reference = static_cast<double>(timed(big));
    nlohmann::json json = nlohmann::json::parse(readFile(dir + "/big.json"));
    for (const nlohmann::json& one : json["batches"][0]["runs"]) {
      EXPECT_NEAR(one["peakKiB"].get<double>(), reference, reference * 0.05);
    }
    // /bin/true stays below the tool's own peak, which Linux counts in
    // every child that posix_spawn starts: unknown, and said so.
    outcome = run({program, "--stats", "--export-json", dir + "/true.json", "-q", "3", "/bin/true"});
    ASSERT_EQ(outcome.status, 0) << outcome.out;
    EXPECT_LT(timed({"/bin/true"}), 2000u);
    json = nlohmann::json::parse(readFile(dir + "/true.json"));
    for (const nlohmann::json& one : json["batches"][0]["runs"]) EXPECT_TRUE(one["peakKiB"].is_null());
    EXPECT_TRUE(json["batches"][0]["summary"]["memoryKiB"]["maxPeak"].is_null());
    EXPECT_NE(outcome.out.find(
                  "Peak memory unknown for 3 of 3 runs: Linux counts the launching tool's own peak in each child's, "
                  "and theirs was no larger; --peak=launcher gives each run's own\r\n"),
              std::string::npos)
        << outcome.out;
  }
}

}  // namespace
