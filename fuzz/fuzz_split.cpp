// Fuzzes the command-line splitter with any text (bytes in the narrow
// program, any UTF-16 units in the wide one): quoting its words back with
// the quoting rules of a Windows command line and splitting again must give
// the same words.

#include <cstdlib>
#include <cstring>

#include "command-line.h"
#include "fuzz_platform.h"

namespace {

// Quotes a word so that the splitter reads it back as it is: only the
// backslashes before a quote, or before the closing quote, are doubled.
Text quoteWord(const Text& word) {
  if (!word.empty() && word.find_first_of(VT(" \t\"")) == Text::npos) return word;
  Text quoted(1, VT('"'));
  size_t backslashes = 0;
  for (Char c : word) {
    if (c == VT('\\')) {
      ++backslashes;
      continue;
    }
    quoted.append(c == VT('"') ? backslashes * 2 + 1 : backslashes, VT('\\'));
    quoted += c;
    backslashes = 0;
  }
  quoted.append(backslashes * 2, VT('\\'));
  quoted += VT('"');
  return quoted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Text line;
  for (size_t i = 0; i + sizeof(Char) <= size; i += sizeof(Char)) {
    Char c{};
    std::memcpy(&c, data + i, sizeof c);
    line += c;
  }
  std::vector<Text> words = splitCommandLine(line);
  Text joined;
  for (const Text& word : words) joined += quoteWord(word) + VT(' ');
  if (splitCommandLine(joined) != words) std::abort();
  return 0;
}
