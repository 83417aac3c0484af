// The long options and the output files of the programs that read exports;
// see longoptions.h.

#include "format/longoptions.h"

#include "model/text.h"

namespace {

const LongOption* optionNamed(const std::vector<LongOption>& table, const std::string& name, bool takesValue) {
  for (const LongOption& option : table) {
    if (option.name == name && option.takesValue == takesValue) return &option;
  }
  return nullptr;
}

std::string named(const Text& path) { return textToUtf8(path.data(), path.size()); }

}  // namespace

size_t scanLongOptions(const std::vector<std::string>& arguments, const std::vector<LongOption>& table,
                       std::string* complaint) {
  size_t at = 1;
  for (; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    if (argument == "--") return at + 1;
    if (argument.substr(0, 2) != "--") break;
    if (const LongOption* flag = optionNamed(table, argument, false)) {
      flag->set(argument, std::string());
      continue;
    }
    size_t equals = argument.find('=');
    std::string name = argument.substr(0, equals);
    const LongOption* valued = optionNamed(table, name, true);
    if (valued == nullptr) {
      std::vector<std::string_view> names;
      for (const LongOption& option : table) names.push_back(option.name);
      *complaint = "unknown option: " + argument + didYouMean(name, names);
      return at;
    }
    if (equals == std::string::npos && at + 1 >= arguments.size()) {
      *complaint = "missing value for " + name;
      return at;
    }
    valued->set(name, equals == std::string::npos ? arguments[++at] : argument.substr(equals + 1));
  }
  return at;
}

LongOption judgeOption(JudgedFigure* figure, bool* given, void (*refuse)(const std::string& complaint)) {
  return {"--judge", true, [figure, given, refuse](const std::string&, const std::string& value) {
            std::string why = parseJudgedFigure(value, figure);
            if (!why.empty()) refuse("invalid value for --judge: " + value + ": " + why);
            *given = true;
          }};
}

void answerHelpOrVersion(const std::vector<std::string>& arguments, const char* usage, const char* version) {
  if (arguments.size() != 2 || (arguments[1] != "--help" && arguments[1] != "--version")) return;
  std::string_view text = arguments[1] == "--help" ? usage : version;
  Text shown(text.begin(), text.end());  // ASCII, in either width
  writeStandardOutput(shown.data(), shown.size());
  exitProgram(0);
}

std::string clashOfOutputs(const std::vector<NamedOutput>& outputs, const std::vector<Text>& inputs,
                           const std::string& reading) {
  FileIdentity standardOutput = identifyStandardOutput();
  for (size_t i = 0; i < outputs.size(); ++i) {
    const Text& path = *outputs[i].path;
    FileIdentity file = identifyFile(path.c_str());
    if (standardOutput.known && file.known && standardOutput.device == file.device &&
        standardOutput.file == file.file) {
      return std::string(outputs[i].option) + " names the file standard output goes to: " + named(path);
    }
    for (size_t j = 0; j < i; ++j) {
      if (namesOneFile(path.c_str(), outputs[j].path->c_str())) {
        return std::string(outputs[j].option) + " and " + outputs[i].option + " name the same file: " + named(path);
      }
    }
    for (const Text& input : inputs) {
      if (namesOneFile(path.c_str(), input.c_str())) {
        return std::string(outputs[i].option) + " names an export being " + reading + ": " + named(path);
      }
    }
  }
  return {};
}

const Text* openOutputs(const std::vector<NamedOutput>& outputs) {
  for (const NamedOutput& output : outputs) {
    output.sink->file = openExportFile(output.path->c_str());
    if (output.sink->file == nullptr) return output.path;
  }
  return nullptr;
}

void abandonOutputs(const std::vector<ExportSink*>& sinks) {
  for (ExportSink* sink : sinks) {
    if (sink->file != nullptr) abandonExportFile(sink->file);
    sink->file = nullptr;
  }
}
