// The candidates' order in each round, drawn at random. An order that
// follows a rule (A B, B A, A B, ...) has a rhythm of its own, and a load
// whose rhythm matches it falls on one candidate more than on the other;
// an order drawn anew each round matches no rhythm. The draw is a
// function of the seed, the round and the parallel count's place alone,
// the same on every system and in every width, so that a seed the report
// printed orders a later session the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Every candidate once, in the order they run in round `round` of the
// parallel count at place `count` (0-based, as --sweep lists them).
std::vector<size_t> roundOrder(uint64_t seed, size_t round, size_t count, size_t candidates);

// A seed for a session that was given none: from a clock's reading and
// the process's id, mixed, and small enough to type (below a million).
uint64_t seedOf(uint64_t micros, uint64_t process);
