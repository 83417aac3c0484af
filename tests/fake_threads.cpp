// The platform layer with a thread start that the system refuses from
// the third thread on, as it does when threads or memory run out.

#define startThread realStartThread
#include VELLOMAT_PLATFORM_SOURCE
#undef startThread

#include <atomic>

bool startThread(ThreadGroup* group) {
  static std::atomic<int> started{0};
  if (++started > 2) return false;
  return realStartThread(group);
}
