// What the merge and the comparison print: text read from exports written
// on other machines, made safe for a terminal and measured in its columns,
// their report's lines, and the end of a program once its report is out.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The text with every control character (C0, DEL, C1) written as an
// escape, "\n", "\t", "\r" or "\x1b", so that a label or a host name from
// an export cannot move the cursor, recolour or clear the terminal.
std::string printable(const std::string& utf8);

// The columns UTF-8 text takes on a terminal: one a character, two for the
// wide East Asian ones, none for a combining mark.
size_t displayWidth(const std::string& utf8);

// The text and blanks after it, up to width columns.
std::string padRight(const std::string& utf8, size_t width);

// Writes the lines to standard output, each with its line feed.
void printReportLines(const std::vector<std::string>& lines);

// Ends a program whose report went to standard output and whose files are
// written: as its reader's going would have ended it (status 141), with
// status 2 and a line naming program when the report could not be written
// whole (a full disk), or else with status.
[[noreturn]] void endAfterReport(const char* program, int status);
