// The command line of the programs that read exports (the merge, the
// comparison): long options first, "--NAME VALUE" or "--NAME=VALUE", until
// "--" or the first word that is not one; the exports named after them.
// Both programs check their outputs the same way too: no two name one file,
// none names where standard output goes or an export being read.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "format/export.h"
#include "platform/platform.h"
#include "stats/judge.h"

// One option of a program's table: its name, whether a value follows it,
// and what it sets from that value (empty for a flag), told its own name
// for a complaint. set may end the program on a value it refuses.
struct LongOption {
  std::string_view name;
  bool takesValue;
  std::function<void(const std::string& name, const std::string& value)> set;
};

// Calls each option's set in the order they stand. Returns the index of
// the first export named, or stops at an unknown option or a missing value
// and says so in complaint ("unknown option: --x", "missing value for --y").
size_t scanLongOptions(const std::vector<std::string>& arguments, const std::vector<LongOption>& table,
                       std::string* complaint);

// "--help" or "--version" as the only word: prints its text and ends the
// program, status 0; anything else returns.
void answerHelpOrVersion(const std::vector<std::string>& arguments, const char* usage, const char* version);

// --judge FIGURE as both programs take it, read by the parser Vellomat
// reads its own with: sets figure and given, or hands refuse the
// complaint ("invalid value for --judge: p50x: unknown figure ...").
LongOption judgeOption(JudgedFigure* figure, bool* given, void (*refuse)(const std::string& complaint));

// An output file and the option that named it.
struct NamedOutput {
  const char* option;
  const Text* path;
  ExportSink* sink;
};

// The first output named twice, or where standard output goes, or the same
// as one of inputs ("... names an export being <reading>: FILE"); empty when
// they are all apart. Paths as UTF-8.
std::string clashOfOutputs(const std::vector<NamedOutput>& outputs, const std::vector<Text>& inputs,
                           const std::string& reading);

// Opens each output's file in order; the path of the first that cannot be
// written, or null when all are open.
const Text* openOutputs(const std::vector<NamedOutput>& outputs);

// Deletes what was written of each open output, as a program does when it
// fails before its outputs are whole.
void abandonOutputs(const std::vector<ExportSink*>& sinks);
