// The candidates' order; see order.h.

#include "stats/order.h"

namespace {

// SplitMix64's step: every bit of the state reaches every bit of the
// draw, so that nearby seeds and rounds draw unrelated orders.
uint64_t mixed(uint64_t state) {
  state += 0x9E3779B97F4A7C15ull;
  state = (state ^ (state >> 30)) * 0xBF58476D1CE4E5B9ull;
  state = (state ^ (state >> 27)) * 0x94D049BB133111EBull;
  return state ^ (state >> 31);
}

// A draw from 0 to bound - 1, each as likely: the draws beyond the last
// whole multiple of bound are drawn again.
uint64_t below(uint64_t* state, uint64_t bound) {
  uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  for (;;) {
    *state = mixed(*state);
    if (*state < limit) return *state % bound;
  }
}

}  // namespace

std::vector<size_t> roundOrder(uint64_t seed, size_t round, size_t count, size_t candidates) {
  std::vector<size_t> order(candidates);
  for (size_t i = 0; i < candidates; ++i) order[i] = i;
  uint64_t state = mixed(mixed(mixed(seed) ^ round) ^ count);
  // Fisher and Yates: each place takes one of the candidates not yet placed.
  for (size_t i = candidates; i > 1; --i) {
    size_t j = static_cast<size_t>(below(&state, i));
    size_t swapped = order[i - 1];
    order[i - 1] = order[j];
    order[j] = swapped;
  }
  return order;
}

uint64_t seedOf(uint64_t micros, uint64_t process) { return mixed(micros ^ mixed(process)) % 1000000; }
