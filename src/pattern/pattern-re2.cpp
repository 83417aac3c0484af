// Line patterns through RE2, whose searches run in time linear in the text
// and in memory of their own, never in the caller's stack.

#include <re2/re2.h>

#include "pattern/pattern.h"

struct LinePattern {
  RE2 expression;
};

LinePattern* compilePattern(const std::string& expression, std::string* problem) {
  RE2::Options options;
  // Bytes, as the run wrote them: a byte that is not UTF-8 still matches.
  options.set_encoding(RE2::Options::EncodingLatin1);
  // The caller says what went wrong, once, in the tool's own words.
  options.set_log_errors(false);
  auto* pattern = new LinePattern{RE2(expression, options)};
  if (pattern->expression.ok()) return pattern;
  *problem = pattern->expression.error();
  delete pattern;
  return nullptr;
}

int patternGroups(const LinePattern* pattern) { return pattern->expression.NumberOfCapturingGroups(); }

bool findFirstGroup(const LinePattern* pattern, std::string_view line, std::string_view* group) {
  re2::StringPiece text(line.data(), line.size());
  re2::StringPiece found[2];
  if (!pattern->expression.Match(text, 0, text.size(), RE2::UNANCHORED, found, 2)) return false;
  if (found[1].data() == nullptr) return false;
  *group = std::string_view(found[1].data(), found[1].size());
  return true;
}

void releasePattern(const LinePattern* pattern) { delete pattern; }
