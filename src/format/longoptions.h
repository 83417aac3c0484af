// The command line of the programs that read exports (the merge, the
// comparison): long options first, "--NAME VALUE" or "--NAME=VALUE", until
// "--" or the first word that is not one; the exports named after them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Calls take for each option, in order, with its value (empty for a flag);
// take may end the program on a value it refuses. Returns the index of the
// first export named, or stops at an unknown option or a missing value and
// says so in complaint ("unknown option: --x", "missing value for --y").
size_t scanLongOptions(const std::vector<std::string>& arguments, const std::vector<std::string_view>& flags,
                       const std::vector<std::string_view>& valued,
                       const std::function<void(const std::string& name, const std::string& value)>& take,
                       std::string* complaint);
