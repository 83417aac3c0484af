// Looking at the rounds again and again as they grow, without letting the
// looks raise the chance of a false verdict. Each look's interval of the
// median ratio is [x(k), x(n+1-k)] of its n rounds' ratios, and the rank k
// of each is chosen so that, over every look together, the true median
// falls outside one of them with at most 5 %: the count of ratios below the
// true median is a fair coin's walk whatever the ratios' distribution, so
// the chance that the walk leaves a look's bounds is counted exactly, look
// by look, and each look may spend only its share of the 5 %. Every
// interval printed on the way then holds at once with 95 %, and so does the
// one the rounds stop at, whenever they stop.
//
// The looks before the last spend half of the 5 % between them, the k-th
// up to k/(k+1) of that half; the last (the time is spent, or a stop came)
// spends what is left, so that the longest session loses little to the
// looks before it. Nothing here measures or prints.
#pragma once

#include <cstddef>
#include <vector>

// The chance, over all the looks of one verdict, that the true ratio
// falls outside the interval a look prints.
constexpr double kRoundsAlpha = 0.05;
// The share of kRoundsAlpha the looks before the last may spend.
constexpr double kInterimShare = 0.5;
// The first look, and how the rounds grow from one look to the next: a
// look costs the later ones a little of the 5 %, so the looks come at
// rounds that grow by half: a verdict clear at some count of rounds is
// seen at most half as many rounds later.
constexpr size_t kFirstLook = 10;
constexpr double kLookGrowth = 1.5;

// The round counts at which the rounds are looked at, ascending: 10, 15,
// 23, 35, 53, ..., those below `below`.
std::vector<size_t> lookSchedule(size_t below);

// True when `rounds` is one of lookSchedule's counts.
bool isLookAt(size_t rounds);

// The ranks of the looks at counts of ratios (ascending, a count may
// repeat), each look's k for [x(k), x(n+1-k)]; 0 for a look whose share
// allows no interval. last: the final look spends every part of the 5 %
// the ones before it left. spent: the chance, under any distribution of
// the ratios, that one of these looks' intervals leaves out the true
// median.
struct LookRanks {
  std::vector<size_t> ranks;
  double spent;
};
LookRanks lookRanks(const std::vector<size_t>& counts, bool last);
