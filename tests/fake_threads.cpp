// The platform layer with a thread start that the system refuses from
// the third thread on, as it does when threads or memory run out. With
// VELLOMAT_FAKE_NO_MEMORY set, memory runs out with the refused thread:
// every allocation after it is refused as the standard library refuses one.

#define startThread realStartThread
#include VELLOMAT_PLATFORM_SOURCE
#undef startThread

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> gNoMemory{false};

}  // namespace

bool startThread(ThreadGroup* group) {
  static std::atomic<int> started{0};
  if (++started <= 2) return realStartThread(group);
  if (std::getenv("VELLOMAT_FAKE_NO_MEMORY") != nullptr) gNoMemory.store(true);
  return false;
}

// As the library's own: the new handler until it gives up, then bad_alloc.
void* operator new(std::size_t size) {
  void* memory = gNoMemory.load() ? nullptr : std::malloc(size > 0 ? size : 1);
  while (memory == nullptr) {
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
  return memory;
}

// The pair above and below replaces the library's: GCC, inlining a delete
// into the included platform code, sees free beside a new it takes for the
// library's own and warns of a mismatch that is not there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
