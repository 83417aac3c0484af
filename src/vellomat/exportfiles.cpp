// The export files; see exportfiles.h.

#include "vellomat/exportfiles.h"

#include "format/htmlpage.h"
#include "vellomat/lines.h"

std::vector<NamedFile> namedFiles(const Measures& measures) {
  std::vector<NamedFile> files;
  if (measures.output == ChildOutput::file) files.push_back({VT("--output"), &measures.outputPath, nullptr});
  if (!measures.jsonPath.empty()) files.push_back({VT("--export-json"), &measures.jsonPath, nullptr});
  if (!measures.csvPath.empty()) files.push_back({VT("--export-csv"), &measures.csvPath, nullptr});
  if (!measures.markdownPath.empty()) files.push_back({VT("--export-markdown"), &measures.markdownPath, nullptr});
  if (!measures.htmlPath.empty()) files.push_back({VT("--export-html"), &measures.htmlPath, nullptr});
  return files;
}

void refuseClashes(const std::vector<NamedFile>& files) {
  FileIdentity output = identifyStandardOutput();
  for (size_t i = 0; i < files.size(); ++i) {
    FileIdentity file = identifyFile(files[i].path->c_str());
    if (output.known && file.known && output.device == file.device && output.file == file.file) {
      refuse(Text(files[i].option) + VT(" names the file standard output goes to: ") + *files[i].path, 1);
    }
    for (size_t j = 0; j < i; ++j) {
      if (!namesOneFile(files[i].path->c_str(), files[j].path->c_str())) continue;
      refuse(Text(files[j].option) + VT(" and ") + files[i].option + VT(" name the same file: ") + *files[i].path, 1);
    }
  }
}

// The one owner of the open exports. Every export is opened before the
// first run, so that a path that cannot be written costs no batch; each is
// written to a temporary beside it and put in place whole at the end. Every
// way out (the end, a stop, a closed standard output, a failed launch or
// write, a refused thread) leaves no temporary: the ends that come here
// write them, the rest end through exitProgram or endBySignal, which remove
// what is still open.
void openExports(std::vector<NamedFile>* files) {
  for (NamedFile& named : *files) {
    if (TextView(named.option) == VT("--output")) continue;
    named.file = openExportFile(named.path->c_str());
    if (named.file != nullptr) continue;
    for (NamedFile& opened : *files) {
      if (opened.file != nullptr) abandonExportFile(opened.file);
    }
    refuse(Text(VT("Error opening export file: ")) + *named.path, 2);
  }
}

bool writeExports(std::vector<NamedFile>* files, const ExportSource& source, const std::vector<std::string>& report) {
  bool failed = false;
  for (NamedFile& named : *files) {
    if (named.file == nullptr) continue;
    TextView option = named.option;
    bool written = option == VT("--export-json")   ? writeJsonExport(named.file, source)
                   : option == VT("--export-csv")  ? writeCsvExport(named.file, source)
                   : option == VT("--export-html") ? writeHtmlExport(named.file, source, report)
                                                   : writeMarkdownExport(named.file, source);
    if (written) {
      written = finishExportFile(named.file);
    } else {
      abandonExportFile(named.file);
    }
    named.file = nullptr;
    if (!written) printLine(Text(VT("Error writing export file: ")) + *named.path);
    failed = failed || !written;
  }
  return !failed;
}

nlohmann::ordered_json parametersJson(const Candidate& candidate) {
  nlohmann::ordered_json values = nlohmann::ordered_json::object();
  for (size_t i = 0; i < candidate.names.size(); ++i) {
    values[textToUtf8(candidate.names[i].data(), candidate.names[i].size())] =
        textToUtf8(candidate.values[i].data(), candidate.values[i].size());
  }
  return values;
}

std::vector<std::string> commandWords(const std::vector<Text>& words) {
  std::vector<std::string> utf8;
  for (const Text& word : words) utf8.push_back(textToUtf8(word.data(), word.size()));
  return utf8;
}
