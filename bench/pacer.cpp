// The paced reference launcher the benchmark measures Vellomat's --rate
// against: the least a program can do to start runs at fixed times. Run i
// is due at the start + i / RATE; P threads take the runs in order through
// one counter, sleep until the due time (clock_nanosleep on the absolute
// instant), posix_spawn and waitpid. It prints the runs, the achieved rate
// (runs over the time from the start to one interval after the last
// launch, as Vellomat counts it), the starts more than 1 ms late, and the
// start lateness's median, p99 and maximum in microseconds, on one line.
//   pacer RATE P RUNS /absolute/path

#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

extern char** environ;

namespace {

struct Job {
  const char* path;
  double rate;
  long runs;
  int64_t start;
  std::atomic<long> next;
  std::vector<int64_t> lateness;  // by run
  std::vector<int64_t> launched;  // by run, from the start
};

int64_t nowMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
}

void* worker(void* parameter) {
  auto* job = static_cast<Job*>(parameter);
  char* argv[] = {const_cast<char*>(job->path), nullptr};
  for (long i = job->next++; i < job->runs; i = job->next++) {
    int64_t due = job->start + std::llround(static_cast<double>(i) * 1e6 / job->rate);
    timespec until{static_cast<time_t>(due / 1000000), static_cast<long>(due % 1000000) * 1000};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
    }
    int64_t launch = nowMicros();
    job->lateness[static_cast<size_t>(i)] = std::max<int64_t>(launch - due, 0);
    job->launched[static_cast<size_t>(i)] = launch - job->start;
    pid_t pid = 0;
    if (posix_spawn(&pid, job->path, nullptr, nullptr, argv, environ) != 0) std::abort();
    int status = 0;
    waitpid(pid, &status, 0);
  }
  return nullptr;
}

int64_t percentile(const std::vector<int64_t>& sorted, double percent) {
  size_t rank = static_cast<size_t>(std::ceil(percent / 100 * static_cast<double>(sorted.size())));
  return sorted[std::max<size_t>(rank, 1) - 1];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  Job job{argv[4], std::atof(argv[1]), std::atol(argv[3]), 0, {0}, {}, {}};
  long threads = std::atol(argv[2]);
  if (job.rate <= 0 || threads < 1 || job.runs < 1) return 2;
  job.lateness.resize(static_cast<size_t>(job.runs));
  job.launched.resize(static_cast<size_t>(job.runs));
  std::vector<pthread_t> ids(static_cast<size_t>(threads));
  job.start = nowMicros() + 10000;  // the threads are all there by then
  for (pthread_t& id : ids) {
    if (pthread_create(&id, nullptr, worker, &job) != 0) std::abort();
  }
  for (pthread_t id : ids) pthread_join(id, nullptr);
  int64_t last = *std::max_element(job.launched.begin(), job.launched.end());
  double achieved = static_cast<double>(job.runs) * 1e6 / (static_cast<double>(last) + 1e6 / job.rate);
  std::sort(job.lateness.begin(), job.lateness.end());
  auto late = std::count_if(job.lateness.begin(), job.lateness.end(), [](int64_t micros) { return micros > 1000; });
  std::printf("%ld %.3f %ld %lld %lld %lld\n", job.runs, achieved, static_cast<long>(late),
              static_cast<long long>(percentile(job.lateness, 50)),
              static_cast<long long>(percentile(job.lateness, 99)), static_cast<long long>(job.lateness.back()));
  return 0;
}
