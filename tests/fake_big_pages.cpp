// The POSIX platform layer on a system that refuses thread stacks below
// 256 KiB, as systems with 64 KiB pages do. A worker started with any other
// stack size than that smallest one ends the program with status 97.

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr size_t kSmallestStack = 256 * 1024;

int refuseSmallStacks(pthread_attr_t* attributes, size_t size) {
  if (size < kSmallestStack) return EINVAL;
  return pthread_attr_setstacksize(attributes, size);
}

long smallestStack(int name) { return name == _SC_THREAD_STACK_MIN ? long{kSmallestStack} : sysconf(name); }

int createWithSmallestStack(pthread_t* id, const pthread_attr_t* attributes, void* (*entry)(void*), void* argument) {
  size_t size = 0;
  pthread_attr_getstacksize(attributes, &size);
  if (size != kSmallestStack) {
    std::fprintf(stderr, "worker stack of %zu bytes\n", size);
    _exit(97);
  }
  return pthread_create(id, attributes, entry, argument);
}

}  // namespace

#define pthread_attr_setstacksize refuseSmallStacks
#define sysconf smallestStack
#define pthread_create createWithSmallestStack
#include "platform/platform-posix.cpp"
