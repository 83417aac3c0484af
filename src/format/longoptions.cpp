// The long options of the programs that read exports; see longoptions.h.

#include "format/longoptions.h"

#include <algorithm>

size_t scanLongOptions(const std::vector<std::string>& arguments, const std::vector<std::string_view>& flags,
                       const std::vector<std::string_view>& valued,
                       const std::function<void(const std::string& name, const std::string& value)>& take,
                       std::string* complaint) {
  size_t at = 1;
  for (; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    if (argument == "--") return at + 1;
    if (argument.substr(0, 2) != "--") break;
    if (std::find(flags.begin(), flags.end(), argument) != flags.end()) {
      take(argument, std::string());
      continue;
    }
    size_t equals = argument.find('=');
    std::string name = argument.substr(0, equals);
    if (std::find(valued.begin(), valued.end(), name) == valued.end()) {
      *complaint = "unknown option: " + argument;
      return at;
    }
    if (equals == std::string::npos && at + 1 >= arguments.size()) {
      *complaint = "missing value for " + name;
      return at;
    }
    take(name, equals == std::string::npos ? arguments[++at] : argument.substr(equals + 1));
  }
  return at;
}
