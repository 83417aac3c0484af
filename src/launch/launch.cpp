// vellomat-launch: starts one command and writes its own peak resident
// memory to a file, for Vellomat --peak=launcher.
//
//   vellomat-launch PEAKFILE PROGRAM [ARGUMENT]...
//
// Linux counts the peak of the image a process replaced by exec in the
// process's own. A child that Vellomat starts with posix_spawn replaces a
// share of Vellomat's memory, so a child smaller than Vellomat shows
// Vellomat's peak. This program is small and static: the command it starts
// from a fork of itself shows its own peak, or this program's few hundred
// KiB, whichever is larger. It ends as the command ended: with its status,
// or by its signal. A program that cannot be started ends it with 127, as
// a shell does. Built static, it needs nothing but the kernel.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void writeAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t written = write(fd, text, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    length -= static_cast<size_t>(written);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    const char usage[] = "usage: vellomat-launch PEAKFILE PROGRAM [ARGUMENT]...\n";
    writeAll(2, usage, sizeof usage - 1);
    return 2;
  }
  pid_t pid = fork();
  if (pid < 0) return 126;
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    char line[512];
    int length = snprintf(line, sizeof line, "vellomat-launch: %s: %s\n", argv[2], strerror(errno));
    writeAll(2, line, static_cast<size_t>(length));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 126;
  }
  int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    char line[32];
    int length = snprintf(line, sizeof line, "%ld\n", usage.ru_maxrss);
    writeAll(fd, line, static_cast<size_t>(length));
    close(fd);
  }
  if (WIFSIGNALED(status)) {
    // The same re-raise as the platform's endBySignalNow, written again on
    // purpose: this program links nothing of Vellomat's (the platform layer
    // would bring threads, temporaries to remove and, in the sanitizers'
    // builds, instrumentation that would swell the peak it exists to keep
    // small), and with one thread sigprocmask and kill are all it needs.
    int signal = WTERMSIG(status);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    kill(getpid(), signal);
    return 128 + signal;
  }
  return WEXITSTATUS(status);
}
