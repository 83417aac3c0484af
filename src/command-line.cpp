// Splits a command text into words; see command-line.h.

#include "command-line.h"

// Walks the line once, ending words at blanks outside quotes. inWord is kept apart from the word's
// text, so a quoted empty argument still yields a word. An unclosed quote runs to the end of the
// line.
std::vector<Text> splitCommandLine(std::basic_string_view<Char> line) {
#ifdef VELLOMAT_WIDE
  constexpr bool kDoubledQuoteIsLiteral = false;
#else
  constexpr bool kDoubledQuoteIsLiteral = true;
#endif
  std::vector<Text> words;
  Text word;
  bool inWord = false;
  bool quoted = false;
  size_t i = 0;
  while (i < line.size()) {
    Char c = line[i];
    if (!quoted && (c == VT(' ') || c == VT('\t'))) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      ++i;
      continue;
    }
    inWord = true;
    if (c == VT('\\')) {
      size_t run = line.find_first_not_of(VT('\\'), i);
      if (run == std::basic_string_view<Char>::npos) run = line.size();
      size_t count = run - i;
      bool beforeQuote = run < line.size() && line[run] == VT('"');
      // Backslashes are halved only before a quote: three and a quote give one backslash and a
      // literal quote, while two give one backslash and leave the quote to toggle quoting.
      word.append(beforeQuote ? count / 2 : count, VT('\\'));
      i = run;
      if (beforeQuote && count % 2 == 1) {
        word += VT('"');
        ++i;
      }
    } else if (c == VT('"')) {
      if (kDoubledQuoteIsLiteral && quoted && i + 1 < line.size() && line[i + 1] == VT('"')) {
        word += VT('"');
        i += 2;
      } else {
        quoted = !quoted;
        ++i;
      }
    } else {
      word += c;
      ++i;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}
