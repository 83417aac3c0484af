// Text from exports for a terminal, and a report's end; see printing.h.
// Narrow programs only: the text is UTF-8 bytes.

#include "report/printing.h"

#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

namespace {

// The code point at text[*at], moving *at past it; a byte that does not
// decode stands for itself.
uint32_t nextCode(const std::string& text, size_t* at) {
  auto lead = static_cast<unsigned char>(text[*at]);
  // The number of bytes after the lead. The sequence's last byte is at *at + more, which must lie
  // inside the text.
  size_t more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  if (lead < 0xC0 || *at + more >= text.size()) {
    ++*at;
    return lead;
  }
  // Keeps the lead's payload bits: five, four or three of them for 1, 2 or 3 following bytes.
  uint32_t code = lead & (0x3F >> more);
  for (size_t i = 1; i <= more; ++i) {
    auto next = static_cast<unsigned char>(text[*at + i]);
    // Moves on by one byte only, so that the byte which broke the sequence is read again as a
    // possible lead.
    if ((next & 0xC0) != 0x80) {
      ++*at;
      return lead;
    }
    code = (code << 6) | (next & 0x3F);
  }
  *at += more + 1;
  return code;
}

// The ranges of code points counted as two columns; 0x303F is cut out of the long one.
bool wide(uint32_t code) {
  return (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF && code != 0x303F) ||
         (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
         (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
         (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x1F300 && code <= 0x1F64F) ||
         (code >= 0x1F900 && code <= 0x1F9FF) || (code >= 0x20000 && code <= 0x3FFFD);
}

bool combining(uint32_t code) {
  return (code >= 0x0300 && code <= 0x036F) || (code >= 0x200B && code <= 0x200F) || (code >= 0xFE20 && code <= 0xFE2F);
}

}  // namespace

std::string printable(const std::string& utf8) {
  std::string text;
  text.reserve(utf8.size());
  for (size_t at = 0; at < utf8.size();) {
    // Remembers where the character began, so that its own bytes are copied rather than encoded
    // anew.
    size_t start = at;
    uint32_t code = nextCode(utf8, &at);
    // The test is on the decoded code point, so a C1 control written as two bytes, C2 9B, is
    // caught as 0x9B and comes out as "\x9b".
    if (code >= 0x20 && code != 0x7F && !(code >= 0x80 && code <= 0x9F)) {
      text.append(utf8, start, at - start);
    } else if (code == '\n') {
      text += "\\n";
    } else if (code == '\t') {
      text += "\\t";
    } else if (code == '\r') {
      text += "\\r";
    } else {
      char escape[16];
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(code));
      text += escape;
    }
  }
  return text;
}

size_t displayWidth(const std::string& utf8) {
  size_t width = 0;
  for (size_t at = 0; at < utf8.size();) {
    uint32_t code = nextCode(utf8, &at);
    // A combining mark is tested first and adds nothing; "e" followed by U+0301 is one column.
    width += combining(code) ? 0 : wide(code) ? 2 : 1;
  }
  return width;
}

std::string padRight(const std::string& utf8, size_t width) {
  size_t taken = displayWidth(utf8);
  // Text already at or over the width is returned whole, never cut, which also keeps the
  // subtraction from wrapping around.
  return taken >= width ? utf8 : utf8 + std::string(width - taken, ' ');
}

void printReportLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    // Line and line feed go out in a single call.
    std::string text = line + "\n";
    writeStandardOutput(text.data(), text.size());
  }
}

void endAfterReport(const char* program, int status) {
  // The reader's going is tested before other failures, so it takes precedence over the message
  // and status 2 below.
  if (standardOutputGone()) endBySignal(outputGoneSignal());
  if (!standardOutputFailure().empty()) {
    std::string line = std::string(program) + ": cannot write the report to standard output\n";
    writeStandardError(line.data(), line.size());
    exitProgram(2);
  }
  exitProgram(status);
}
