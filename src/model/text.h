// The pieces of text every report and export is made of: a printf into a
// string, a time in milliseconds, a wall-clock stamp.
#pragma once

#include <string>

#include "platform/platform.h"

// printf into a std::string of whatever length the text needs.
std::string formatted(const char* pattern, ...);

// Microseconds as milliseconds with three decimals: "1.234".
std::string millis(double micros);

// "2026-12-15T10:00:00.250Z"
std::string isoStamp(const UtcTime& time);
