// vellomat-merge's command line and output files; see merge.h.

#include <string_view>

#include "format/longoptions.h"
#include "merge/merge.h"
#include "report/printing.h"

namespace {

const char* const kUsage =
    "Usage: vellomat-merge [--stats] [--expect N] [--export-json FILE] [--export-csv FILE]\n"
    "                      [--export-markdown FILE] [--export-html FILE] [--check EXPR]...\n"
    "                      EXPORT.json...\n"
    "Merges the JSON exports of shards of one command (Vellomat --export-json) into one report.\n"
    "    --stats : each shard's median and p99 run time in its row too\n"
    "    --expect N : N shards must report; fewer is a failure that says how many are missing\n"
    "    --export-json FILE, --export-csv FILE, --export-markdown FILE : the merged result\n"
    "    --export-html FILE : the merged result as a page with charts, to open in a browser\n"
    "    --check EXPR : a threshold on the merged figures, as p99<50ms or failed<1%;\n"
    "      a table of them after the report, and status 4 when one fails\n"
    "    --help, --version : this text, or the version, and nothing else\n";

void printText(const std::string& text) { writeStandardOutput(text.data(), text.size()); }

[[noreturn]] void usage(const std::string& complaint) {
  if (!complaint.empty()) complain(complaint);
  writeStandardError(kUsage, std::string_view(kUsage).size());
  exitProgram(1);
}

struct NamedOutput {
  const char* option;
  const Text* path;
};

}  // namespace

void complain(const std::string& line) {
  // Names and keys from exports and the command line: escaped.
  std::string text = "vellomat-merge: " + printable(line) + "\n";
  writeStandardError(text.data(), text.size());
}

std::string named(const Text& path) { return textToUtf8(path.data(), path.size()); }

[[noreturn]] void failMerge(MergeOutputs* outputs, const std::string& line, int status) {
  if (outputs != nullptr) {
    for (ExportSink* sink : {&outputs->json, &outputs->csv, &outputs->markdown, &outputs->html}) {
      if (sink->file != nullptr) abandonExportFile(sink->file);
      sink->file = nullptr;
    }
  }
  complain(line);
  exitProgram(status);
}

MergeOptions readMergeOptions(const std::vector<Text>& arguments) {
  MergeOptions options{false, -1, {}, {}, {}, {}, {}, {}};
  if (arguments.size() == 2 && arguments[1] == "--help") {
    printText(kUsage);
    exitProgram(0);
  }
  if (arguments.size() == 2 && arguments[1] == "--version") {
    printText("vellomat-merge 1.0\n");
    exitProgram(0);
  }
  std::string complaint;
  size_t at = scanLongOptions(
      arguments, {"--stats"},
      {"--expect", "--export-json", "--export-csv", "--export-markdown", "--export-html", "--check"},
      [&](const std::string& name, const std::string& value) {
        if (name == "--stats") {
          options.stats = true;
          return;
        }
        if (name == "--expect") {
          int64_t count = value.empty() || value.size() > 9 ? -1 : 0;
          for (char c : value) count = c >= '0' && c <= '9' && count >= 0 ? count * 10 + (c - '0') : -1;
          if (count < 1) usage("invalid value for --expect: " + value);
          options.expect = count;
        }
        if (name == "--check") {
          Check check{};
          std::string why = parseCheck(value, &check);
          if (!why.empty()) usage("invalid value for --check: " + value + ": " + why);
          options.checks.push_back(check);
          return;
        }
        if (value.empty()) usage("invalid value for " + name + ": " + value);
        if (name == "--export-json") options.jsonPath = value;
        if (name == "--export-csv") options.csvPath = value;
        if (name == "--export-markdown") options.markdownPath = value;
        if (name == "--export-html") options.htmlPath = value;
      },
      &complaint);
  if (!complaint.empty()) usage(complaint);
  options.files.assign(arguments.begin() + static_cast<std::ptrdiff_t>(at), arguments.end());
  if (options.files.empty()) usage("no export named");
  return options;
}

// As Vellomat checks its own: no two outputs name one file, none names the
// file standard output goes to, and (here) none names an input, which it
// would overwrite while it is read.
MergeOutputs openOutputs(const MergeOptions& options) {
  std::vector<NamedOutput> outputs;
  if (!options.jsonPath.empty()) outputs.push_back({"--export-json", &options.jsonPath});
  if (!options.csvPath.empty()) outputs.push_back({"--export-csv", &options.csvPath});
  if (!options.markdownPath.empty()) outputs.push_back({"--export-markdown", &options.markdownPath});
  if (!options.htmlPath.empty()) outputs.push_back({"--export-html", &options.htmlPath});
  FileIdentity standardOutput = identifyStandardOutput();
  for (size_t i = 0; i < outputs.size(); ++i) {
    const Text& path = *outputs[i].path;
    FileIdentity file = identifyFile(path.c_str());
    if (standardOutput.known && file.known && standardOutput.device == file.device &&
        standardOutput.file == file.file) {
      failMerge(nullptr, std::string(outputs[i].option) + " names the file standard output goes to: " + named(path), 1);
    }
    for (size_t j = 0; j < i; ++j) {
      if (namesOneFile(path.c_str(), outputs[j].path->c_str())) {
        failMerge(nullptr,
                  std::string(outputs[j].option) + " and " + outputs[i].option + " name the same file: " + named(path),
                  1);
      }
    }
    for (const Text& input : options.files) {
      if (namesOneFile(path.c_str(), input.c_str())) {
        failMerge(nullptr, std::string(outputs[i].option) + " names an export being merged: " + named(path), 1);
      }
    }
  }
  MergeOutputs opened{options.jsonPath,    options.csvPath,     options.markdownPath,
                      {nullptr, {}, true}, {nullptr, {}, true}, {nullptr, {}, true},
                      options.htmlPath,    {nullptr, {}, true}, {nullptr, {}, true, {}, {}, {}, false}};
  const Text* paths[] = {&options.jsonPath, &options.csvPath, &options.markdownPath, &options.htmlPath};
  ExportSink* sinks[] = {&opened.json, &opened.csv, &opened.markdown, &opened.html};
  for (int i = 0; i < 4; ++i) {
    if (paths[i]->empty()) continue;
    sinks[i]->file = openExportFile(paths[i]->c_str());
    if (sinks[i]->file == nullptr) failMerge(&opened, "cannot write " + named(*paths[i]), 2);
  }
  return opened;
}
