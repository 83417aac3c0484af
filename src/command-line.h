// The rules by which a Windows program's start-up code splits its command
// line into words. On POSIX the children take an argument vector, so the
// command text is split here by those same rules, once per batch.
#pragma once

#include <string_view>
#include <vector>

#include "platform.h"

// Blanks and tabs separate, double quotes group and are removed, and
// backslashes are literal except before a double quote, where 2n of them
// give n and a grouping quote, 2n+1 give n and a literal quote. Inside
// quotes, a doubled quote is one literal quote in the narrow program; the
// wide program reads it as a close and a reopen.
std::vector<Text> splitCommandLine(std::basic_string_view<Char> line);
