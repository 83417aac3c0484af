// The platform layer for Linux and other POSIX systems.

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform.h"

extern char** environ;

namespace {

// A worker only launches and waits; glibc's posix_spawn runs the child on a
// stack of its own. A small stack keeps thousands of workers cheap.
constexpr size_t kWorkerStackBytes = 64 * 1024;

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

uint64_t toHandle(pthread_t id) {
  uint64_t handle = 0;
  std::memcpy(&handle, &id, sizeof id);
  return handle;
}

void* runThread(void* member) {
  auto* group = static_cast<ThreadGroup*>(member);
  group->entry(group->parameter);
  std::lock_guard<std::mutex> hold(group->lock);
  group->ended.push_back(toHandle(pthread_self()));
  if (--group->running == 0) group->allEnded.notify_all();
  return nullptr;
}

// Joins the threads that have returned so far; their stacks become free for
// the threads still to start.
void joinEnded(ThreadGroup* group) {
  std::vector<uint64_t> ended;
  {
    std::lock_guard<std::mutex> hold(group->lock);
    ended.swap(group->ended);
  }
  for (uint64_t handle : ended) {
    pthread_t id{};
    std::memcpy(&id, &handle, sizeof id);
    pthread_join(id, nullptr);
  }
}

static_assert(sizeof(pthread_t) <= sizeof(uint64_t));

}  // namespace

void prepareLaunches() {
  // Workers spawn concurrently, so descriptors must be close-on-exec before
  // the first launch, not closed in each child.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) markInheritedCloseOnExecSlowly();
}

std::vector<std::string> expandWildcards(const char* pattern) {
  std::vector<std::string> names;
  glob_t found{};
  if (glob(pattern, 0, nullptr, &found) == 0) {
    for (size_t i = 0; i < found.gl_pathc; ++i) names.emplace_back(found.gl_pathv[i]);
  }
  globfree(&found);
  if (names.empty()) names.emplace_back(pattern);
  return names;
}

bool launchProcess(const char* const* arguments, ProcessId* child) {
  if (arguments[0] == nullptr) return false;
  pid_t pid = 0;
  // posix_spawnp reports a program it cannot run as its result, not as a
  // child that exits with 127.
  int error = posix_spawnp(&pid, arguments[0], nullptr, nullptr, const_cast<char* const*>(arguments), environ);
  if (error != 0) return false;
  child->value = pid;
  return true;
}

void waitProcess(ProcessId child) {
  int status = 0;
  // By pid, never -1: each worker reaps only its own child.
  while (waitpid(static_cast<pid_t>(child.value), &status, 0) < 0 && errno == EINTR) {
  }
}

bool startThread(ThreadGroup* group) {
  joinEnded(group);
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, kWorkerStackBytes);
  {
    std::lock_guard<std::mutex> hold(group->lock);
    ++group->running;
  }
  pthread_t id{};
  int error = pthread_create(&id, &attributes, runThread, group);
  pthread_attr_destroy(&attributes);
  if (error == 0) return true;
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
}

uint32_t readTickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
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

void writeStandardOutput(const char* bytes, size_t count) {
  std::string text;
  text.reserve(count + 8);
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] == '\n') text += '\r';
    text += bytes[i];
  }
  // One write per call, so that a line is never torn by another thread's.
  size_t done = 0;
  while (done < text.size()) {
    ssize_t written = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    done += static_cast<size_t>(written);
  }
}

void exitProgram(int status) {
  // _exit, not exit: other threads may still be running, and static
  // destructors must not run under their feet.
  _exit(status);
}
