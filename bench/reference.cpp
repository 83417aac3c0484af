// The reference launcher the benchmark measures Vellomat against: the least
// a program can do for the same work. P threads each run an absolute path Q
// times, posix_spawn and waitpid, one after the other; it prints the elapsed
// milliseconds and nothing else.
//   reference P Q /absolute/path

#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

extern char** environ;

namespace {

struct Job {
  const char* path;
  long runs;
};

void* worker(void* parameter) {
  const auto* job = static_cast<const Job*>(parameter);
  char* argv[] = {const_cast<char*>(job->path), nullptr};
  for (long i = 0; i < job->runs; ++i) {
    pid_t pid = 0;
    if (posix_spawn(&pid, job->path, nullptr, nullptr, argv, environ) != 0) std::abort();
    int status = 0;
    waitpid(pid, &status, 0);
  }
  return nullptr;
}

double nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  long threads = std::atol(argv[1]);
  Job job{argv[3], std::atol(argv[2])};
  double start = nowMs();
  std::vector<pthread_t> ids(static_cast<size_t>(threads));
  for (pthread_t& id : ids) {
    if (pthread_create(&id, nullptr, worker, &job) != 0) std::abort();
  }
  for (pthread_t id : ids) pthread_join(id, nullptr);
  std::printf("%.0f\n", nowMs() - start);
  return 0;
}
