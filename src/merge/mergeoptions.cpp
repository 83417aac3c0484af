// vellomat-merge's command line and output files; see merge.h.

#include <string_view>

#include "format/longoptions.h"
#include "merge/merge.h"
#include "report/printing.h"

namespace {

// Printed whole by usage() when the complaint is empty, and handed to answerHelpOrVersion for
// --help. The option table in readMergeOptions is kept apart from it, so an option added there
// needs its line here too.
const char* const kUsage =
    "Usage: vellomat-merge [--stats] [--expect N] [--export-json FILE]\n"
    "                      [--export-csv FILE] [--export-markdown FILE]\n"
    "                      [--export-html FILE] [--check EXPR]... [--judge FIGURE]\n"
    "                      EXPORT.json...\n"
    "Merges the JSON exports of shards of one command (Vellomat --export-json)\n"
    "into one report.\n"
    "    --stats : each shard's median and p99 run time in its row too\n"
    "    --expect N : N shards must report; fewer is a failure that says how\n"
    "      many are missing\n"
    "    --export-json FILE, --export-csv FILE, --export-markdown FILE : the\n"
    "      merged result\n"
    "    --export-html FILE : the merged result as a page with charts, for a\n"
    "      browser\n"
    "    --check EXPR : a threshold on the merged figures, as p99<50ms or\n"
    "      failed<1%; a table of them after the report, and status 4 when one\n"
    "      fails\n"
    "    --judge FIGURE : with candidates, the figure the verdicts judge, over\n"
    "      the successful runs, as Vellomat's: wall (the CPU time's verdict\n"
    "      beside it), cpu, p90, p99, mean or metric.NAME.FIGURE\n"
    "    --help, --version : this text, or the version, and nothing else\n";

// One line, as every error, with the option it likely meant or where the
// rest is; the whole text only when nothing at all was asked.
[[noreturn]] void usage(const std::string& complaint) {
  // The two conditions exclude each other: an empty complaint prints the text alone. A complaint
  // that ends in a parenthesis already carries its own hint, so the pointer to --help is not added
  // after it.
  if (complaint.empty()) writeStandardError(kUsage, std::string_view(kUsage).size());
  if (!complaint.empty()) complain(complaint.back() == ')' ? complaint : complaint + " (see vellomat-merge --help)");
  exitProgram(1);
}

}  // namespace

// The line feed is added after printable has run, so it stays a real line end while those inside
// the names are escaped.
void complain(const std::string& line) {
  // Names and keys from exports and the command line: escaped.
  std::string text = "vellomat-merge: " + printable(line) + "\n";
  // Prefix, message and line feed go out in a single call, as one piece of text.
  writeStandardError(text.data(), text.size());
}

std::string named(const Text& path) { return textToUtf8(path.data(), path.size()); }

// Ends the program, so callers need no return after it. The outputs are abandoned first, since
// nothing runs after exitProgram; null is for a failure before any output was opened. In these
// files status 1 goes with input or options that are refused, and 2 with a file that cannot be
// read or written.
[[noreturn]] void failMerge(MergeOutputs* outputs, const std::string& line, int status) {
  if (outputs != nullptr) abandonOutputs({&outputs->json, &outputs->csv, &outputs->markdown, &outputs->html});
  complain(line);
  exitProgram(status);
}

MergeOptions readMergeOptions(const std::vector<Text>& arguments) {
  MergeOptions options{};
  // A negative count means that --expect was not given: checkExpected then compares nothing, and
  // readShards treats an unreadable export as fatal.
  options.expect = -1;
  answerHelpOrVersion(arguments, kUsage, "vellomat-merge 1.0\n");
  auto path = [](Text* to) {
    return [to](const std::string& name, const std::string& value) {
      // An empty path is how openOutputs knows that an output was not asked for, so an empty value
      // is refused here and not silently ignored.
      if (value.empty()) usage("invalid value for " + name + ": " + value);
      *to = value;
    };
  };
  // The handlers hold pointers and references into the local options, so the table must not
  // outlive this function.
  std::vector<LongOption> table = {
      {"--stats", false, [&](const std::string&, const std::string&) { options.stats = true; }},
      {"--expect", true,
       [&](const std::string&, const std::string& value) {
         // Nine digits at most keep the count far from overflow. Once it is -1 it stays so: "12"
         // goes 0, 1, 12, while "1x2" goes 0, 1, -1, -1. Zero passes the loop and is refused by
         // the test below it.
         int64_t count = value.empty() || value.size() > 9 ? -1 : 0;
         for (char c : value) count = c >= '0' && c <= '9' && count >= 0 ? count * 10 + (c - '0') : -1;
         if (count < 1) usage("invalid value for --expect: " + value);
         options.expect = count;
       }},
      judgeOption(&options.judged, &options.judgeGiven, usage),
      {"--export-json", true, path(&options.jsonPath)},
      {"--export-csv", true, path(&options.csvPath)},
      {"--export-markdown", true, path(&options.markdownPath)},
      {"--export-html", true, path(&options.htmlPath)},
      {"--check", true,
       [&](const std::string&, const std::string& value) {
         Check check{};
         std::string why = parseCheck(value, &check);
         if (!why.empty()) usage("invalid value for --check: " + value + ": " + why);
         // The option may be repeated: each check is kept, in the order given, which is also the
         // order of the rows in the table of results.
         options.checks.push_back(check);
       }},
  };
  std::string complaint;
  size_t at = scanLongOptions(arguments, table, &complaint);
  if (!complaint.empty()) usage(complaint);
  // What follows the options is taken as input paths, in order; the first one read becomes the
  // shard that the others are compared with.
  options.files.assign(arguments.begin() + static_cast<std::ptrdiff_t>(at), arguments.end());
  if (options.files.empty()) usage("no export named");
  return options;
}

// As Vellomat checks its own: no two outputs name one file, none names the
// file standard output goes to, and (here) none names an input, which it
// would overwrite while it is read.
MergeOutputs openOutputs(const MergeOptions& options) {
  // Each sink starts with a null file, and keeps it when its output was not asked for. The rest of
  // the merge tests that pointer before it writes.
  MergeOutputs opened{options.jsonPath,    options.csvPath,     options.markdownPath,
                      {nullptr, {}, true}, {nullptr, {}, true}, {nullptr, {}, true},
                      options.htmlPath,    {nullptr, {}, true}, {nullptr, {}, true, {}, {}, {}, false, false, {}}};
  std::vector<NamedOutput> outputs;
  if (!options.jsonPath.empty()) outputs.push_back({"--export-json", &options.jsonPath, &opened.json});
  if (!options.csvPath.empty()) outputs.push_back({"--export-csv", &options.csvPath, &opened.csv});
  if (!options.markdownPath.empty()) outputs.push_back({"--export-markdown", &options.markdownPath, &opened.markdown});
  if (!options.htmlPath.empty()) outputs.push_back({"--export-html", &options.htmlPath, &opened.html});
  std::string clash = clashOfOutputs(outputs, options.files, "merged");
  // Nothing is open yet, so there is nothing to abandon.
  if (!clash.empty()) failMerge(nullptr, clash, 1);
  const Text* unwritable = openOutputs(outputs);
  // Some outputs may already be open when a later one fails, so here failMerge gets them to
  // abandon.
  if (unwritable != nullptr) failMerge(&opened, "cannot write " + named(*unwritable), 2);
  return opened;
}
