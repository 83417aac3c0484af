// Fuzzes the option scans with any argument vector: the input is the
// arguments after the program's name, separated by NUL bytes. The measuring
// options must end at an argument that does not begin with "--" (a value
// aside) or be refused with a complaint; the scan of -p and -q must give counts and
// a command (its words and its text), or the usage text and status 1.

#include <cstdlib>

#include "fuzz_platform.h"

#define main vellomatMain
#include "vellomat/Vellomat.cpp"
#undef main

#include "platform/utf8.h"

namespace {

Text fromBytes(std::string_view bytes) {
#ifdef VELLOMAT_WIDE
  return decodeUtf8(bytes);
#else
  return Text(bytes);
#endif
}

const std::string kUsage =
    "Syntax: Vellomat [-p count] [-q count] cmd line\n"
    "    -p : specifies the count of parallel running execution threads\n"
    "    -q : specifies the count of queued runs per thread\n\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<Text> texts{fromBytes("Vellomat")};
  for (size_t from = 0; from <= input.size();) {
    size_t end = std::min(input.find('\0', from), input.size());
    texts.push_back(fromBytes(input.substr(from, end - from)));
    from = end + 1;
  }
  std::vector<const Char*> args;
  for (const Text& text : texts) args.push_back(text.c_str());
  int argCount = static_cast<int>(args.size());

  Measures measures = noMeasures();
  Text complaint;
  int next = readMeasures(argCount, args.data(), &measures, &complaint);
  if (next < 0 ? complaint.empty() : next < 1 || next > std::max(argCount, 1)) std::abort();
  // The options stop at an argument that does not begin with "--", or
  // just after "--".
  if (next > 0 && next < argCount && TextView(args[static_cast<size_t>(next - 1)]) != VT("--") &&
      TextView(args[static_cast<size_t>(next)]).substr(0, 2) == VT("--"))
    std::abort();

  int32_t parallelCount = 1;
  int32_t runCount = 1;
  std::vector<Text> words;
  Text cmdLine;
  capturedOutput().clear();
  try {
    scanArguments(argCount, args.data(), &parallelCount, &runCount, &words, &cmdLine);
  } catch (const ProgramExit& exit) {
    if (exit.status != 1 || capturedOutput() != kUsage) std::abort();
    return 0;
  }
  if (!capturedOutput().empty() || parallelCount == 0 || runCount == 0) std::abort();
  // The words are the arguments from position 1, 3 or 5 on, as they are,
  // and the command text the same arguments, each followed by one blank.
  bool assembled = false;
  for (int start : {1, 3, 5}) {
    if (start > argCount) continue;
    std::vector<Text> tail(texts.begin() + start, texts.end());
    Text joined;
    for (const Text& word : tail) joined += word + VT(' ');
    assembled = assembled || (tail == words && joined == cmdLine);
  }
  if (!assembled) std::abort();
  return 0;
}
