// The batch tool's own lines on standard output, in the build's text: a
// line, lines composed in UTF-8, the time stamps and the total that frame
// every batch, and a refusal, which is a line and the end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

using TextView = std::basic_string_view<Char>;

void printLine(TextView text);

// Formatted text is ASCII, so it widens character by character.
Text widen(const char* ascii, int length);
Text fromAscii(const std::string& ascii);

// The lines are UTF-8: a candidate's values, a "×".
void printLines(const std::vector<std::string>& lines);

// Prints the stamp prefix for a UTC time and the message as one line.
void printStamp(const UtcTime& now, const Char* message);

// Prints the UTC stamp prefix and the message as one line.
UtcTime printTime(const Char* message);

void printTotal(uint32_t milliseconds);

// Writes the line on standard error, after the program's name, and ends
// the program with the status.
[[noreturn]] void refuse(const Text& line, int status);
