// vellomat-compare's command line and output files; see compare.h.

#include <cmath>
#include <cstdlib>

#include "compare/compare.h"
#include "format/longoptions.h"
#include "report/printing.h"

namespace {

// Turns the arguments into CompareOptions, then opens the output files they name. A bad option or
// value goes to usage(), which complains in one line and exits with status 1 while no output is
// open yet. openCompareOutputs looks for clashing names before it opens a file; once files may be
// open, failures go through failCompare, which abandons them before the exit.
const char* const kUsage =
    "Usage: vellomat-compare [--alpha A] [--fail-if-slower PERCENT]\n"
    "                        [--judge FIGURE] [--export-json FILE]\n"
    "                        [--export-markdown FILE] [--export-html FILE]\n"
    "                        BASE.json NEW.json [MORE.json...]\n"
    "Compares JSON exports of Vellomat (--export-json), or of vellomat-merge,\n"
    "with the first: each pair of batches of the same candidate, parallel count,\n"
    "rate and repeat, figure by figure.\n"
    "    --alpha A : the significance level, above 0 and below 1 (0.05)\n"
    "    --fail-if-slower PERCENT : status 4 when a median is significantly\n"
    "      slower, by more than PERCENT\n"
    "    --judge FIGURE : the figure the verdict and the gate judge, over the\n"
    "      successful runs: wall (the default), cpu, p90, p99, mean or\n"
    "      metric.NAME.FIGURE\n"
    "    --export-json FILE, --export-markdown FILE, --export-html FILE : the\n"
    "      comparison as JSON, as Markdown, or as a page with charts\n"
    "    --help, --version : this text, or the version, and nothing else\n";

}  // namespace

void complain(const std::string& line) {
  // Names and keys from exports and the command line: escaped.
  std::string text = "vellomat-compare: " + printable(line) + "\n";
  writeStandardError(text.data(), text.size());
}

namespace {

// One line, as every error: --help has the rest.
[[noreturn]] void usage(const std::string& complaint) {
  // A complaint that already ends in a parenthesis gets no second one after it. back() needs the
  // complaint to be non-empty.
  complain(complaint.back() == ')' ? complaint : complaint + " (see vellomat-compare --help)");
  exitProgram(1);
}

std::string named(const Text& path) { return textToUtf8(path.data(), path.size()); }

// A plain decimal number, all of the text; false for anything else.
bool readNumber(const std::string& text, double* value) {
  // Empty text must be refused here: strtod would stop at its start, which is also its end, and
  // the last test would pass it as 0.
  if (text.empty() || text.size() > 30) return false;
  for (char c : text) {
    // strtod alone would also take signs, exponents, leading blanks, "inf" and "nan". What still
    // gets through, such as "1.2.3" or ".", fails the test of where strtod stopped.
    if ((c < '0' || c > '9') && c != '.') return false;
  }
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && std::isfinite(*value);
}

}  // namespace

// Callers pass status 1 for what they refuse and 2 for a file that cannot be read or written.
// outputs is null when nothing has been opened.
[[noreturn]] void failCompare(CompareOutputs* outputs, const std::string& line, int status) {
  if (outputs != nullptr) abandonOutputs({&outputs->json, &outputs->markdown, &outputs->html});
  complain(line);
  exitProgram(status);
}

CompareOptions readCompareOptions(const std::vector<Text>& arguments) {
  CompareOptions options{0.05, false, 0, {}, {}, {}, {}};
  answerHelpOrVersion(arguments, kUsage, "vellomat-compare 1.0\n");
  // The inner lambda copies the pointer, because it runs during the scan, when this call's
  // parameter is gone. An empty value is refused since an empty path means further on that the
  // output was not asked for.
  auto path = [](Text* to) {
    return [to](const std::string& name, const std::string& value) {
      if (value.empty()) usage("invalid value for " + name + ": " + value);
      *to = value;
    };
  };
  std::vector<LongOption> table = {
      {"--alpha", true,
       [&](const std::string&, const std::string& value) {
         if (!readNumber(value, &options.alpha) || options.alpha <= 0 || options.alpha >= 1)
           usage("invalid value for --alpha (above 0 and below 1): " + value);
       }},
      {"--fail-if-slower", true,
       [&](const std::string&, const std::string& value) {
         // No range test is needed: readNumber takes no sign, so the percentage is 0 or more.
         if (!readNumber(value, &options.slowerPercent))
           usage("invalid value for --fail-if-slower (a percentage): " + value);
         options.failIfSlower = true;
       }},
      judgeOption(&options.judged, &options.judgeGiven, usage),
      {"--export-json", true, path(&options.jsonPath)},
      {"--export-markdown", true, path(&options.markdownPath)},
      {"--export-html", true, path(&options.htmlPath)},
  };
  std::string complaint;
  size_t at = scanLongOptions(arguments, table, &complaint);
  if (!complaint.empty()) usage(complaint);
  options.files.assign(arguments.begin() + static_cast<std::ptrdiff_t>(at), arguments.end());
  if (options.files.size() < 2)
    usage(options.files.empty() ? "no export named" : "only one export named: compare it with another");
  return options;
}

CompareOutputs openCompareOutputs(const CompareOptions& options) {
  CompareOutputs opened{options.jsonPath,    options.markdownPath, options.htmlPath,
                        {nullptr, {}, true}, {nullptr, {}, true},  {nullptr, {}, true}};
  // The entries point into options and opened, so openOutputs fills the very sinks that are
  // returned.
  std::vector<NamedOutput> outputs;
  if (!options.jsonPath.empty()) outputs.push_back({"--export-json", &options.jsonPath, &opened.json});
  if (!options.markdownPath.empty()) outputs.push_back({"--export-markdown", &options.markdownPath, &opened.markdown});
  if (!options.htmlPath.empty()) outputs.push_back({"--export-html", &options.htmlPath, &opened.html});
  std::string clash = clashOfOutputs(outputs, options.files, "compared");
  if (!clash.empty()) failCompare(nullptr, clash, 1);
  const Text* unwritable = openOutputs(outputs);
  if (unwritable != nullptr) failCompare(&opened, "cannot write " + named(*unwritable), 2);
  return opened;
}
