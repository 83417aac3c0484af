// The tool's lines; see lines.h.

#include "vellomat/lines.h"

#include <cstdio>

// The newline is joined to a copy of the text, so that the line goes out in a single write.
void printLine(TextView text) {
  Text line(text);
  line += VT('\n');
  writeStandardOutput(line.data(), line.size());
}

Text widen(const char* ascii, int length) { return Text(ascii, ascii + length); }

Text fromAscii(const std::string& ascii) { return Text(ascii.begin(), ascii.end()); }

void printLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) printLine(utf8ToText(line));
}

// The day comes before the month, and the fields are padded with zeros, so stamps line up.
void printStamp(const UtcTime& now, const Char* message) {
  char prefix[64];
  int length =
      std::snprintf(prefix, sizeof prefix, "[%02u.%02u.%04u %02u:%02u:%02u] ", unsigned{now.day}, unsigned{now.month},
                    unsigned{now.year}, unsigned{now.hour}, unsigned{now.minute}, unsigned{now.second});
  printLine(widen(prefix, length) + message);
}

// Returns the very time it printed, so a caller can go on with it without a second reading that
// might differ.
UtcTime printTime(const Char* message) {
  UtcTime now{};
  readUtcTime(&now);
  printStamp(now, message);
  return now;
}

void printTotal(uint32_t milliseconds) {
  char line[64];
  // The newline is part of the format, which is why this writes directly instead of through
  // printLine.
  int length = std::snprintf(line, sizeof line, "Total miliseconds: %u\n", unsigned{milliseconds});
  Text text = widen(line, length);
  writeStandardOutput(text.data(), text.size());
}

// Callers such as refuseClashes and openExports rely on this not returning: they have no way on
// after it.
[[noreturn]] void refuse(const Text& line, int status) {
  // Where a report read from standard output is not mixed with it.
  Text text = VT("Vellomat: ") + line + VT('\n');
  writeStandardError(text.data(), text.size());
  exitProgram(status);
}
