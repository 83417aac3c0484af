// The line patterns of --metric, through whichever engine this program was
// linked with: on Linux it is built once per engine, so that RE2 and the
// engine of the systems without it answer one table alike.

#include "pattern/pattern.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <string_view>

namespace {

struct SearchCase {
  const char* expression;
  std::string line;
  bool found;
  std::string group;  // the first group's text, when found
};

TEST(Pattern, TheFirstGroupOfTheLeftmostMatch) {
  const SearchCase cases[] = {
      {"request=total ([0-9.]+s)", "GET / request=total 1.25s and request=total 2s", true, "1.25s"},
      {"took ([0-9.]+ ?ms)", "took never", false, ""},
      {"^hits=([0-9]+)$", "hits=4", true, "4"},
      {"^hits=([0-9]+)$", "hits=5x", false, ""},
      {"^hits=([0-9]+)$", "x hits=5", false, ""},
      // Alternatives and repeats in order of preference, not the longest.
      {"(a|ab)(c|bcd)", "abcd", true, "a"},
      {"(a+?)a*", "aaa", true, "a"},
      {"(a*)b", "xaab", true, "aa"},
      {"x(a{2,3})", "xaaaa", true, "aaa"},
      {"x(a{2,3}?)", "xaaaa", true, "aa"},
      {"(a{2})", "a a aa", true, "aa"},
      // A loop's turn that matched nothing ends the loop.
      {R"(((?:[ab]|c)??)*)", "c", true, ""},
      {"((a)|b)+", "ab", true, "b"},
      {"(x)?y", "y", false, ""},
      {"(\\d+)\\s+(\\w+)", "id  42 \t name", true, "42"},
      {"\\b(o\\w*)", "foo oak", true, "oak"},
      {"\\B(o)", "foo", true, "o"},
      {"([[:digit:]]+)", "v12", true, "12"},
      {"[]x](.)", "a]b", true, "b"},
      {"[^a-c](.)", "abcxd", true, "d"},
      {"(\\.\\x41)", "a.Ab", true, ".A"},
      // Bytes, as the run wrote them: not UTF-8 matches too.
      {"v=(.+)", "v=\xff\xfe", true, "\xff\xfe"},
      {"(µs)", "12µs", true, "µs"},
      {"x=(.*)", "x=" + std::string(70000, '0'), true, std::string(70000, '0')},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.expression);
    std::string problem;
    LinePattern* pattern = compilePattern(c.expression, &problem);
    ASSERT_NE(pattern, nullptr) << problem;
    std::string_view group;
    ASSERT_EQ(findFirstGroup(pattern, c.line, &group), c.found) << c.line.substr(0, 80);
    if (c.found) {
      EXPECT_EQ(group, c.group);
    }
    releasePattern(pattern);
  }
}

TEST(Pattern, WhatAnEngineCannotRunIsRefusedWithAReason) {
  // Back-references would need backtracking; the others do not parse.
  for (const char* expression : {"(a)\\1", "took (", "a)", "x{2,1}", "*a", "[a", "(?<n>a)", "a{1001}"}) {
    SCOPED_TRACE(expression);
    std::string problem;
    LinePattern* pattern = compilePattern(expression, &problem);
    EXPECT_EQ(pattern, nullptr);
    EXPECT_FALSE(problem.empty());
    if (pattern != nullptr) releasePattern(pattern);
  }
  std::string problem;
  LinePattern* pattern = compilePattern("(a)(?:b)(c)", &problem);
  ASSERT_NE(pattern, nullptr) << problem;
  EXPECT_EQ(patternGroups(pattern), 2);
  releasePattern(pattern);
}

struct LongSearch {
  const LinePattern* pattern;
  std::string line;
  bool found;
  std::string_view group;
};

void* searchLongLine(void* parameter) {
  auto* search = static_cast<LongSearch*>(parameter);
  search->found = findFirstGroup(search->pattern, search->line, &search->group);
  return nullptr;
}

// A worker's stack is small, a line may be long: the search takes no more
// of the stack for a longer line.
TEST(Pattern, AMegabyteLineOnASmallStack) {
  for (const char* expression : {"x=x=(.*)", "request=total ([0-9.]+s)", "((?:a|b)*)c"}) {
    SCOPED_TRACE(expression);
    std::string problem;
    LinePattern* pattern = compilePattern(expression, &problem);
    ASSERT_NE(pattern, nullptr) << problem;
    LongSearch search{pattern, "x=x=request=total " + std::string(1 << 20, '1') + "s", false, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Room for a sanitizer's larger frames, and still a small fraction of the line.
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
    pthread_t thread{};
    ASSERT_EQ(pthread_create(&thread, &attributes, searchLongLine, &search), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    bool everything = std::string_view(expression) == "x=x=(.*)";
    bool digits = std::string_view(expression) == "request=total ([0-9.]+s)";
    EXPECT_EQ(search.found, everything || digits);
    size_t expected = everything ? search.line.size() - 4 : digits ? (1u << 20) + 1 : 0;
    EXPECT_EQ(search.group.size(), expected);
    releasePattern(pattern);
  }
}

}  // namespace
