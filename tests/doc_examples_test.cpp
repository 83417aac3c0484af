// The documents' examples, run as printed. Each README block that shows a
// command after "$ " and then what it prints is run by bash in a folder of
// its own, with the built programs first in PATH, and what it prints must
// have the shape shown: the same lines, with numbers, stamps, bars and the
// host name masked, where a line "..." stands for any lines. The export
// format's example is run too, and its JSON and CSV must have the keys,
// types and columns that doc/export-format.md shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

using Lines = std::vector<std::string>;

// The host the documents' samples were made on, as they show it.
const char* const kDocumentedHost = "vm";

struct Example {
  std::string document;
  int line;  // where its first command is, for the failure's message
  std::string script;
  Lines expected;
};

bool indented(const std::string& line) { return line.rfind("    ", 0) == 0; }

// Every indented block whose first line begins with "$ ": its "$ " lines
// are the script, run as one session, the rest what it prints. An empty line inside a block
// belongs to the output when the block goes on after it.
std::vector<Example> markdownExamples(const std::string& document) {
  Lines lines = ::lines(readFile(document), true);
  std::vector<Example> examples;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!indented(lines[i]) || lines[i].find_first_not_of(' ') != lines[i].find("$ ")) continue;
    size_t margin = lines[i].find("$ ");
    Example example{document, static_cast<int>(i + 1), "", {}};
    for (; i < lines.size() && lines[i].compare(margin, 2, "$ ") == 0; ++i)
      example.script += lines[i].substr(margin + 2) + "\n";
    for (; i < lines.size(); ++i) {
      if (indented(lines[i]) && lines[i].compare(margin, 2, "$ ") == 0) {
        // A later command of the same session: its output follows the earlier ones'.
        example.script += lines[i].substr(margin + 2) + "\n";
      } else if (lines[i].empty()) {
        size_t next = i;
        while (next < lines.size() && lines[next].empty()) ++next;
        if (next == lines.size() || !indented(lines[next])) break;
        example.expected.emplace_back();
      } else if (indented(lines[i])) {
        example.expected.push_back(lines[i].size() > margin ? lines[i].substr(margin) : std::string());
      } else {
        break;
      }
    }
    examples.push_back(example);
  }
  return examples;
}

std::string replaceAll(const std::string& text, const std::regex& pattern, const std::string& with) {
  return std::regex_replace(text, pattern, with);
}

std::string hostName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

// One line with what changes from run to run masked: the stamps, the
// numbers, the bars and the host; blanks collapsed.
std::string masked(const std::string& line, const std::string& host) {
  static const std::regex stamp(R"(\[\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\])");
  static const std::regex instant(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)");
  static const std::regex bar("#+");
  static const std::regex number(R"(\d+(\.\d+)?)");
  static const std::regex blanks(R"(\s+)");
  std::string text = replaceAll(line, stamp, "[STAMP]");
  text = replaceAll(text, instant, "INSTANT");
  if (!host.empty()) text = replaceAll(text, std::regex("\\b" + host + "\\b"), "HOST");
  text = replaceAll(text, bar, "");
  text = replaceAll(text, number, "0");
  // Whether a change is significant, and how small its p-value, moves with
  // the machine's noise: a ratio and "~" read alike, as do "< 0" and "= 0".
  static const std::regex ratio("0×");
  static const std::regex below("(< ?|= )0");
  text = replaceAll(text, ratio, "~");
  text = replaceAll(text, below, "0");
  text = replaceAll(text, blanks, " ");
  size_t last = text.find_last_not_of(' ');
  return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

// The marked best row of a sweep moves with the machine's noise: the mark
// is compared as a count, not by the row that carries it.
size_t stripBest(Lines& lines) {
  size_t marks = 0;
  for (std::string& line : lines) {
    if (line.size() >= 5 && line.compare(line.size() - 5, 5, " best") == 0) {
      line.erase(line.size() - 5);
      ++marks;
    }
  }
  return marks;
}

// True when the lines match the pattern, where a pattern line "..." stands
// for any number of lines.
bool matches(const Lines& pattern, size_t p, const Lines& lines, size_t l) {
  if (p == pattern.size()) return l == lines.size();
  if (pattern[p] == "...") {
    for (size_t skip = l; skip <= lines.size(); ++skip) {
      if (matches(pattern, p + 1, lines, skip)) return true;
    }
    return false;
  }
  return l < lines.size() && pattern[p] == lines[l] && matches(pattern, p + 1, lines, l + 1);
}

// Runs a script with bash in a fresh folder, the built programs first in
// PATH, bounded in time.
Outcome runScript(const std::string& script) {
  std::string folder = std::filesystem::temp_directory_path() / "vellomat-doc-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) return {"", "mkdtemp failed", -1, 0};
  std::ofstream(folder + "/example.sh") << script;
  std::string command = "cd '" + folder + "' && PATH='" + BUILD_DIR + ":" + TOOLS_DIR +
                        "':\"$PATH\" LC_ALL=C.UTF-8 timeout -k 5 120 bash ./example.sh </dev/null >out 2>err";
  int status = std::system(command.c_str());
  Outcome ran{readFile(folder + "/out"), readFile(folder + "/err"), WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0};
  std::filesystem::remove_all(folder);
  return ran;
}

std::string numbered(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += "  | " + line + "\n";
  return text;
}

void checkExample(const Example& example) {
  SCOPED_TRACE(example.document + ":" + std::to_string(example.line) + ": " + example.script);
  Outcome ran = runScript(example.script);
  ASSERT_EQ(ran.status, 0) << ran.err;
  std::string host = hostName();
  Lines want;
  for (const std::string& line : example.expected) want.push_back(masked(line, kDocumentedHost));
  Lines got;
  for (const std::string& line : lines(ran.out, true)) got.push_back(masked(line, host));
  EXPECT_EQ(stripBest(want), stripBest(got)) << "marked best rows";
  EXPECT_TRUE(matches(want, 0, got, 0)) << "shown, masked:\n"
                                        << numbered(want) << "printed, masked:\n"
                                        << numbered(got) << "printed:\n"
                                        << numbered(lines(ran.out, true)) << "standard error:\n"
                                        << ran.err;
}

TEST(Documents, ReadmeExamplesPrintWhatTheyShow) {
  std::vector<Example> examples = markdownExamples(std::string(SOURCE_DIR) + "/README.md");
  ASSERT_FALSE(examples.empty());
  for (const Example& example : examples) checkExample(example);
}

// The text between a line "```KIND" (or "```") and the next "```", after
// the line that holds the marker.
std::string fencedBlock(const std::string& document, size_t after) {
  size_t open = document.find("```", after);
  size_t start = document.find('\n', open) + 1;
  size_t close = document.find("\n```", start);
  return document.substr(start, close + 1 - start);
}

// A JSON document's shape: every key's path with the type of its value;
// an array's shape is its first element's. Arrays found empty are listed
// apart: what an empty array holds cannot be compared.
struct Shape {
  std::vector<std::string> paths;
  std::vector<std::string> emptyArrays;
};

void shapeOf(const nlohmann::json& value, const std::string& path, Shape& shape) {
  shape.paths.push_back(path + ": " + (value.is_number() ? std::string("number") : std::string(value.type_name())));
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) shapeOf(item, path + "." + key, shape);
  } else if (value.is_array() && value.empty()) {
    shape.emptyArrays.push_back(path + "[]");
  } else if (value.is_array()) {
    shapeOf(value.front(), path + "[]", shape);
  }
}

// The paths of both shapes, without what lies in an array empty in either.
std::pair<std::vector<std::string>, std::vector<std::string>> comparable(const nlohmann::json& a,
                                                                         const nlohmann::json& b) {
  Shape first;
  Shape second;
  shapeOf(a, "", first);
  shapeOf(b, "", second);
  std::vector<std::string> empty = first.emptyArrays;
  empty.insert(empty.end(), second.emptyArrays.begin(), second.emptyArrays.end());
  auto inEmpty = [&](const std::string& path) {
    return std::any_of(empty.begin(), empty.end(), [&](const std::string& e) { return path.rfind(e, 0) == 0; });
  };
  std::erase_if(first.paths, inEmpty);
  std::erase_if(second.paths, inEmpty);
  return {first.paths, second.paths};
}

TEST(Documents, ExportFormatExampleIsWhatTheProgramWrites) {
  std::string document = readFile(std::string(SOURCE_DIR) + "/doc/export-format.md");
  static const std::regex made("A real export, of `([^`]+)`");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(document, found, made));
  Outcome ran = runScript(found[1].str() + " >/dev/null && cat x.json && echo '###' && cat x.csv");
  ASSERT_EQ(ran.status, 0) << ran.err;
  size_t split = ran.out.find("###\n");
  ASSERT_NE(split, std::string::npos);
  nlohmann::json shown = nlohmann::json::parse(fencedBlock(document, static_cast<size_t>(found.position(0))));
  nlohmann::json written = nlohmann::json::parse(ran.out.substr(0, split));
  auto [shownShape, writtenShape] = comparable(shown, written);
  for (const std::string& path : shownShape) {
    if (std::find(writtenShape.begin(), writtenShape.end(), path) == writtenShape.end()) {
      ADD_FAILURE() << "shown, not written: " << path;
    }
  }
  for (const std::string& path : writtenShape) {
    if (std::find(shownShape.begin(), shownShape.end(), path) == shownShape.end()) {
      ADD_FAILURE() << "written, not shown: " << path;
    }
  }

  Lines shownCsv = lines(fencedBlock(document, document.find("## CSV")), true);
  Lines writtenCsv = lines(ran.out.substr(split + 4), true);
  ASSERT_FALSE(shownCsv.empty());
  ASSERT_FALSE(writtenCsv.empty());
  EXPECT_EQ(shownCsv.front(), writtenCsv.front()) << "the header";
  Lines shownRows(shownCsv.begin() + 1, shownCsv.end());
  Lines writtenRows(writtenCsv.begin() + 1, writtenCsv.end());
  for (std::string& row : shownRows) row = masked(row, "");
  for (std::string& row : writtenRows) row = masked(row, "");
  std::sort(writtenRows.begin(), writtenRows.end());
  std::sort(shownRows.begin(), shownRows.end());
  EXPECT_EQ(shownRows, writtenRows) << "the rows, numbers masked";
}

size_t codePoints(const std::string& line) {
  return static_cast<size_t>(std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Each manual page as the reader sees it from the source tree: rendered,
// whole, and no line wider than an 80-column terminal.
TEST(Documents, ManualPagesRenderWithinEightyColumns) {
  if (std::system("command -v man >/dev/null 2>&1") != 0) {
    if (std::getenv("VELLOMAT_REQUIRE_ALL") != nullptr && std::string(std::getenv("VELLOMAT_REQUIRE_ALL")) == "1") {
      FAIL() << "man is not installed, and VELLOMAT_REQUIRE_ALL=1 forbids skipping";
    }
    GTEST_SKIP() << "man is not installed (apt-get install man-db)";
  }
  size_t pages = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(SOURCE_DIR) + "/doc")) {
    if (entry.path().extension() != ".1") continue;
    ++pages;
    std::string page = entry.path().string();
    Outcome ran = runScript("MANWIDTH=80 man -l '" + page + "'");
    ASSERT_EQ(ran.status, 0) << page << ": " << ran.err;
    EXPECT_NE(ran.out.find("EXIT STATUS"), std::string::npos) << page << " renders without its EXIT STATUS";
    for (const std::string& line : lines(ran.out, true)) {
      EXPECT_LE(codePoints(line), 80U) << page << ": " << line;
    }
  }
  EXPECT_GT(pages, 0U);
}

// A --help read on an 80-column terminal: every line whole, none wrapped
// mid-sentence. Vellomat's banner, the same on every invocation, is left as it is.
TEST(Documents, EveryProgramsHelpFitsEightyColumns) {
  const struct {
    const char* program;
    size_t banner;  // lines before the usage
  } programs[] = {{"Vellomat", 2}, {"vellomat-merge", 0}, {"vellomat-compare", 0}};
  for (const auto& p : programs) {
    SCOPED_TRACE(p.program);
    Outcome ran = runScript(std::string(p.program) + " --help");
    ASSERT_EQ(ran.status, 0) << ran.err;
    Lines shown = lines(ran.out, true);
    ASSERT_GT(shown.size(), p.banner + 3);
    for (size_t i = p.banner; i < shown.size(); ++i) EXPECT_LE(codePoints(shown[i]), 79U) << shown[i];
  }
}

}  // namespace
