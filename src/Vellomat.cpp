// Vellomat runs a command line many times, side by side (-p, worker threads)
// and back to back (-q, runs per worker), and reports how long the whole
// batch took.
//
// One source, two programs. Built as it is, this is Vellomat, whose text is
// bytes. Built with VELLOMAT_WIDE, it is VellomatW, whose text is UTF-16: it
// decodes its arguments from UTF-8, writes UTF-8, and hands its children
// UTF-8 again. Bytes that are not UTF-8 travel as the lone surrogates
// U+DC80..U+DCFF and come out as the bytes they were.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

#ifdef VELLOMAT_WIDE
using Char = char16_t;
#define VT(text) u##text
#else
using Char = char;
#define VT(text) text
#endif

using Text = std::basic_string<Char>;
using TextView = std::basic_string_view<Char>;

// The job every worker of one batch shares; nobody writes it during the batch.
struct ThreadParams {
  const Char* cmdLine;
  int32_t runCount;
  // The command text split into the child's argument vector, once per batch.
  const char* const* arguments;
};

namespace {

// ---------------------------------------------------------------- text ----

#ifdef VELLOMAT_WIDE

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at the start of bytes, or 0.
// Overlong forms, surrogates and values above U+10FFFF are not well formed.
size_t utf8SequenceLength(std::string_view bytes) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = at(0);
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  unsigned char low = 0x80, high = 0xBF;
  if (lead < 0xC2 || lead > 0xF4) return 0;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  if (bytes.size() < length || at(1) < low || at(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!isContinuation(at(i))) return 0;
  }
  return length;
}

std::u16string decodeUtf8(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      text += static_cast<char16_t>(lead);
      ++i;
      continue;
    }
    size_t length = utf8SequenceLength(bytes.substr(i));
    if (length == 0) {
      text += static_cast<char16_t>(0xDC00 + lead);
      ++i;
      continue;
    }
    char32_t code = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    if (code >= 0x10000) {
      text += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      text += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      text += static_cast<char16_t>(code);
    }
    i += length;
  }
  return text;
}

void appendUtf8(std::string& bytes, char32_t code) {
  if (code < 0x80) {
    bytes += static_cast<char>(code);
  } else if (code < 0x800) {
    bytes += static_cast<char>(0xC0 | (code >> 6));
    bytes += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    bytes += static_cast<char>(0xE0 | (code >> 12));
    bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    bytes += static_cast<char>(0xF0 | (code >> 18));
    bytes += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::string encodeUtf8(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t unit = text[i];
    bool pairs =
        unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    if (pairs) {
      appendUtf8(bytes, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
      bytes += static_cast<char>(unit - 0xDC00);  // a byte that was not UTF-8
    } else {
      appendUtf8(bytes, unit);
    }
  }
  return bytes;
}

std::string toBytes(TextView text) { return encodeUtf8(text); }

#else

std::string toBytes(TextView text) { return std::string(text); }

#endif

// -------------------------------------------------------------- output ----

void printLine(TextView text) {
  std::string line = toBytes(text);
  line += '\n';
  writeStandardOutput(line.data(), line.size());
}

// Prints the UTC stamp prefix and the message as one line.
void printTime(const Char* message) {
  UtcTime now{};
  readUtcTime(&now);
  char prefix[64];
  int length =
      std::snprintf(prefix, sizeof prefix, "[%02u.%02u.%04u %02u:%02u:%02u] ", unsigned{now.day}, unsigned{now.month},
                    unsigned{now.year}, unsigned{now.hour}, unsigned{now.minute}, unsigned{now.second});
  std::string line(prefix, static_cast<size_t>(length));
  line += toBytes(message);
  line += '\n';
  writeStandardOutput(line.data(), line.size());
}

void printTotal(uint32_t milliseconds) {
  char line[64];
  int length = std::snprintf(line, sizeof line, "Total miliseconds: %u\n", unsigned{milliseconds});
  writeStandardOutput(line, static_cast<size_t>(length));
}

// ---------------------------------------------------------------- scan ----

[[noreturn]] void showHelp() {
  printLine(
      VT("Syntax: Vellomat [-p count] [-q count] cmd line\n"
         "    -p : specifies the count of parallel running execution threads\n"
         "    -q : specifies the count of queued runs per thread\n"));
  exitProgram(1);
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads a decimal as atoi does (blanks, a sign, digits up to the first
// non-digit, 0 without digits), except that a value beyond the signed 32-bit
// range saturates at its limit instead of wrapping.
int32_t readDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  int64_t limit = negative ? -int64_t{INT32_MIN} : int64_t{INT32_MAX};
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > limit) value = limit;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

// The value as text to read: the bytes themselves, or in the wide program
// its first 31 characters narrowed to bytes. Empty when one of those lies
// above U+00FF, which then reads as 0.
std::string valueBytes(const Char* text) {
#ifdef VELLOMAT_WIDE
  std::string bytes;
  for (size_t i = 0; i < 31 && text[i] != 0; ++i) {
    if (text[i] > 0xFF) return {};
    bytes += static_cast<char>(text[i]);
  }
  return bytes;
#else
  return text;
#endif
}

int32_t getNumber(const Char* text) {
  int32_t value = readDecimal(valueBytes(text));
  if (value == 0) showHelp();
  return value;
}

int32_t checkParam(const Char* name, int argCount, const Char* const* args, int index) {
  if (index + 1 >= argCount) return 0;
  if (TextView(args[index]) != name) return 0;
  return getNumber(args[index + 1]);
}

// Reads -p and -q at positions 1 and 3 and assembles the rest into the
// command text, each argument followed by one blank.
void scanArguments(int argCount, const Char* const* args, int32_t* parallelCount, int32_t* runCount, Text* cmdLine) {
  int start = 1;
  int32_t v = checkParam(VT("-p"), argCount, args, 1);
  if (v != 0) {
    *parallelCount = v;
    start = 3;
  } else {
    v = checkParam(VT("-q"), argCount, args, 1);
    if (v != 0) {
      *runCount = v;
      start = 3;
    }
  }
  if (v != 0 && argCount > 3) {
    start = 5;
    int32_t w = checkParam(VT("-p"), argCount, args, 3);
    if (w != 0) {
      *parallelCount = w;
    } else {
      w = checkParam(VT("-q"), argCount, args, 3);
      if (w != 0) {
        *runCount = w;
      } else {
        start = 3;
      }
    }
  }
  for (int i = start; i < argCount; ++i) {
    *cmdLine += args[i];
    *cmdLine += VT(' ');
  }
}

// --------------------------------------------------------------- split ----

// Splits a command line into words as the start-up code of a Windows program
// does: blanks and tabs separate, double quotes group and are removed, and
// backslashes are literal except before a double quote, where 2n of them
// give n and a grouping quote, 2n+1 give n and a literal quote. Inside
// quotes, a doubled quote is one literal quote in the narrow program; the
// wide program reads it as a close and a reopen.
std::vector<Text> splitCommandLine(TextView line) {
#ifdef VELLOMAT_WIDE
  constexpr bool kDoubledQuoteIsLiteral = false;
#else
  constexpr bool kDoubledQuoteIsLiteral = true;
#endif
  std::vector<Text> words;
  Text word;
  bool inWord = false;
  bool quoted = false;
  size_t i = 0;
  while (i < line.size()) {
    Char c = line[i];
    if (!quoted && (c == VT(' ') || c == VT('\t'))) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      ++i;
      continue;
    }
    inWord = true;
    if (c == VT('\\')) {
      size_t run = line.find_first_not_of(VT('\\'), i);
      if (run == TextView::npos) run = line.size();
      size_t count = run - i;
      bool beforeQuote = run < line.size() && line[run] == VT('"');
      word.append(beforeQuote ? count / 2 : count, VT('\\'));
      i = run;
      if (beforeQuote && count % 2 == 1) {
        word += VT('"');
        ++i;
      }
    } else if (c == VT('"')) {
      if (kDoubledQuoteIsLiteral && quoted && i + 1 < line.size() && line[i + 1] == VT('"')) {
        word += VT('"');
        i += 2;
      } else {
        quoted = !quoted;
        ++i;
      }
    } else {
      word += c;
      ++i;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

// The child's argument vector as the system takes it: bytes, UTF-8 in the
// wide program.
std::vector<std::string> childArguments(TextView cmdLine) {
  std::vector<std::string> arguments;
  for (const Text& word : splitCommandLine(cmdLine)) arguments.push_back(toBytes(word));
  return arguments;
}

// -------------------------------------------------------------- runner ----

[[noreturn]] void failLaunch() {
  printLine(VT("Error running selected process!"));
  exitProgram(2);
}

[[noreturn]] void failThreadStart() {
  printLine(VT("Error creating worker thread!"));
  exitProgram(2);
}

int threadProc(void* parameter) {
  const auto* job = static_cast<const ThreadParams*>(parameter);
  for (int32_t run = 0; run < job->runCount; ++run) {
    ProcessId child{};
    if (!launchProcess(job->arguments, &child)) failLaunch();
    waitProcess(child);
  }
  return 0;
}

void createAndWaitThreads(int32_t parallelCount, int32_t runCount, const Char* cmdLine) {
  std::vector<std::string> words = childArguments(cmdLine);
  std::vector<const char*> arguments;
  for (const std::string& word : words) arguments.push_back(word.c_str());
  arguments.push_back(nullptr);

  ThreadParams job{cmdLine, runCount, arguments.data()};
  ThreadGroup workers{threadProc, &job};
  for (int32_t i = 0; i < parallelCount; ++i) {
    if (!startThread(&workers)) failThreadStart();
  }
  joinThreads(&workers);
}

// ------------------------------------------------------------- start-up ----

// The arguments as the build's text: the narrow program expands wildcard
// patterns, the wide one decodes UTF-8.
std::vector<Text> startUpArguments(int argc, char** argv) {
  std::vector<Text> arguments;
  for (int i = 0; i < argc; ++i) {
#ifdef VELLOMAT_WIDE
    arguments.push_back(decodeUtf8(argv[i]));
#else
    if (i == 0 || std::string_view(argv[i]).find_first_of("*?") == std::string_view::npos) {
      arguments.emplace_back(argv[i]);
      continue;
    }
    for (std::string& name : expandWildcards(argv[i])) arguments.push_back(std::move(name));
#endif
  }
  return arguments;
}

}  // namespace

int main(int argc, char** argv) {
  prepareLaunches();
  std::vector<Text> arguments = startUpArguments(argc, argv);
  std::vector<const Char*> args;
  for (const Text& argument : arguments) args.push_back(argument.c_str());
  int argCount = static_cast<int>(args.size());

  int32_t parallelCount = 1;
  int32_t runCount = 1;
  Text cmdLine;

  printLine(
      VT("Vellomat v1.0 - runs a command line side by side and back to back, and times the batch\n"
         "Contact: https://vellomat.example.org"));
  if (argCount < 2) showHelp();
  scanArguments(argCount, args.data(), &parallelCount, &runCount, &cmdLine);

  printLine(VT("Result command line:"));
  printLine(cmdLine);
  printLine(VT("\n"));
  printTime(VT("Start time"));
  uint32_t start = readTickCount();
  createAndWaitThreads(parallelCount, runCount, cmdLine.c_str());
  uint32_t end = readTickCount();
  printTime(VT("End time"));
  printTotal(end - start);
  return 0;
}
