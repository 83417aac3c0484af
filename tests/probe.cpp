// A child for the end-to-end tests, started by Vellomat. It appends one line
// to a log, in a single write so that concurrent runs never tear each
// other's lines.
//
//   vellomat_probe run LOG MS [STATUS]   sleeps MS ms; logs "START END" (ns of
//                                        the monotonic clock); exits STATUS
//   vellomat_probe args LOG [ARG...]     logs its arguments, hex-encoded
//   vellomat_probe fds LOG               logs its open descriptors
//   vellomat_probe kill LOG              logs a run, then dies by SIGKILL
//   vellomat_probe hold LOG MS           logs its pid at once, then sleeps MS ms
//   vellomat_probe sigint LOG MS         counts the SIGINTs it gets for MS ms,
//                                        then logs the count

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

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

void appendLine(const char* log, const std::string& line) {
  int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) _exit(100);
  std::string text = line + "\n";
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(101);
  close(fd);
}

std::string hex(const char* text) {
  std::string out;
  char buf[3];
  for (const char* p = text; *p; ++p) {
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(*p));
    out += buf;
  }
  return out;
}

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
    std::string line;
    for (int i = 3; i < argc; ++i) {
      if (i > 3) line += ' ';
      line += hex(argv[i]);
    }
    appendLine(log, line);
    return 0;
  }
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
  if (mode == "kill") {
    appendLine(log, std::to_string(nowNs()) + " " + std::to_string(nowNs()));
    raise(SIGKILL);
  }
  return 99;
}
