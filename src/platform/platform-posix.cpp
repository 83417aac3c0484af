// The platform layer for Linux and other POSIX systems.

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

#include "platform/platform.h"
#include "platform/utf8.h"

extern char** environ;

namespace {

// A worker only launches and waits; glibc's posix_spawn runs the child on a
// stack of its own. A small stack keeps thousands of workers cheap.
constexpr size_t kWorkerStackBytes = 64 * 1024;

// The requests to stop that the tool passes on to its children: Ctrl+C,
// Ctrl+\\ and the ones a session or a scheduler sends.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kStopSignals) sigaddset(&set, signal);
  return set;
}

// --------------------------------------------------- children running ----

// One slot per worker thread alive: the pid of its running child, 0 when it
// has none, or kLaunching while posix_spawn is under way.
constexpr pid_t kLaunching = -1;

struct ChildSlot {
  std::atomic<pid_t> pid;
  std::atomic<bool> taken;
  ThreadGroup* starting;  // the group of the worker this slot was taken for, until it starts
};

struct SlotChunk {
  ChildSlot slots[512];
  SlotChunk* next;
};

// Global because a signal handler takes no parameter and must find every
// child running at that moment. Chunks are added as more workers are alive
// at once and kept for the life of the process (a handler may walk them at
// any time); later batches reuse them.
SlotChunk gFirstChunk{};
std::atomic<SlotChunk*> gExtraChunks{nullptr};
// The stop signal being handled, 0 until then; read by workers about to launch.
std::atomic<int> gStopping{0};

// The calling worker's slot; null on a thread that is not a worker.
thread_local ChildSlot* tSlot = nullptr;

template <typename Visit>
void forEachChunk(Visit visit) {
  visit(&gFirstChunk);
  for (SlotChunk* chunk = gExtraChunks.load(); chunk != nullptr; chunk = chunk->next) visit(chunk);
}

ChildSlot* takeSlot() {
  ChildSlot* found = nullptr;
  forEachChunk([&](SlotChunk* chunk) {
    for (ChildSlot& slot : chunk->slots) {
      bool free = false;
      if (found == nullptr && !slot.taken.load(std::memory_order_relaxed) &&
          slot.taken.compare_exchange_strong(free, true))
        found = &slot;
    }
  });
  if (found != nullptr) return found;
  // mmap, not the heap: the chunk lives as long as the process by design.
  void* memory = mmap(nullptr, sizeof(SlotChunk), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  auto* chunk = new (memory) SlotChunk{};
  chunk->slots[0].taken.store(true);
  chunk->next = gExtraChunks.load();
  while (!gExtraChunks.compare_exchange_weak(chunk->next, chunk)) {
  }
  return &chunk->slots[0];
}

void releaseSlot(ChildSlot* slot) {
  if (slot == nullptr) return;
  slot->pid.store(0);
  slot->taken.store(false);
}

// The closing text lives in static storage because the stop handler writes
// it, and a handler can reach nothing else.
char gClosingText[1024];
std::atomic<size_t> gClosingLength{0};

// The temporary files of the exports being written, by path, in static
// storage for the same reason: every way the program ends, a stop handler
// included, removes them.
constexpr size_t kTemporarySlots = 16;
struct TemporarySlot {
  std::atomic<bool> used;
  char path[4096];
};
TemporarySlot gTemporaries[kTemporarySlots];

bool registerTemporary(const std::string& path) {
  if (path.size() >= sizeof gTemporaries[0].path) return false;
  for (TemporarySlot& slot : gTemporaries) {
    bool free = false;
    if (!slot.used.compare_exchange_strong(free, true)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    return true;
  }
  return false;
}

void forgetTemporary(const std::string& path) {
  for (TemporarySlot& slot : gTemporaries) {
    if (slot.used.load() && path == slot.path) {
      slot.path[0] = '\0';
      slot.used.store(false);
    }
  }
}

// The runs' report directory, in static storage for the same reason: its
// path and a descriptor of it, -1 while there is none.
char gReportPath[4096];
std::atomic<int> gReportDirectory{-1};
// The entries being read while the tree goes: static, since whoever took
// the descriptor from gReportDirectory is its only reader, and a stop
// handler on a worker's small stack has no room for it.
char gRemovalEntries[4096];

// Enough steps for any tree a run leaves; a bound, so that a folder that
// cannot be emptied never holds the tool's end.
constexpr int kMostRemovalSteps = 100000;

// One pass over a folder: removes each entry that goes, and returns the
// first folder within that would not, opened, or -1 when none is left.
// Async-signal-safe.
int removeEntries(int folder, bool* removed) {
  // A run may have taken its own folder's write permission away.
  fchmod(folder, 0700);
  lseek(folder, 0, SEEK_SET);
  for (;;) {
    long got = syscall(SYS_getdents64, folder, gRemovalEntries, sizeof gRemovalEntries);
    if (got <= 0) return -1;
    for (long at = 0; at < got;) {
      // The layout of struct linux_dirent64: inode, offset, length, type, name.
      unsigned short length = 0;
      std::memcpy(&length, gRemovalEntries + at + 16, sizeof length);
      const char* name = gRemovalEntries + at + 19;
      at += length;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      if (unlinkat(folder, name, 0) == 0 || (errno == EISDIR && unlinkat(folder, name, AT_REMOVEDIR) == 0)) {
        *removed = true;
        continue;
      }
      if (errno != ENOTEMPTY && errno != EEXIST) continue;
      // A folder that holds something. Never entered through a link: what
      // lies beyond one is not the run's to lose.
      int inner = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (inner < 0 && errno == EACCES && fchmodat(folder, name, 0700, 0) == 0)
        inner = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (inner >= 0) return inner;
    }
  }
}

// Removes everything below the folder, however deep, with system calls
// alone: a folder is entered by its descriptor and left by "..", so the
// depth costs no memory. Async-signal-safe; the descriptor is closed.
void emptyFolderTree(int top) {
  int folder = top;
  int depth = 0;
  for (int step = 0; folder >= 0 && step < kMostRemovalSteps; ++step) {
    bool removed = false;
    int inner = removeEntries(folder, &removed);
    if (inner >= 0) {
      close(folder);
      folder = inner;
      ++depth;
      continue;
    }
    // Entries removed while the folder was read may hide others: read again.
    if (removed) continue;
    if (depth == 0) break;
    // As empty as it gets: its parent removes it.
    int parent = openat(folder, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(folder);
    folder = parent;
    --depth;
  }
  if (folder >= 0) close(folder);
}

// Removes the report directory and all a run's tree left in it, folders
// too. Async-signal-safe.
void removeReportDirectory() {
  int directory = gReportDirectory.exchange(-1);
  if (directory < 0) return;
  emptyFolderTree(directory);
  rmdir(gReportPath);
}

// Async-signal-safe.
void removeTemporaries() {
  for (TemporarySlot& slot : gTemporaries) {
    if (slot.used.load() && slot.path[0] != '\0') unlink(slot.path);
  }
  removeReportDirectory();
}

// True once the measured session keeps what it measured on a stop: the
// first stop request then ends the running children and lets the session
// report, and only a second one ends the tool at once.
std::atomic<bool> gKeepOnStop{false};
// The error number of the first write to standard output that failed; 0
// while none has.
std::atomic<int> gOutputError{0};
// Set when standard output's reader has gone while the session keeps its
// measures; nothing more is written there.
std::atomic<bool> gOutputGone{false};
// True in a program that keeps on writing its files when standard output's
// reader has gone (prepareFileProgram).
std::atomic<bool> gKeepOnOutputGone{false};
// Set by a second stop request while the session keeps its measures: the
// runs were killed, and a third request ends the tool at once.
std::atomic<bool> gStopHard{false};
// Written once by the stop handler, never read: it wakes every worker that
// sleeps until a due time.
int gStopPipe[2] = {-1, -1};

// Every running child leads a session and so a process group of its own:
// the signal goes to the whole tree it started. A worker blocks the stop
// signals, so this never runs on a worker between posix_spawn and storing
// the pid: waiting for the pid is safe.
void signalRunningGroups(int signal) {
  forEachChunk([&](SlotChunk* chunk) {
    for (ChildSlot& slot : chunk->slots) {
      pid_t pid = 0;
      while ((pid = slot.pid.load()) == kLaunching) {
      }
      if (pid > 0) kill(-pid, signal);
    }
  });
}

// The first thread to end the tool ends it; any other that tries meanwhile
// waits for the end, so that nothing is said twice or removed under the
// first one's feet.
std::atomic<bool> gEnding{false};

void holdOtherEndings() {
  if (!gEnding.exchange(true)) return;
  for (;;) pause();
}

// Every way out ends every run's tree: nothing more is launched (a worker
// about to launch sees gStopping), and every run under way is killed with
// all it started. Async-signal-safe, and allocates nothing.
void endRunningTrees() {
  gStopping.store(SIGKILL);
  signalRunningGroups(SIGKILL);
}

[[noreturn]] void endBySignalNow(int signal) {
  removeTemporaries();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  _exit(128 + signal);
}

// Async-signal-safe: a text of static storage to standard error.
void writeErrorNow(const char* text) {
  size_t count = std::strlen(text);
  while (count > 0) {
    ssize_t written = write(STDERR_FILENO, text, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    count -= static_cast<size_t>(written);
  }
}

// Passes a stop request on to every running child's process group. The
// children are in sessions of their own, so a Ctrl+C at the terminal
// reaches only the tool, and each child gets it once, from here; SIGCONT
// follows, for a run that something else stopped, so that it can end. Then,
// unless the session keeps its measures, ends the tool by the same signal,
// as the default action would have. A session that keeps its measures is
// told by a second request to kill what still runs and report at once, and
// only a third ends the tool before it has written what was measured. Only
// async-signal-safe calls.
void forwardStop(int signal, siginfo_t*, void*) {
  int none = 0;
  bool first = gStopping.compare_exchange_strong(none, signal);
  if (first && gKeepOnStop.load()) {
    writeClosingText();
    writeErrorNow(signal == SIGINT ? "Stopping: the running runs are asked to end, and what was measured will be "
                                     "reported and written. Ctrl+C again ends the runs at once and still keeps it.\n"
                                   : "Stopping: the running runs are asked to end, and what was measured will be "
                                     "reported and written. A second stop request ends the runs at once and still "
                                     "keeps it.\n");
    signalRunningGroups(signal);
    signalRunningGroups(SIGCONT);
    if (gStopPipe[1] >= 0) {
      while (write(gStopPipe[1], "x", 1) < 0 && errno == EINTR) {
      }
    }
    return;
  }
  if (!first && gKeepOnStop.load() && !gStopHard.exchange(true)) {
    writeErrorNow("Stopping at once: the running runs are killed; what was measured is still reported and written.\n");
    signalRunningGroups(SIGKILL);
    return;
  }
  writeClosingText();
  signalRunningGroups(first ? signal : SIGKILL);
  if (first) signalRunningGroups(SIGCONT);
  endBySignalNow(signal);
}

// At the end of main, where no other thread runs: a stop that arrives then
// finds no pipe, and the tool leaves no descriptor of its own open. The
// other ends (_exit) close every descriptor themselves.
void closeStopPipe() {
  for (int& end : gStopPipe) {
    int fd = end;
    end = -1;
    if (fd >= 0) close(fd);
  }
}

void installStopForwarding() {
  if (pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) gStopPipe[0] = gStopPipe[1] = -1;
  std::atexit(closeStopPipe);
  struct sigaction action {};
  action.sa_sigaction = forwardStop;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  action.sa_mask = stopSignals();
  for (int signal : kStopSignals) {
    struct sigaction inherited {};
    sigaction(signal, nullptr, &inherited);
    // A signal ignored by whoever started the tool (nohup, a background
    // job) stays ignored, for the tool and its children alike.
    if (inherited.sa_handler != SIG_IGN) sigaction(signal, &action, nullptr);
  }
}

// ------------------------------------------------------- descriptors ----

void markCloseOnExec(int fd) {
  int flags = fcntl(fd, F_GETFD);
  if (flags >= 0 && !(flags & FD_CLOEXEC)) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// For kernels without close_range: walk the descriptors that are open.
void markInheritedCloseOnExecSlowly() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    int fd = atoi(entry->d_name);
    if (fd > 2 && fd != own) markCloseOnExec(fd);
  }
  closedir(dir);
}

// ------------------------------------------------------------- output ----

// Ends the tool as SIGPIPE ends a filter whose reader has gone, whatever
// disposition of SIGPIPE the tool inherited.
[[noreturn]] void endAsFilter() { endBySignalNow(SIGPIPE); }

// Writes every byte, waiting while a non-blocking descriptor is full.
void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written >= 0) {
      bytes.remove_prefix(static_cast<size_t>(written));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd ready{fd, POLLOUT, 0};
      poll(&ready, 1, -1);
    } else if (errno == EPIPE) {
      if (fd != STDOUT_FILENO || !(gKeepOnStop.load() || gKeepOnOutputGone.load())) endAsFilter();
      gOutputGone.store(true);
      return;
    } else if (errno != EINTR) {
      // Unusable (a full disk): the batch goes on without output, and the
      // programs that answer for their report learn of it.
      if (fd == STDOUT_FILENO) gOutputError.store(errno);
      return;
    }
  }
}

std::string toBytes(const Char* text, size_t count) {
#ifdef VELLOMAT_WIDE
  return encodeUtf8(std::u16string_view(text, count));
#else
  return std::string(text, count);
#endif
}

// ------------------------------------------------------------ threads ----

void* runThread(void* member);

size_t systemMinimumStack() {
  long minimum = sysconf(_SC_THREAD_STACK_MIN);
  return minimum > 0 ? static_cast<size_t>(minimum) : 0;
}

// Systems with large pages refuse a stack as small as ours; they get the
// smallest one they allow.
void setWorkerStack(pthread_attr_t* attributes) {
  if (pthread_attr_setstacksize(attributes, kWorkerStackBytes) == 0) return;
  pthread_attr_setstacksize(attributes, systemMinimumStack());
}

static_assert(sizeof(pid_t) <= sizeof(uintptr_t));

}  // namespace

// The names of the runs' report files, shared by the commands that report
// into one directory. A worker keeps one name for run after run, so that
// looking it up after a run that wrote nothing finds the name the file
// system already knows is free (1.7 us here, where a name never asked for
// costs 4 us, 0.7 % of a run of /bin/true). It takes a new name after a
// run that left processes behind: what they write later goes to a file no
// run reads.
struct RunFiles {
  std::atomic<uint64_t> nextName{0};
};

// ---------------------------------------------------------------------------

struct Command {
  std::vector<std::string> words;
  std::vector<char*> argv;  // into words, null-terminated
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t fileActions;
  int outputFd;  // -1 when the children keep the tool's standard output
  // The tool's environment without VELLOMAT_WORKER and VELLOMAT_RUN, which
  // each run gets with its own numbers.
  std::vector<char*> environment;
  std::string reports;              // the runs' report directory; empty without one
  std::shared_ptr<RunFiles> files;  // the names of the run files made there, shared with the commands like this one
  bool channel;                     // each run gets VELLOMAT_METRICS
  bool capture;                     // each run's standard output goes to its worker's file
  std::string launcher;             // vellomat-launch, through which every run starts; empty without
  bool ownsReports;                 // the directory goes with this command; false for one that shares another's
};

struct ThreadGroup {
  int (*entry)(void* parameter);
  void* parameter;
  std::mutex lock;
  std::condition_variable allEnded;
  int64_t running;
  std::vector<pthread_t> ended;  // returned, not yet joined
};

namespace {

// member: the slot startThread took for this worker.
void* runThread(void* member) {
  // Stop requests are handled on the main thread, never on a worker that
  // might be half-way through a launch.
  sigset_t stop = stopSignals();
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  tSlot = static_cast<ChildSlot*>(member);
  ThreadGroup* group = tSlot->starting;
  group->entry(group->parameter);
  releaseSlot(tSlot);
  tSlot = nullptr;
  std::lock_guard<std::mutex> hold(group->lock);
  group->ended.push_back(pthread_self());
  if (--group->running == 0) group->allEnded.notify_all();
  return nullptr;
}

// Joins the threads that have returned so far; their stacks become free for
// the threads still to start.
void joinEnded(ThreadGroup* group) {
  std::vector<pthread_t> ended;
  {
    std::lock_guard<std::mutex> hold(group->lock);
    ended.swap(group->ended);
  }
  for (pthread_t id : ended) pthread_join(id, nullptr);
}

}  // namespace

// A standard descriptor that is closed would be the first one the tool
// opens, and the tool's own lines would land in that file: /dev/null holds
// its place, and writes to it stay ignored.
void holdClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

namespace {

// What the system refuses to allocate cannot be done without: the runs
// started end with the tool, which says why, and nothing is thrown.
// Allocates nothing itself.
void endOnRefusedMemory() {
  holdOtherEndings();
  writeClosingText();
  endRunningTrees();
  static const char kLine[] = "Error: out of memory\r\n";
  while (write(STDOUT_FILENO, kLine, sizeof kLine - 1) < 0 && errno == EINTR) {
  }
  removeTemporaries();
  _exit(2);
}

}  // namespace

void prepareLaunches() {
  std::set_new_handler(endOnRefusedMemory);
  holdClosedStandardDescriptors();
  // A fixed threshold: glibc would raise it after the first large block is
  // freed, and a later batch's blocks would then stay in the heap, resident
  // twice while its times are gathered.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // With SIGCHLD ignored the kernel reaps the children itself, and no wait
  // could say how a run ended.
  signal(SIGCHLD, SIG_DFL);
  // Workers spawn concurrently, so descriptors must be close-on-exec before
  // the first launch, not closed in each child.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) markInheritedCloseOnExecSlowly();
  installStopForwarding();
}

void prepareFileProgram() {
  holdClosedStandardDescriptors();
  // No child runs: a stop request ends the program at once, through the
  // handler that removes the temporaries.
  installStopForwarding();
  gKeepOnOutputGone.store(true);
  // A reader that has gone then shows as EPIPE alone; endBySignal lets the
  // pending signal end the program once its files are written.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

std::vector<Text> readArguments(int argc, char** argv) {
  // The shell has already split the words and expanded their patterns:
  // the tool takes them as they are.
  std::vector<Text> arguments;
  for (int i = 0; i < argc; ++i) {
#ifdef VELLOMAT_WIDE
    arguments.push_back(decodeUtf8(argv[i]));
#else
    arguments.emplace_back(argv[i]);
#endif
  }
  return arguments;
}

Command* prepareCommand(const std::vector<Text>& words, const Text&, ChildOutput output, const Char* outputPath) {
  int outputFd = -1;
  if (output != ChildOutput::inherit) {
    std::string path = output == ChildOutput::discard ? "/dev/null" : toBytes(outputPath, Text(outputPath).size());
    outputFd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (outputFd < 0) return nullptr;
  }
  auto* command = new Command{};
  // The child's argument vector is the words themselves: what the user
  // typed reaches the child as typed, quotes, blanks and patterns alike.
  for (const Text& word : words) command->words.push_back(toBytes(word.data(), word.size()));
  for (std::string& word : command->words) command->argv.push_back(word.data());
  command->argv.push_back(nullptr);
  command->outputFd = outputFd;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view name(*entry);
    name = name.substr(0, name.find('='));
    if (name != "VELLOMAT_WORKER" && name != "VELLOMAT_RUN" && name != "VELLOMAT_METRICS")
      command->environment.push_back(*entry);
  }
  // Children start with an empty signal mask, whatever thread launches them.
  posix_spawnattr_init(&command->attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&command->attributes, &none);
  // Each child leads a session, and so a process group, of its own, so that
  // a run is its whole process tree: a time limit or a stop ends everything
  // it started. Without a controlling terminal no run can be stopped for
  // reading or setting the terminal (SIGTTIN, SIGTTOU), as a background
  // group of the tool's session would be, and wait so for good.
  posix_spawnattr_setflags(&command->attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_init(&command->fileActions);
  // Many runs at once cannot share one input: each reads an empty one.
  posix_spawn_file_actions_addopen(&command->fileActions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (outputFd >= 0) {
    posix_spawn_file_actions_adddup2(&command->fileActions, outputFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&command->fileActions, outputFd, STDERR_FILENO);
  }
  return command;
}

namespace {

// A command whose output goes where like's goes: a duplicate shares the
// file's offset, so runs of every command append where the last one
// stopped, none overwrites another's output.
Command* prepareWithOutputOf(const Command* like, const std::vector<Text>& words, const Text& text) {
  Command* command = prepareCommand(words, text, ChildOutput::inherit, nullptr);
  if (like->outputFd < 0) return command;
  int fd = fcntl(like->outputFd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    releaseCommand(command);
    return nullptr;
  }
  command->outputFd = fd;
  posix_spawn_file_actions_adddup2(&command->fileActions, fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&command->fileActions, fd, STDERR_FILENO);
  return command;
}

}  // namespace

Command* prepareCommandLike(const Command* like, const std::vector<Text>& words, const Text& text) {
  Command* command = prepareWithOutputOf(like, words, text);
  if (command == nullptr) return nullptr;
  // Its runs report as like's do, into like's directory: the candidates'
  // batches take turns, never overlap, and each run's file goes once read.
  command->reports = like->reports;
  command->files = like->files;
  command->channel = like->channel;
  command->capture = like->capture;
  command->launcher = like->launcher;
  return command;
}

Command* prepareShellCommand(const Command* like, const Text& line) {
  return prepareWithOutputOf(like, {VT("/bin/sh"), VT("-c"), line}, line);
}

void releaseCommand(Command* command) {
  if (command->ownsReports) removeReportDirectory();
  posix_spawnattr_destroy(&command->attributes);
  posix_spawn_file_actions_destroy(&command->fileActions);
  if (command->outputFd >= 0) close(command->outputFd);
  delete command;
}

namespace {

// How long a child asked to end by SIGTERM has before SIGKILL.
constexpr uint64_t kTermGraceMicros = 100000;

timespec toTimespec(uint64_t micros) {
  return timespec{static_cast<time_t>(micros / 1000000u), static_cast<long>(micros % 1000000u) * 1000L};
}

// A descriptor that becomes readable when the child ends; -1 where the
// kernel has none. The child is not reaped before it is closed, so the pid
// cannot pass to another process meanwhile.
int openProcessDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

bool hasEnded(pid_t pid) {
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
    if (errno != EINTR) return true;  // nothing left to wait for
  }
  return info.si_pid == pid;
}

// Waits up to micros for the child to end, without reaping it. True when
// it has ended.
bool awaitEnd(pid_t pid, int descriptor, uint64_t micros) {
  uint64_t deadline = readMicroseconds() + micros;
  for (;;) {
    if (hasEnded(pid)) return true;
    uint64_t now = readMicroseconds();
    if (now >= deadline) return false;
    if (descriptor >= 0) {
      pollfd ended{descriptor, POLLIN, 0};
      timespec rest = toTimespec(deadline - now);
      ppoll(&ended, 1, &rest, nullptr);
    } else {
      // Without a process descriptor: look again every millisecond.
      timespec rest = toTimespec(std::min<uint64_t>(deadline - now, 1000));
      nanosleep(&rest, nullptr);
    }
  }
}

}  // namespace

bool endProcessAfter(ChildProcess child, uint64_t limitMicros) {
  auto pid = static_cast<pid_t>(child.token);
  int descriptor = openProcessDescriptor(pid);
  bool ended = awaitEnd(pid, descriptor, limitMicros);
  if (!ended) {
    // Unreaped, the child still owns its pid and its group's id, even if it
    // ends just now.
    kill(-pid, SIGTERM);
    if (!awaitEnd(pid, descriptor, kTermGraceMicros)) kill(-pid, SIGKILL);
    // What it started and what ignored SIGTERM goes too.
    kill(-pid, SIGKILL);
  }
  if (descriptor >= 0) close(descriptor);
  return !ended;
}

// With captureOutput: standard output into the worker's file. Given back
// with the worker's launches.
struct CaptureActions {
  posix_spawn_file_actions_t actions;
  bool ready;
  ~CaptureActions() {
    if (ready) posix_spawn_file_actions_destroy(&actions);
  }
};

// A worker's launches: the environment for its children, the command's and
// then its own two variables, rewritten before each launch; its runs'
// report file; their output's file actions; and through the launcher its
// argument vector and peak file.
struct WorkerLaunches {
  int launchError;  // why the last launch failed: posix_spawnp's error number
  const Command* command;
  std::vector<char*> entries;
  char worker[40];
  char run[48];
  char metrics[sizeof gReportPath + 64];  // "VELLOMAT_METRICS=" and the run's file
  std::string reportFile;                 // the run's file, named as metrics names it
  bool newReportFile;                     // the last run left processes, or a folder at its file's name, behind
  CaptureActions capture;
  // Through the launcher: its argument vector (launcher, the worker's peak
  // file, the command's words) and that file.
  std::string peakFile;
  std::vector<char*> launcherArgv;
};

WorkerLaunches* createWorkerLaunches() { return new WorkerLaunches{}; }

void releaseWorkerLaunches(WorkerLaunches* launches) { delete launches; }

namespace {

std::string outputFile(const Command* command, int32_t worker) {
  return command->reports + "/" + std::to_string(worker) + ".out";
}

// Up to most bytes of the file from offset; the file's size.
uint64_t readPart(int fd, uint64_t from, size_t most, std::string* bytes) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return 0;
  auto size = static_cast<uint64_t>(status.st_size);
  if (from >= size) return size;
  bytes->resize(static_cast<size_t>(std::min<uint64_t>(most, size - from)));
  size_t got = 0;
  while (got < bytes->size()) {
    ssize_t part = pread(fd, bytes->data() + got, bytes->size() - got, static_cast<off_t>(from + got));
    if (part < 0 && errno == EINTR) continue;
    if (part <= 0) break;
    got += static_cast<size_t>(part);
  }
  bytes->resize(got);
  return size;
}

char* const* runEnvironment(WorkerLaunches* launches, const Command* command, int32_t worker, uint64_t run) {
  WorkerLaunches& mine = *launches;
  if (mine.command != command) {
    mine.command = command;
    mine.entries = command->environment;
    mine.entries.push_back(mine.worker);
    mine.entries.push_back(mine.run);
    if (command->channel) mine.entries.push_back(mine.metrics);
    mine.entries.push_back(nullptr);
    mine.newReportFile = true;
    if (mine.capture.ready) posix_spawn_file_actions_destroy(&mine.capture.actions);
    mine.capture.ready = false;
    mine.launcherArgv.clear();
    if (!command->launcher.empty()) {
      mine.peakFile = command->reports + "/" + std::to_string(worker) + ".peak";
      mine.launcherArgv = {const_cast<char*>(command->launcher.c_str()), mine.peakFile.data()};
      mine.launcherArgv.insert(mine.launcherArgv.end(), command->argv.begin(), command->argv.end());
    }
  }
  std::snprintf(mine.worker, sizeof mine.worker, "VELLOMAT_WORKER=%d", worker);
  std::snprintf(mine.run, sizeof mine.run, "VELLOMAT_RUN=%llu", static_cast<unsigned long long>(run));
  if (command->channel && mine.newReportFile) {
    mine.reportFile = command->reports + "/" + std::to_string(command->files->nextName.fetch_add(1));
    std::snprintf(mine.metrics, sizeof mine.metrics, "VELLOMAT_METRICS=%s", mine.reportFile.c_str());
    mine.newReportFile = false;
  }
  return mine.entries.data();
}

// The worker's file actions: the command's, with standard output into the
// worker's own file, emptied at each launch.
const posix_spawn_file_actions_t* runFileActions(WorkerLaunches* launches, const Command* command, int32_t worker) {
  if (!command->capture) return &command->fileActions;
  WorkerLaunches& mine = *launches;
  if (!mine.capture.ready) {
    posix_spawn_file_actions_init(&mine.capture.actions);
    std::string path = outputFile(command, worker);
    posix_spawn_file_actions_addopen(&mine.capture.actions, STDOUT_FILENO, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (command->outputFd >= 0) {
      posix_spawn_file_actions_adddup2(&mine.capture.actions, command->outputFd, STDERR_FILENO);
    }
    mine.capture.ready = true;
  }
  return &mine.capture.actions;
}

}  // namespace

Text launchFailure(const Command* command, const WorkerLaunches* launches) {
  std::string line;
  if (command == nullptr) {
    line = "the launch could not be prepared";
  } else if (command->argv[0] == nullptr) {
    line = "no program to run";
  } else {
    char reason[256] = "unknown error";
    // The GNU strerror_r returns its text, which need not be the buffer.
    const char* text = strerror_r(launches->launchError, reason, sizeof reason);
    line = std::string(command->argv[0]) + ": " + text;
  }
#ifdef VELLOMAT_WIDE
  return decodeUtf8(line);
#else
  return line;
#endif
}

namespace {

// The tool's own peak as last read: it only grows. Shared by the workers.
std::atomic<uint64_t> gOwnPeak{0};

// VmHWM of the tool's current image: what exec folds into a child started
// with the tool's memory (posix_spawn's vfork); 0 when it cannot be read.
uint64_t readOwnPeak() {
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[4096];
  ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return 0;
  text[got] = '\0';
  const char* line = std::strstr(text, "VmHWM:");
  return line != nullptr ? std::strtoull(line + 6, nullptr, 10) : 0;
}

// The child's reported peak is the larger of its own and the tool's at its
// launch. Larger than the tool's peak now, it is the child's own; else the
// child's own is hidden. The tool's peak is read again only when the child's
// passes the last reading, which happens as often as the tool's grows.
uint64_t childOwnPeak(uint64_t reported) {
  if (reported > gOwnPeak.load(std::memory_order_relaxed) && reported > ownPeakKiB()) return reported;
  return kPeakUnknown;
}

}  // namespace

bool launchProcess(const Command* command, WorkerLaunches* launches, int32_t worker, uint64_t run,
                   ChildProcess* child) {
  if (command->argv[0] == nullptr) return false;
  // Made before the slot says a launch is under way: an allocation the
  // system refuses ends the tool, which waits for every launch under way
  // to give its child, and would wait for this one for ever.
  char* const* environment = runEnvironment(launches, command, worker, run);
  const posix_spawn_file_actions_t* actions = runFileActions(launches, command, worker);
  ChildSlot* slot = tSlot;
  // The stop handler waits while a slot says a launch is under way; on the
  // main thread, which launches a candidate's hooks, it would wait on
  // itself. Workers block the stop signals already.
  sigset_t stop = stopSignals();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &stop, &before);
  if (slot != nullptr) {
    slot->pid.store(kLaunching);
    // The tool is being stopped: launch nothing more.
    if (gStopping.load() != 0) {
      slot->pid.store(0);
      if (!gKeepOnStop.load()) {
        for (;;) pause();  // the handler is ending the tool
      }
      pthread_sigmask(SIG_SETMASK, &before, nullptr);
      return false;
    }
  }
  pid_t pid = 0;
  // posix_spawnp reports a program it cannot run as its result, not as a
  // child that exits with 127.
  int error = command->launcher.empty() ? posix_spawnp(&pid, command->argv[0], actions, &command->attributes,
                                                       command->argv.data(), environment)
                                        : posix_spawn(&pid, command->launcher.c_str(), actions, &command->attributes,
                                                      launches->launcherArgv.data(), environment);
  if (slot != nullptr) slot->pid.store(error == 0 ? pid : 0);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (error != 0) {
    launches->launchError = error;
    return false;
  }
  child->token = static_cast<uintptr_t>(pid);
  return true;
}

namespace {

// What vellomat-launch wrote of the run it started; unknown when it wrote
// nothing (it was ended first). The file goes, so that no run reads
// another's.
uint64_t launchedPeak(const std::string& path) {
  // As a run's own file: no link followed, no wait on a FIFO put there.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return kPeakUnknown;
  char text[32] = {};
  ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  unlink(path.c_str());
  if (got <= 0 || text[0] < '0' || text[0] > '9') return kPeakUnknown;
  return std::strtoull(text, nullptr, 10);
}

}  // namespace

bool launchForOwnPeaks(Command* command) {
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0 || command->reports.empty()) return false;
  std::string folder(self, static_cast<size_t>(length));
  folder = folder.substr(0, folder.rfind('/') + 1);
  // Beside the program in a build folder; installed, where helpers go.
  for (const char* place : {"vellomat-launch", "../libexec/vellomat/vellomat-launch"}) {
    std::string path = folder + place;
    if (access(path.c_str(), X_OK) != 0) continue;
    command->launcher = path;
    return true;
  }
  return false;
}

bool openRunReports(Command* command, bool channel, bool captureOutput) {
  if (!channel && !captureOutput) return true;
  const char* temporary = std::getenv("TMPDIR");
  std::string path =
      std::string(temporary != nullptr && temporary[0] != '\0' ? temporary : "/tmp") + "/vellomat-XXXXXX";
  if (path.size() >= sizeof gReportPath || mkdtemp(path.data()) == nullptr) return false;
  int directory = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) {
    rmdir(path.c_str());
    return false;
  }
  std::memcpy(gReportPath, path.c_str(), path.size() + 1);
  gReportDirectory.store(directory);
  command->reports = path;
  command->files = std::make_shared<RunFiles>();
  command->ownsReports = true;
  command->channel = channel;
  command->capture = captureOutput;
  return true;
}

namespace {

// A file a run wrote, opened when it is a regular file: never through a
// link (O_NOFOLLOW), and without waiting for a writer (O_NONBLOCK: a FIFO
// opens at once, and its type then tells it apart). -1 when there is no
// such file; with *other set when something else stands at the name.
int openRunFile(const std::string& path, bool* other) {
  *other = false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    *other = errno != ENOENT;
    return -1;
  }
  struct stat status {};
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) return fd;
  close(fd);
  *other = true;
  return -1;
}

}  // namespace

void takeRunReport(const Command* command, WorkerLaunches* launches, int32_t worker, uint64_t /*run*/, size_t most,
                   std::string* lines, bool* cut, bool* notFile, std::string* output) {
  lines->clear();
  output->clear();
  *cut = false;
  *notFile = false;
  if (command->channel && launches->command == command) {
    int fd = openRunFile(launches->reportFile, notFile);
    if (fd >= 0) {
      *cut = readPart(fd, 0, most, lines) > most;
      close(fd);
      unlink(launches->reportFile.c_str());
    } else if (*notFile && unlink(launches->reportFile.c_str()) != 0) {
      // A folder stays until the directory goes: the worker's next run
      // reports under another name.
      launches->newReportFile = true;
    }
  }
  if (command->capture) {
    bool other = false;
    int fd = openRunFile(outputFile(command, worker), &other);
    if (fd < 0) {
      if (other) unlink(outputFile(command, worker).c_str());
      return;
    }
    struct stat status {};
    uint64_t size = fstat(fd, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
    uint64_t from = size > most ? size - most : 0;
    readPart(fd, from, most, output);
    close(fd);
    // Gone before the next run makes it anew: emptying a file that holds
    // data makes ext4 write it out at close, some milliseconds a run.
    unlink(outputFile(command, worker).c_str());
    // A line cut at the start of what was read is not a line.
    if (from > 0) output->erase(0, std::min(output->size(), output->find('\n') + 1));
  }
}

void waitProcess(ChildProcess child, WorkerLaunches* launches, RunResult* result) {
  auto pid = static_cast<pid_t>(child.token);
  *result = RunResult{};
  // Wait without reaping first: the pid stays this child's, and no other
  // process's, while the slot that a stop request reads is cleared.
  siginfo_t info{};
  int waited;
  while ((waited = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT)) < 0 && errno == EINTR) {
  }
  int waitError = waited < 0 ? errno : 0;
  if (tSlot != nullptr) tSlot->pid.store(0);
  // A stop ends the whole run: what the child left running goes with it,
  // while its group's id is still surely its own.
  if (waited == 0 && gStopping.load() != 0) kill(-pid, SIGKILL);
  int status = 0;
  rusage usage{};
  // By pid, never -1: each worker reaps only its own child.
  pid_t reaped;
  while ((reaped = wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR) {
  }
  if (reaped != pid) {
    // Nothing says how the child ended: never a success.
    result->end = ChildEnd::unknown;
    result->code = static_cast<uint32_t>(waitError != 0 ? waitError : errno);
    return;
  }
  // Reaped, the child is no longer of its group: any member left is a
  // process it left running (or one the system would not let us ask of).
  if (launches->command != nullptr && launches->command->channel && (kill(-pid, 0) == 0 || errno == EPERM)) {
    launches->newReportFile = true;
  }
  result->end = WIFSIGNALED(status) ? ChildEnd::signalled : ChildEnd::exited;
  result->code = static_cast<uint32_t>(WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
  auto micros = [](timeval t) { return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_usec); };
  result->userMicroseconds = micros(usage.ru_utime);
  result->systemMicroseconds = micros(usage.ru_stime);
  result->peakKiB = launches->launcherArgv.empty() ? childOwnPeak(static_cast<uint64_t>(usage.ru_maxrss))
                                                   : launchedPeak(launches->peakFile);
}

const char* unknownPeakReason() {
  return "Linux counts the launching tool's own peak in each child's, and theirs was no larger; --peak=launcher "
         "gives each run's own";
}

uint64_t ownPeakKiB() {
  uint64_t peak = readOwnPeak();
  uint64_t known = gOwnPeak.load(std::memory_order_relaxed);
  while (peak > known && !gOwnPeak.compare_exchange_weak(known, peak)) {
  }
  return std::max(peak, known);
}

ThreadGroup* createThreadGroup(int (*entry)(void* parameter), void* parameter) {
  return new ThreadGroup{entry, parameter, {}, {}, 0, {}};
}

bool startThread(ThreadGroup* group) {
  joinEnded(group);
  // Taken here, not on the worker: a worker without a slot would run
  // children that no stop and no way out could reach.
  ChildSlot* slot = takeSlot();
  if (slot == nullptr) return false;
  slot->starting = group;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    releaseSlot(slot);
    return false;
  }
  setWorkerStack(&attributes);
  {
    std::lock_guard<std::mutex> hold(group->lock);
    ++group->running;
  }
  pthread_t id{};
  int error = pthread_create(&id, &attributes, runThread, slot);
  pthread_attr_destroy(&attributes);
  if (error == 0) return true;
  releaseSlot(slot);
  std::lock_guard<std::mutex> hold(group->lock);
  --group->running;
  return false;
}

void joinThreads(ThreadGroup* group) {
  {
    std::unique_lock<std::mutex> hold(group->lock);
    group->allEnded.wait(hold, [group] { return group->running == 0; });
  }
  joinEnded(group);
  delete group;
}

struct Gate {
  std::mutex lock;
  std::condition_variable opened;
  bool open;
};

Gate* createGate() { return new Gate{{}, {}, false}; }

void waitGate(Gate* gate) {
  std::unique_lock<std::mutex> hold(gate->lock);
  gate->opened.wait(hold, [gate] { return gate->open; });
}

void openGate(Gate* gate) {
  {
    std::lock_guard<std::mutex> hold(gate->lock);
    gate->open = true;
  }
  gate->opened.notify_all();
}

void releaseGate(Gate* gate) { delete gate; }

uint32_t readTickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

uint64_t readMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

void sleepUntilMicroseconds(uint64_t instant) {
  if (gKeepOnStop.load() && gStopPipe[0] >= 0) {
    // Woken early by a stop: the stop pipe becomes readable for good.
    for (uint64_t now = readMicroseconds(); now < instant && gStopping.load() == 0; now = readMicroseconds()) {
      pollfd stop{gStopPipe[0], POLLIN, 0};
      timespec rest = toTimespec(instant - now);
      ppoll(&stop, 1, &rest, nullptr);
    }
    return;
  }
  // readMicroseconds reads CLOCK_MONOTONIC, so the instant is one of its own.
  timespec until = toTimespec(instant);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

void readUtcTime(UtcTime* now) {
  // Calendar arithmetic on the clock itself: gmtime_r would read the time
  // zone file first, a file this program has no business reading.
  using namespace std::chrono;
  timespec clock{};
  clock_gettime(CLOCK_REALTIME, &clock);
  sys_seconds instant{seconds{clock.tv_sec}};
  sys_days day = floor<days>(instant);
  year_month_day date{day};
  hh_mm_ss<seconds> time{instant - day};
  now->year = static_cast<uint16_t>(static_cast<int>(date.year()));
  now->month = static_cast<uint16_t>(static_cast<unsigned>(date.month()));
  now->dayOfWeek = static_cast<uint16_t>(weekday{day}.c_encoding());
  now->day = static_cast<uint16_t>(static_cast<unsigned>(date.day()));
  now->hour = static_cast<uint16_t>(time.hours().count());
  now->minute = static_cast<uint16_t>(time.minutes().count());
  now->second = static_cast<uint16_t>(time.seconds().count());
  now->milliseconds = static_cast<uint16_t>(clock.tv_nsec / 1000000);
}

void writeStandardOutput(const Char* text, size_t count) {
  std::string bytes = toBytes(text, count);
  std::string line;
  line.reserve(bytes.size() + 8);
  for (char c : bytes) {
    if (c == '\n') line += '\r';
    line += c;
  }
  if (gOutputGone.load()) return;
  // One write per call where the descriptor takes it, so that a line is
  // never torn by another thread's.
  writeAll(STDOUT_FILENO, line);
}

void writeStandardError(const Char* text, size_t count) {
  std::string bytes = toBytes(text, count);
  writeAll(STDERR_FILENO, bytes);
}

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

int standardErrorColumns() {
  winsize size{};
  return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

void setClosingText(const std::string& bytes) {
  gClosingLength.store(0);
  size_t count = std::min(bytes.size(), sizeof gClosingText);
  std::memcpy(gClosingText, bytes.data(), count);
  gClosingLength.store(count);
}

bool closingTextSet() { return gClosingLength.load() > 0; }

void writeClosingText() {
  size_t count = gClosingLength.exchange(0);
  while (count > 0 && write(STDERR_FILENO, gClosingText, count) < 0 && errno == EINTR) {
  }
}

std::string textToUtf8(const Char* text, size_t count) { return toBytes(text, count); }

Text utf8ToText(const std::string& utf8) {
#ifdef VELLOMAT_WIDE
  return decodeUtf8(utf8);
#else
  return utf8;
#endif
}

FileIdentity identityOf(const struct stat& status) {
  return FileIdentity{true, static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

FileIdentity identifyFile(const Char* path) {
  struct stat status {};
  if (stat(toBytes(path, Text(path).size()).c_str(), &status) != 0) return FileIdentity{};
  return identityOf(status);
}

FileIdentity identifyStandardOutput() {
  struct stat status {};
  if (fstat(STDOUT_FILENO, &status) != 0) return FileIdentity{};
  return identityOf(status);
}

namespace {

// The folder part of a path ("." for none) and its last name.
void splitPath(const std::string& path, std::string* folder, std::string* name) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    folder->assign(1, '.');
    name->assign(path);
    return;
  }
  folder->assign(path, 0, slash == 0 ? 1 : slash);
  name->assign(path, slash + 1, std::string::npos);
}

// Where a file to be written lands: the file itself when it exists (its
// links followed), or the resolved folder and the name. Empty when even
// the folder cannot be resolved.
std::string placeOfFile(const std::string& path) {
  if (char* resolved = realpath(path.c_str(), nullptr)) {
    std::string place = resolved;
    free(resolved);
    return place;
  }
  std::string folder;
  std::string name;
  splitPath(path, &folder, &name);
  char* resolved = realpath(folder.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string place = resolved;
  free(resolved);
  if (place.back() != '/') place.push_back('/');
  place.append(name);
  return place;
}

// The file a name leads to once its symbolic links are followed; the name
// itself when it is no link. A dangling link leads to its target's name,
// which the export then creates.
std::string linkTarget(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat status {};
    if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
    std::string target(static_cast<size_t>(status.st_size > 0 ? status.st_size : 4095) + 1, '\0');
    ssize_t length = readlink(current.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<size_t>(length) >= target.size()) return current;
    target.resize(static_cast<size_t>(length));
    if (target[0] != '/') {
      std::string folder;
      std::string name;
      splitPath(current, &folder, &name);
      folder.push_back('/');
      target.insert(0, folder);
    }
    current = target;
  }
  return current;
}

}  // namespace

bool namesOneFile(const Char* a, const Char* b) {
  if (Text(a) == Text(b)) return true;
  FileIdentity first = identifyFile(a);
  FileIdentity second = identifyFile(b);
  if (first.known && second.known) return first.device == second.device && first.file == second.file;
  std::string placeA = placeOfFile(linkTarget(toBytes(a, Text(a).size())));
  std::string placeB = placeOfFile(linkTarget(toBytes(b, Text(b).size())));
  return !placeA.empty() && placeA == placeB;
}

struct ExportFile {
  int fd;
  std::string path;       // where it goes
  std::string temporary;  // where it is written first; empty when written in place
};

ExportFile* openExportFile(const Char* path) {
  // The rename at the end would put a file in place of a link.
  auto* file = new ExportFile{-1, linkTarget(toBytes(path, Text(path).size())), {}};
  struct stat status {};
  bool regular = stat(file->path.c_str(), &status) != 0 || S_ISREG(status.st_mode);
  if (regular) {
    // Beside the file, so that the rename at the end stays on one file system.
    static std::atomic<unsigned> serial{0};
    file->temporary = file->path + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    if (registerTemporary(file->temporary)) {
      file->fd = open(file->temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (file->fd >= 0) return file;
      forgetTemporary(file->temporary);
    }
    file->temporary.clear();
  }
  // A device or pipe, or a folder where no new file may go: in place.
  file->fd = open(file->path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (file->fd >= 0) return file;
  delete file;
  return nullptr;
}

namespace {

// Writes every byte to a regular file; false when the system would not.
bool writeWhole(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t written = write(fd, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

bool writeExportFile(ExportFile* file, const char* bytes, size_t count) { return writeWhole(file->fd, bytes, count); }

bool finishExportFile(ExportFile* file) {
  bool ok;
  if (file->temporary.empty()) {
    // Written in place: what stood after the new end goes.
    off_t end = lseek(file->fd, 0, SEEK_CUR);
    struct stat status {};
    ok = !(fstat(file->fd, &status) == 0 && S_ISREG(status.st_mode) && end >= 0 && ftruncate(file->fd, end) != 0);
    ok = close(file->fd) == 0 && ok;
  } else {
    ok = close(file->fd) == 0 && rename(file->temporary.c_str(), file->path.c_str()) == 0;
    if (!ok) unlink(file->temporary.c_str());
    forgetTemporary(file->temporary);
  }
  delete file;
  return ok;
}

void abandonExportFile(ExportFile* file) {
  close(file->fd);
  if (!file->temporary.empty()) {
    unlink(file->temporary.c_str());
    forgetTemporary(file->temporary);
  }
  delete file;
}

std::string hostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "unknown";
  return name;
}

namespace {

// The processor's name from the first processor's entry of /proc/cpuinfo:
// "model name" on x86, "Model" or "Hardware" on some ARM boards. Only the
// first piece is read: the kernel then need not describe every processor.
std::string cpuModelOfLinux() {
  int fd = open("/proc/cpuinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[8192];
  ssize_t length = read(fd, buffer, sizeof buffer);
  close(fd);
  if (length <= 0) return {};
  std::string_view text(buffer, static_cast<size_t>(length));
  std::string found;
  for (const char* key : {"model name", "Model", "Hardware", "cpu model"}) {
    for (size_t at = 0; at < text.size() && found.empty();) {
      size_t end = text.find('\n', at);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(at, end - at);
      size_t colon = line.find(':');
      std::string_view name = line.substr(0, std::min(colon, line.size()));
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
      if (colon != std::string_view::npos && name == key) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        found = value;
      }
      at = end + 1;
    }
    if (!found.empty()) break;
  }
  return found;
}

}  // namespace

MachineFacts readMachineFacts() {
  MachineFacts facts{};
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  facts.cores = cores > 0 ? static_cast<uint32_t>(cores) : 0;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // Beyond the set's 1024 processors the call fails: all online ones then.
  int usable = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
  facts.usableCores = usable > 0 ? static_cast<uint32_t>(usable) : facts.cores;
  facts.cpuModel = cpuModelOfLinux();
  utsname names{};
  if (uname(&names) == 0) {
    facts.system = names.sysname;
    facts.systemVersion = names.release;
    facts.architecture = names.machine;
  }
  long pages = sysconf(_SC_PHYS_PAGES);
  long pageBytes = sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageBytes > 0)
    facts.memoryKiB = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageBytes) / 1024;
  return facts;
}

bool readLoadAverage(double* oneMinute) {
  double loads[1] = {};
  if (getloadavg(loads, 1) != 1) return false;
  *oneMinute = loads[0];
  return true;
}

void sleepMilliseconds(uint32_t milliseconds) {
  timespec pause{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR && gStopping.load() == 0) {
  }
}

uint64_t readUtcMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

bool readEnvironment(const char* name, std::string* valueUtf8) {
  const char* value = getenv(name);
  if (value == nullptr) return false;
  *valueUtf8 = value;
  return true;
}

uint32_t processId() { return static_cast<uint32_t>(getpid()); }

struct InputFile {
  int fd;
};

InputFile* openInputFile(const Char* path) {
  std::string name = toBytes(path, Text(path).size());
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  return fd < 0 ? nullptr : new InputFile{fd};
}

int64_t readInputFile(InputFile* file, char* buffer, size_t count) {
  for (;;) {
    ssize_t got = read(file->fd, buffer, count);
    if (got >= 0 || errno != EINTR) return got;
  }
}

void closeInputFile(InputFile* file) {
  close(file->fd);
  delete file;
}

InputFile* openScratchFile() {
  const char* temporary = std::getenv("TMPDIR");
  std::string path =
      std::string(temporary != nullptr && temporary[0] != '\0' ? temporary : "/tmp") + "/vellomat-XXXXXX";
  int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return nullptr;
  unlink(path.c_str());
  return new InputFile{fd};
}

bool writeScratchFile(InputFile* file, const char* bytes, size_t count) { return writeWhole(file->fd, bytes, count); }

bool rewindScratchFile(InputFile* file) { return lseek(file->fd, 0, SEEK_SET) == 0; }

void keepMeasuresOnStop() {
  gKeepOnStop.store(true);
  // The calling thread launches the hooks around the batches: a stop must
  // reach their trees as it reaches the runs'.
  if (tSlot == nullptr) tSlot = takeSlot();
  // A reader that has gone then shows as EPIPE alone; the signal stays
  // pending until endBySignal lets it end the tool. Threads started from
  // here on inherit the mask; children get an empty one.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

int stopRequested() { return gStopping.load(); }

bool standardOutputGone() { return gOutputGone.load(); }

Text standardOutputFailure() {
  int error = gOutputError.load();
  if (error == 0) return {};
  char reason[256] = "unknown error";
  std::string text = strerror_r(error, reason, sizeof reason);
#ifdef VELLOMAT_WIDE
  return decodeUtf8(text);
#else
  return text;
#endif
}

void endBySignal(int signal) {
  writeClosingText();
  endBySignalNow(signal);
}

const char* signalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGPIPE:
      return "SIGPIPE";
    case SIGQUIT:
      return "SIGQUIT";
    default:
      return "signal";
  }
}

int outputGoneSignal() { return SIGPIPE; }

void exitProgram(int status) {
  holdOtherEndings();
  writeClosingText();
  endRunningTrees();
  removeTemporaries();
  // _exit, not exit: other threads may still be running, and static
  // destructors must not run under their feet.
  _exit(status);
}
