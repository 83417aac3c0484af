// Fuzzes the NFA engine of --metric's expressions, the one the systems
// without RE2 run: any expression is compiled or refused with a reason,
// never a crash; a compiled one searches any line, and a group it finds
// lies within the line.
//   input: the expression, a line feed, the line

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pattern/pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  size_t end = bytes.find('\n');
  std::string expression(bytes.substr(0, end));
  std::string_view line = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
  std::string problem;
  LinePattern* pattern = compilePattern(expression, &problem);
  if (pattern == nullptr) {
    if (problem.empty()) std::abort();
    return 0;
  }
  std::string_view group;
  if (findFirstGroup(pattern, line, &group) &&
      (group.data() < line.data() || group.data() + group.size() > line.data() + line.size()))
    std::abort();
  releasePattern(pattern);
  return 0;
}
