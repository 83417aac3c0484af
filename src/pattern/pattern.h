// The regular expressions of --metric, searched in every line of every
// run's output on the worker's thread.
//
// A worker has a small stack and a run's line may be 64 KiB long, so an
// engine that backtracks, or that recurses once per character, is no
// engine for this: each implementation takes time linear in the line, and
// stack space that depends on the expression alone. CMake picks one per
// system: pattern-re2.cpp (RE2) where RE2 is packaged, pattern-nfa.cpp (an
// NFA simulation of our own) where it is not. Both read the same common
// syntax, as bytes, and take the leftmost match, each alternative and
// repeat in order of preference.
#pragma once

#include <string>
#include <string_view>

// A compiled expression. Opaque; searched from any number of threads at once.
struct LinePattern;

// Null when the engine refuses the expression, with the reason in problem.
LinePattern* compilePattern(const std::string& expression, std::string* problem);

// How many groups, (...), the expression has.
int patternGroups(const LinePattern* pattern);

// The first group of the leftmost match in line; false when nothing matches
// or the first group took no part in the match.
bool findFirstGroup(const LinePattern* pattern, std::string_view line, std::string_view* group);

void releasePattern(const LinePattern* pattern);
