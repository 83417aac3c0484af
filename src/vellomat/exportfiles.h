// The export files and the children's output file: refused when two name
// one file or one names standard output's, opened before the first run,
// written whole at the end; and the parts of an export that only the batch
// tool knows (its name, the command's words, a candidate's values).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "format/export.h"
#include "platform/platform.h"
#include "vellomat/candidates.h"
#include "vellomat/options.h"

// The export files and the children's output file, by option name.
struct NamedFile {
  const Char* option;
  const Text* path;
  ExportFile* file;
};

std::vector<NamedFile> namedFiles(const Measures& measures);

// Two of them naming one file, or one naming the file the tool's own lines
// go to, would lose lines or a report: refused before anything runs.
void refuseClashes(const std::vector<NamedFile>& files);

// Opens every export; when one cannot be, abandons those opened and ends
// with status 2.
void openExports(std::vector<NamedFile>* files);

// False when one could not be written; the others are written still: a
// full disk for one loses no more. One that fails is left as it was.
bool writeExports(std::vector<NamedFile>* files, const ExportSource& source, const std::vector<std::string>& report);

// {"cc": "clang"}: the candidate's values by name, as the exports name them.
nlohmann::ordered_json parametersJson(const Candidate& candidate);

std::vector<std::string> commandWords(const std::vector<Text>& words);

#ifdef VELLOMAT_WIDE
constexpr const char* kToolName = "VellomatW";
#else
constexpr const char* kToolName = "Vellomat";
#endif
