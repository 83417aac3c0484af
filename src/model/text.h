// The pieces of text every report and export is made of: a printf into a
// string, a time in milliseconds, a wall-clock stamp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

// printf into a std::string of whatever length the text needs.
std::string formatted(const char* pattern, ...);

// Microseconds as milliseconds with three decimals: "1.234".
std::string millis(double micros);

// "2026-12-15T10:00:00.250Z"
std::string isoStamp(const UtcTime& time);

// The known name a mistyped one most likely meant: within two edits (a
// letter left out, added, changed, or two swapped) and not most of the
// name changed; empty when none is that near.
std::string nearMiss(std::string_view typed, const std::vector<std::string_view>& known);

// " (did you mean --stats?)" after a complaint about typed, or nothing.
std::string didYouMean(std::string_view typed, const std::vector<std::string_view>& known);
