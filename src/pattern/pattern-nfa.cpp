// Line patterns without a library, for systems that package no RE2.
//
// The expression is parsed into a tree, the tree compiled into a program
// of byte tests, branches and marks, and the program run over the line as
// an NFA simulation (Thompson's construction, Pike's threads): every live
// thread advances one byte at a time, in order of preference, and a thread
// that reaches an instruction another reached first at that byte is
// dropped. Time is the line's length times the program's size; the threads
// live on the heap, so the caller's stack holds the same few frames
// whatever the line. Only the first group's place is carried, the one
// thing a search here answers.

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <utility>
#include <vector>

#include "pattern/pattern.h"

namespace {

// Bounds that keep a program, and so every search, small: a repeat count,
// the program's length (a count multiplies what it repeats), the nesting
// of groups (the parser and the compiler recurse once a level).
constexpr int kMostRepeats = 1000;
constexpr size_t kMostInstructions = 20000;
constexpr int kDeepestNesting = 100;

using ByteSet = std::bitset<256>;

enum class NodeKind : uint8_t { empty, bytes, sequence, choice, repeat, group, lineStart, lineEnd, boundary, inside };

struct Node {
  NodeKind kind = NodeKind::empty;
  ByteSet bytes;           // bytes: the bytes that match
  std::vector<int> items;  // sequence, choice: the parts; repeat, group: the one repeated or grouped
  int least = 0;           // repeat
  int most = -1;           // repeat; -1 for no bound
  bool greedy = true;      // repeat: as many as can be, or as few
  int group = 0;           // group: its number, from 1; 0 for (?:...)
};

struct Parser {
  std::string_view text;
  size_t at = 0;
  int depth = 0;
  int groups = 0;
  std::vector<Node> nodes;
  std::string problem;
};

int addNode(Parser* parser, Node node) {
  parser->nodes.push_back(std::move(node));
  return static_cast<int>(parser->nodes.size()) - 1;
}

// Notes the first problem; -1 for the node that could not be read.
int refuse(Parser* parser, const std::string& why) {
  if (parser->problem.empty()) parser->problem = why;
  return -1;
}

bool fails(Parser* parser, const std::string& why) {
  refuse(parser, why);
  return false;
}

bool atEnd(const Parser* parser) { return parser->at >= parser->text.size(); }
char peek(const Parser* parser) { return atEnd(parser) ? '\0' : parser->text[parser->at]; }

ByteSet range(unsigned char low, unsigned char high) {
  ByteSet set;
  for (unsigned c = low; c <= high; ++c) set.set(c);
  return set;
}

ByteSet oneByte(unsigned char c) {
  ByteSet set;
  set.set(c);
  return set;
}

ByteSet wordBytes() { return range('0', '9') | range('A', 'Z') | range('a', 'z') | oneByte('_'); }
bool isWordByte(unsigned char c) { return wordBytes().test(c); }

// \d, \w, \s and their complements; false for another letter.
bool escapedClass(char letter, ByteSet* set) {
  switch (letter) {
    case 'd':
    case 'D':
      *set = range('0', '9');
      break;
    case 'w':
    case 'W':
      *set = wordBytes();
      break;
    case 's':
    case 'S':
      *set = oneByte('\t') | oneByte('\n') | oneByte('\f') | oneByte('\r') | oneByte(' ');
      break;
    default:
      return false;
  }
  if (letter >= 'A' && letter <= 'Z') set->flip();
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What follows a backslash, as a set of bytes (a class or one byte); the
// parser stands after it. False with the problem noted.
bool readEscape(Parser* parser, ByteSet* set) {
  if (atEnd(parser)) return fails(parser, "a trailing \\");
  char c = parser->text[parser->at++];
  if (escapedClass(c, set)) return true;
  const char* controls = "tnrfv";
  const char* bytes = "\t\n\r\f\v";
  for (int i = 0; controls[i] != '\0'; ++i) {
    if (c != controls[i]) continue;
    *set = oneByte(static_cast<unsigned char>(bytes[i]));
    return true;
  }
  if (c == 'x') {
    int high = hexDigit(peek(parser));
    int low = parser->at + 1 < parser->text.size() ? hexDigit(parser->text[parser->at + 1]) : -1;
    if (high < 0 || low < 0) return fails(parser, "\\x needs two hexadecimal digits");
    parser->at += 2;
    *set = oneByte(static_cast<unsigned char>(high * 16 + low));
    return true;
  }
  if (c >= '1' && c <= '9') return fails(parser, "back-references (\\" + std::string(1, c) + ") are not supported");
  auto byte = static_cast<unsigned char>(c);
  bool punctuation = byte > 0x20 && byte < 0x7F && !isWordByte(byte);
  if (!punctuation) return fails(parser, "unknown escape \\" + std::string(1, c));
  *set = oneByte(byte);
  return true;
}

// [:digit:] and its kind inside a class, the parser on its '['; false
// when none begins there.
bool readNamedClass(Parser* parser, ByteSet* set) {
  static const std::pair<std::string_view, ByteSet (*)()> kNamed[] = {
      {"[:alnum:]", [] { return range('0', '9') | range('A', 'Z') | range('a', 'z'); }},
      {"[:alpha:]", [] { return range('A', 'Z') | range('a', 'z'); }},
      {"[:blank:]", [] { return oneByte(' ') | oneByte('\t'); }},
      {"[:cntrl:]", [] { return range(0, 0x1F) | oneByte(0x7F); }},
      {"[:digit:]", [] { return range('0', '9'); }},
      {"[:graph:]", [] { return range(0x21, 0x7E); }},
      {"[:lower:]", [] { return range('a', 'z'); }},
      {"[:print:]", [] { return range(0x20, 0x7E); }},
      {"[:punct:]", [] { return range(0x21, 0x7E) & ~(range('0', '9') | range('A', 'Z') | range('a', 'z')); }},
      {"[:space:]", [] { return range('\t', '\r') | oneByte(' '); }},
      {"[:upper:]", [] { return range('A', 'Z'); }},
      {"[:word:]", wordBytes},
      {"[:xdigit:]", [] { return range('0', '9') | range('A', 'F') | range('a', 'f'); }},
  };
  std::string_view rest = parser->text.substr(parser->at);
  for (const auto& [name, bytes] : kNamed) {
    if (rest.substr(0, name.size()) != name) continue;
    parser->at += name.size();
    *set = bytes();
    return true;
  }
  if (rest.substr(0, 2) == "[:") return fails(parser, "an unknown class [:...:]");
  return false;
}

// One member of a class: a byte, an escape or a named class; single says
// whether it is one byte, which a range may start or end with.
bool readClassMember(Parser* parser, ByteSet* set, bool* single) {
  *single = false;
  if (peek(parser) == '[' && readNamedClass(parser, set)) return true;
  if (!parser->problem.empty()) return false;
  if (peek(parser) == '\\') {
    ++parser->at;
    if (peek(parser) == 'b') return fails(parser, "\\b inside a class");
    if (!readEscape(parser, set)) return false;
    *single = set->count() == 1;
    return true;
  }
  *set = oneByte(static_cast<unsigned char>(parser->text[parser->at++]));
  *single = true;
  return true;
}

unsigned char onlyByte(const ByteSet& set) {
  for (unsigned c = 0; c < 256; ++c) {
    if (set.test(c)) return static_cast<unsigned char>(c);
  }
  return 0;
}

// [...], the parser after its '['. A ']' first is a member, as in POSIX.
int readClass(Parser* parser) {
  bool negated = peek(parser) == '^';
  if (negated) ++parser->at;
  ByteSet set;
  for (bool first = true;; first = false) {
    if (atEnd(parser)) return refuse(parser, "a class without its ]");
    if (peek(parser) == ']' && !first) break;
    ByteSet member;
    bool single = false;
    if (!readClassMember(parser, &member, &single)) return -1;
    bool ranged = peek(parser) == '-' && parser->at + 1 < parser->text.size() && parser->text[parser->at + 1] != ']';
    if (ranged) {
      ++parser->at;
      ByteSet last;
      bool singleLast = false;
      if (!readClassMember(parser, &last, &singleLast)) return -1;
      if (!single || !singleLast || onlyByte(member) > onlyByte(last)) return refuse(parser, "a bad range in a class");
      member = range(onlyByte(member), onlyByte(last));
    }
    set |= member;
  }
  ++parser->at;
  if (negated) set.flip();
  Node node;
  node.kind = NodeKind::bytes;
  node.bytes = set;
  return addNode(parser, node);
}

// {n}, {n,} or {n,m} at the parser; false, the parser unmoved, when none
// stands there (the '{' is then a byte of its own).
bool readCount(Parser* parser, int* least, int* most) {
  size_t at = parser->at + 1;
  auto number = [&](int* value) {
    size_t start = at;
    long read = 0;
    while (at < parser->text.size() && parser->text[at] >= '0' && parser->text[at] <= '9') {
      read = std::min<long>(read * 10 + (parser->text[at] - '0'), kMostRepeats + 1L);
      ++at;
    }
    *value = static_cast<int>(read);
    return at > start;
  };
  if (!number(least)) return false;
  *most = *least;
  if (at < parser->text.size() && parser->text[at] == ',') {
    ++at;
    if (!number(most)) *most = -1;
  }
  if (at >= parser->text.size() || parser->text[at] != '}') return false;
  parser->at = at + 1;
  return true;
}

bool startsRepeat(Parser* parser) {
  char c = peek(parser);
  if (c == '*' || c == '+' || c == '?') return true;
  if (c != '{') return false;
  Parser probe = {parser->text, parser->at, 0, 0, {}, {}};
  int least = 0;
  int most = 0;
  return readCount(&probe, &least, &most);
}

int readChoice(Parser* parser);

int readGroup(Parser* parser) {
  Node node;
  node.kind = NodeKind::group;
  if (peek(parser) == '?') {
    if (parser->at + 1 >= parser->text.size() || parser->text[parser->at + 1] != ':')
      return refuse(parser, "(? is supported only as (?:...)");
    parser->at += 2;
  } else {
    node.group = ++parser->groups;
  }
  if (++parser->depth > kDeepestNesting) return refuse(parser, "groups nested too deeply");
  int inner = readChoice(parser);
  --parser->depth;
  if (inner < 0) return -1;
  if (peek(parser) != ')') return refuse(parser, "a ( without its )");
  ++parser->at;
  node.items = {inner};
  return addNode(parser, node);
}

// One atom: a byte, a class, a group or an assertion.
int readAtom(Parser* parser) {
  char c = parser->text[parser->at++];
  Node node;
  switch (c) {
    case '(':
      return readGroup(parser);
    case '[':
      return readClass(parser);
    case '^':
      node.kind = NodeKind::lineStart;
      return addNode(parser, node);
    case '$':
      node.kind = NodeKind::lineEnd;
      return addNode(parser, node);
    case '.':
      node.kind = NodeKind::bytes;
      node.bytes = ~oneByte('\n');
      return addNode(parser, node);
    case '\\':
      if (peek(parser) == 'b' || peek(parser) == 'B') {
        node.kind = parser->text[parser->at++] == 'b' ? NodeKind::boundary : NodeKind::inside;
        return addNode(parser, node);
      }
      node.kind = NodeKind::bytes;
      if (!readEscape(parser, &node.bytes)) return -1;
      return addNode(parser, node);
    default:
      node.kind = NodeKind::bytes;
      node.bytes = oneByte(static_cast<unsigned char>(c));
      return addNode(parser, node);
  }
}

// An atom and the repeat that follows it, if one does.
int readRepeated(Parser* parser) {
  if (startsRepeat(parser)) return refuse(parser, "a repeat of nothing");
  int atom = readAtom(parser);
  if (atom < 0 || !startsRepeat(parser)) return atom;
  Node node;
  node.kind = NodeKind::repeat;
  node.items = {atom};
  char c = parser->text[parser->at];
  if (c == '{') {
    readCount(parser, &node.least, &node.most);
    if (node.least > kMostRepeats || node.most > kMostRepeats) return refuse(parser, "a repeat count above 1000");
    if (node.most >= 0 && node.most < node.least) return refuse(parser, "a repeat {n,m} with m below n");
  } else {
    ++parser->at;
    node.least = c == '+' ? 1 : 0;
    node.most = c == '?' ? 1 : -1;
  }
  if (peek(parser) == '?') {
    node.greedy = false;
    ++parser->at;
  }
  if (startsRepeat(parser)) return refuse(parser, "a repeat of a repeat");
  return addNode(parser, node);
}

int readSequence(Parser* parser) {
  Node node;
  node.kind = NodeKind::sequence;
  while (!atEnd(parser) && peek(parser) != '|' && peek(parser) != ')') {
    int item = readRepeated(parser);
    if (item < 0) return -1;
    node.items.push_back(item);
  }
  return addNode(parser, node);
}

int readChoice(Parser* parser) {
  Node node;
  node.kind = NodeKind::choice;
  for (;;) {
    int branch = readSequence(parser);
    if (branch < 0) return -1;
    node.items.push_back(branch);
    if (peek(parser) != '|') break;
    ++parser->at;
  }
  if (node.items.size() == 1) return node.items.front();
  return addNode(parser, node);
}

// ------------------------------------------------------------ program ----

enum class Op : uint8_t { test, split, jump, save, lineStart, lineEnd, boundary, inside, match };

// test: sets[x] holds the byte; split: go to x, and at lower preference
// to y; jump: go to x; save: the place into slot x (2: the first group's
// start, 3: its end; the others are not kept).
struct Instruction {
  Op op;
  int x;
  int y;
};

struct Compiler {
  const std::vector<Node>* nodes;
  std::vector<Instruction> code;
  std::vector<ByteSet> sets;
  bool tooLarge = false;
};

int emit(Compiler* compiler, Op op, int x = 0, int y = 0) {
  if (compiler->code.size() >= kMostInstructions) {
    compiler->tooLarge = true;
    return static_cast<int>(compiler->code.size()) - 1;
  }
  compiler->code.push_back(Instruction{op, x, y});
  return static_cast<int>(compiler->code.size()) - 1;
}

int here(const Compiler* compiler) { return static_cast<int>(compiler->code.size()); }

// A split whose two ways, preferred first, are the next instruction and
// the one at target, as greedy says.
void setSplit(Compiler* compiler, int split, int target, bool greedy) {
  if (compiler->tooLarge) return;
  Instruction& instruction = compiler->code[static_cast<size_t>(split)];
  instruction.x = greedy ? split + 1 : target;
  instruction.y = greedy ? target : split + 1;
}

void compileNode(Compiler* compiler, int index);

void compileRepeat(Compiler* compiler, const Node& node) {
  int item = node.items.front();
  if (node.most < 0) {
    // x{n,} is x{n-1} and x+, x* is (x+)?: a loop's every turn starts
    // after a split that prefers the loop, so that a turn that matched
    // nothing ends it, as RE2's and Perl's do.
    int optional = node.least == 0 ? emit(compiler, Op::split) : -1;
    for (int i = 1; i < node.least && !compiler->tooLarge; ++i) compileNode(compiler, item);
    int loop = here(compiler);
    compileNode(compiler, item);
    int again = emit(compiler, Op::split);
    if (!compiler->tooLarge) {
      Instruction& turn = compiler->code[static_cast<size_t>(again)];
      turn.x = node.greedy ? loop : again + 1;
      turn.y = node.greedy ? again + 1 : loop;
    }
    if (optional >= 0) setSplit(compiler, optional, here(compiler), node.greedy);
    return;
  }
  for (int i = 0; i < node.least && !compiler->tooLarge; ++i) compileNode(compiler, item);
  // Each optional copy may end the repeat: every split leaves to its end.
  std::vector<int> splits;
  for (int i = node.least; i < node.most && !compiler->tooLarge; ++i) {
    splits.push_back(emit(compiler, Op::split));
    compileNode(compiler, item);
  }
  for (int split : splits) setSplit(compiler, split, here(compiler), node.greedy);
}

void compileChoice(Compiler* compiler, const Node& node) {
  std::vector<int> jumps;
  for (size_t i = 0; i + 1 < node.items.size() && !compiler->tooLarge; ++i) {
    int split = emit(compiler, Op::split);
    compileNode(compiler, node.items[i]);
    jumps.push_back(emit(compiler, Op::jump));
    setSplit(compiler, split, here(compiler), true);
  }
  compileNode(compiler, node.items.back());
  for (int jump : jumps) {
    if (!compiler->tooLarge) compiler->code[static_cast<size_t>(jump)].x = here(compiler);
  }
}

void compileNode(Compiler* compiler, int index) {
  if (compiler->tooLarge) return;
  const Node& node = (*compiler->nodes)[static_cast<size_t>(index)];
  switch (node.kind) {
    case NodeKind::empty:
      return;
    case NodeKind::bytes:
      compiler->sets.push_back(node.bytes);
      emit(compiler, Op::test, static_cast<int>(compiler->sets.size()) - 1);
      return;
    case NodeKind::sequence:
      for (int item : node.items) compileNode(compiler, item);
      return;
    case NodeKind::choice:
      compileChoice(compiler, node);
      return;
    case NodeKind::repeat:
      compileRepeat(compiler, node);
      return;
    case NodeKind::group:
      emit(compiler, Op::save, 2 * node.group);
      compileNode(compiler, node.items.front());
      emit(compiler, Op::save, 2 * node.group + 1);
      return;
    case NodeKind::lineStart:
      emit(compiler, Op::lineStart);
      return;
    case NodeKind::lineEnd:
      emit(compiler, Op::lineEnd);
      return;
    case NodeKind::boundary:
      emit(compiler, Op::boundary);
      return;
    case NodeKind::inside:
      emit(compiler, Op::inside);
      return;
  }
}

// ------------------------------------------------------------- search ----

// A thread of the program: where it stands and the first group's place so
// far, -1 while unset.
struct Thread {
  int pc;
  int64_t start;
  int64_t end;
};

struct Search {
  const std::vector<Instruction>* code;
  std::string_view line;
  std::vector<uint64_t> seen;  // per instruction: the place, plus one, whose threads last reached it
  std::vector<Thread> pending;
};

bool atBoundary(std::string_view line, size_t place) {
  bool before = place > 0 && isWordByte(static_cast<unsigned char>(line[place - 1]));
  bool after = place < line.size() && isWordByte(static_cast<unsigned char>(line[place]));
  return before != after;
}

// Follows the thread through every branch, mark and assertion at place,
// preferred ways first, and adds the threads that then wait for a byte
// (or have matched) to list. Without recursion: the ways still to follow
// wait in pending, the preferred one on top.
void addThread(Search* search, std::vector<Thread>* list, Thread thread, size_t place) {
  const std::vector<Instruction>& code = *search->code;
  search->pending.push_back(thread);
  while (!search->pending.empty()) {
    Thread next = search->pending.back();
    search->pending.pop_back();
    auto pc = static_cast<size_t>(next.pc);
    if (search->seen[pc] == place + 1) continue;
    search->seen[pc] = place + 1;
    const Instruction& instruction = code[pc];
    Thread after = next;
    ++after.pc;
    bool go = true;
    switch (instruction.op) {
      case Op::test:
      case Op::match:
        list->push_back(next);
        continue;
      case Op::jump:
        after.pc = instruction.x;
        break;
      case Op::split:
        search->pending.push_back(Thread{instruction.y, next.start, next.end});
        after.pc = instruction.x;
        break;
      case Op::save:
        if (instruction.x == 2) after.start = static_cast<int64_t>(place);
        if (instruction.x == 3) after.end = static_cast<int64_t>(place);
        break;
      case Op::lineStart:
        go = place == 0;
        break;
      case Op::lineEnd:
        go = place == search->line.size();
        break;
      case Op::boundary:
        go = atBoundary(search->line, place);
        break;
      case Op::inside:
        go = !atBoundary(search->line, place);
        break;
    }
    if (go) search->pending.push_back(after);
  }
}

}  // namespace

struct LinePattern {
  std::vector<Instruction> code;
  std::vector<ByteSet> sets;
  int groups;
  // The bytes a match can start with, when the start reaches only byte
  // tests: the search skips the places where none stands, as a scan
  // for the first byte would.
  bool startsWithByte;
  ByteSet firstBytes;
};

namespace {

// Whether every way from the start meets a byte test before any
// assertion or the match, and which bytes those tests take.
bool firstBytesOf(const std::vector<Instruction>& code, const std::vector<ByteSet>& sets, ByteSet* first) {
  std::vector<bool> seen(code.size(), false);
  std::vector<int> pending{0};
  while (!pending.empty()) {
    auto pc = static_cast<size_t>(pending.back());
    pending.pop_back();
    if (seen[pc]) continue;
    seen[pc] = true;
    const Instruction& instruction = code[pc];
    switch (instruction.op) {
      case Op::test:
        *first |= sets[static_cast<size_t>(instruction.x)];
        break;
      case Op::split:
        pending.push_back(instruction.x);
        pending.push_back(instruction.y);
        break;
      case Op::jump:
        pending.push_back(instruction.x);
        break;
      case Op::save:
        pending.push_back(static_cast<int>(pc) + 1);
        break;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

LinePattern* compilePattern(const std::string& expression, std::string* problem) {
  Parser parser;
  parser.text = expression;
  int root = readChoice(&parser);
  if (root >= 0 && !atEnd(&parser)) root = refuse(&parser, "a ) without its (");
  if (root < 0) {
    *problem = parser.problem;
    return nullptr;
  }
  Compiler compiler{&parser.nodes, {}, {}};
  compileNode(&compiler, root);
  emit(&compiler, Op::match);
  if (compiler.tooLarge) {
    *problem = "the expression is too large (repeat counts multiply what they repeat)";
    return nullptr;
  }
  auto* pattern = new LinePattern{std::move(compiler.code), std::move(compiler.sets), parser.groups, false, {}};
  pattern->startsWithByte = firstBytesOf(pattern->code, pattern->sets, &pattern->firstBytes);
  return pattern;
}

int patternGroups(const LinePattern* pattern) { return pattern->groups; }

bool findFirstGroup(const LinePattern* pattern, std::string_view line, std::string_view* group) {
  Search search{&pattern->code, line, std::vector<uint64_t>(pattern->code.size(), 0), {}};
  std::vector<Thread> current;
  std::vector<Thread> next;
  bool matched = false;
  Thread best{};
  for (size_t place = 0; place <= line.size(); ++place) {
    if (!matched && current.empty() && pattern->startsWithByte) {
      while (place < line.size() && !pattern->firstBytes.test(static_cast<unsigned char>(line[place]))) ++place;
      if (place == line.size()) break;
    }
    // A match that starts here is preferred less than any that started before.
    if (!matched) addThread(&search, &current, Thread{0, -1, -1}, place);
    if (matched && current.empty()) break;
    for (const Thread& thread : current) {
      const Instruction& instruction = pattern->code[static_cast<size_t>(thread.pc)];
      if (instruction.op == Op::match) {
        // The threads after this one are preferred less: they go.
        matched = true;
        best = thread;
        break;
      }
      bool takes = place < line.size() &&
                   pattern->sets[static_cast<size_t>(instruction.x)].test(static_cast<unsigned char>(line[place]));
      if (takes) addThread(&search, &next, Thread{thread.pc + 1, thread.start, thread.end}, place + 1);
    }
    current.swap(next);
    next.clear();
  }
  if (!matched || best.start < 0 || best.end < best.start) return false;
  *group = line.substr(static_cast<size_t>(best.start), static_cast<size_t>(best.end - best.start));
  return true;
}

void releasePattern(const LinePattern* pattern) { delete pattern; }
