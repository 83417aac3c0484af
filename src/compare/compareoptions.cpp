// vellomat-compare's command line and output files; see compare.h.

#include <cmath>
#include <cstdlib>

#include "compare/compare.h"
#include "format/longoptions.h"

namespace {

const char* const kUsage =
    "Usage: vellomat-compare [--alpha A] [--fail-if-slower PERCENT] [--export-json FILE]\n"
    "                        [--export-markdown FILE] [--export-html FILE]\n"
    "                        BASE.json NEW.json [MORE.json...]\n"
    "Compares JSON exports of Vellomat (--export-json), or of vellomat-merge, with the first:\n"
    "each pair of batches of the same parallel count, rate and repeat, figure by figure.\n"
    "    --alpha A : the significance level, above 0 and below 1 (0.05)\n"
    "    --fail-if-slower PERCENT : status 4 when a median is significantly slower, by more\n"
    "                               than PERCENT\n"
    "    --export-json FILE, --export-markdown FILE, --export-html FILE : the comparison as\n"
    "                               JSON, as Markdown, or as a page with charts\n"
    "    --help, --version : this text, or the version, and nothing else\n";

void printText(const std::string& text) { writeStandardOutput(text.data(), text.size()); }

void complain(const std::string& line) {
  std::string text = "vellomat-compare: " + line + "\n";
  writeStandardError(text.data(), text.size());
}

// One line, as every error: --help has the rest.
[[noreturn]] void usage(const std::string& complaint) {
  complain(complaint + " (see vellomat-compare --help)");
  exitProgram(1);
}

std::string named(const Text& path) { return textToUtf8(path.data(), path.size()); }

bool sameFile(const Text& a, const Text& b) {
  if (a == b) return true;
  FileIdentity first = identifyFile(a.c_str());
  FileIdentity second = identifyFile(b.c_str());
  return first.known && second.known && first.device == second.device && first.file == second.file;
}

// A plain decimal number, all of the text; false for anything else.
bool readNumber(const std::string& text, double* value) {
  if (text.empty() || text.size() > 30) return false;
  for (char c : text) {
    if ((c < '0' || c > '9') && c != '.') return false;
  }
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && std::isfinite(*value);
}

}  // namespace

[[noreturn]] void failCompare(CompareOutputs* outputs, const std::string& line, int status) {
  if (outputs != nullptr) {
    for (ExportSink* sink : {&outputs->json, &outputs->markdown, &outputs->html}) {
      if (sink->file != nullptr) abandonExportFile(sink->file);
      sink->file = nullptr;
    }
  }
  complain(line);
  exitProgram(status);
}

CompareOptions readCompareOptions(const std::vector<Text>& arguments) {
  CompareOptions options{0.05, false, 0, {}, {}, {}, {}};
  if (arguments.size() == 2 && arguments[1] == "--help") {
    printText(kUsage);
    exitProgram(0);
  }
  if (arguments.size() == 2 && arguments[1] == "--version") {
    printText("vellomat-compare 1.0\n");
    exitProgram(0);
  }
  std::string complaint;
  size_t at = scanLongOptions(
      arguments, {}, {"--alpha", "--fail-if-slower", "--export-json", "--export-markdown", "--export-html"},
      [&](const std::string& name, const std::string& value) {
        if (name == "--alpha" && (!readNumber(value, &options.alpha) || options.alpha <= 0 || options.alpha >= 1)) {
          usage("invalid value for --alpha (above 0 and below 1): " + value);
        }
        if (name == "--fail-if-slower") {
          if (!readNumber(value, &options.slowerPercent))
            usage("invalid value for --fail-if-slower (a percentage): " + value);
          options.failIfSlower = true;
        }
        if (value.empty()) usage("invalid value for " + name + ": " + value);
        if (name == "--export-json") options.jsonPath = value;
        if (name == "--export-markdown") options.markdownPath = value;
        if (name == "--export-html") options.htmlPath = value;
      },
      &complaint);
  if (!complaint.empty()) usage(complaint);
  options.files.assign(arguments.begin() + static_cast<std::ptrdiff_t>(at), arguments.end());
  if (options.files.size() < 2)
    usage(options.files.empty() ? "no export named" : "only one export named: compare it with another");
  return options;
}

CompareOutputs openCompareOutputs(const CompareOptions& options) {
  struct NamedOutput {
    const char* option;
    const Text* path;
  };
  std::vector<NamedOutput> outputs;
  if (!options.jsonPath.empty()) outputs.push_back({"--export-json", &options.jsonPath});
  if (!options.markdownPath.empty()) outputs.push_back({"--export-markdown", &options.markdownPath});
  if (!options.htmlPath.empty()) outputs.push_back({"--export-html", &options.htmlPath});
  FileIdentity standardOutput = identifyStandardOutput();
  for (size_t i = 0; i < outputs.size(); ++i) {
    const Text& path = *outputs[i].path;
    FileIdentity file = identifyFile(path.c_str());
    if (standardOutput.known && file.known && standardOutput.device == file.device &&
        standardOutput.file == file.file) {
      failCompare(nullptr, std::string(outputs[i].option) + " names the file standard output goes to: " + named(path),
                  1);
    }
    for (size_t j = 0; j < i; ++j) {
      if (!sameFile(path, *outputs[j].path)) continue;
      failCompare(nullptr,
                  std::string(outputs[j].option) + " and " + outputs[i].option + " name the same file: " + named(path),
                  1);
    }
    for (const Text& input : options.files) {
      if (sameFile(path, input)) {
        failCompare(nullptr, std::string(outputs[i].option) + " names an export being compared: " + named(path), 1);
      }
    }
  }
  CompareOutputs opened{options.jsonPath,    options.markdownPath, options.htmlPath,
                        {nullptr, {}, true}, {nullptr, {}, true},  {nullptr, {}, true}};
  const Text* paths[] = {&options.jsonPath, &options.markdownPath, &options.htmlPath};
  ExportSink* sinks[] = {&opened.json, &opened.markdown, &opened.html};
  for (int i = 0; i < 3; ++i) {
    if (paths[i]->empty()) continue;
    sinks[i]->file = openExportFile(paths[i]->c_str());
    if (sinks[i]->file == nullptr) failCompare(&opened, "cannot write " + named(*paths[i]), 2);
  }
  return opened;
}
