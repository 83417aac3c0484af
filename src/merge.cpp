// vellomat-merge: one report from the JSON exports of shards, batches of
// one command that ran on several machines, started together.
//
// An export of a million runs is about 170 MB of JSON, too much to hold as
// a document eight times over, so each file is read in pieces through a
// streaming parser that keeps only what the report needs: every run's time
// in one vector (for exact percentiles over the union), the failures by
// kind, and sums. The merged JSON and CSV exports copy the shards' runs in
// a second reading of the files, once all of them have been checked.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"
#include "report.h"
#include "runs.h"
#include "shard.h"
#include "statistics.h"

namespace {

// ---------------------------------------------------------------- model ----

// One batch of a shard, as far as the merge needs it.
struct ShardBatch {
  // Counts that are missing, negative or not whole numbers stay -1, because countOf answers -1 for
  // them.
  int64_t parallel;
  int64_t runsPerWorker;
  int64_t repeat;
  int64_t startMicros;  // since 1970, UTC; -1 when the export had none
  int64_t endMicros;
  uint64_t totalMs;
  // Both counts start at 0 when the batch opens. checkExport compares them, so a summary whose
  // records were left out is refused.
  uint64_t summaryRuns;  // what its summary says
  uint64_t runs;         // what its records hold
};

// One shard's export.
struct Shard {
  Text path;
  std::string format;
  int64_t formatVersion;
  bool merged;  // an export of a merge, not of a shard
  std::string label;
  std::string host;
  std::string commandText;
  // Grows from "[" through the words to "]" as the parser passes them, and stays empty when the
  // export has no words array.
  std::string commandWords;                     // as JSON
  // Each value is kept as compact JSON text, so checkSameRun can compare settings of different
  // types by comparing strings.
  std::map<std::string, std::string> settings;  // as JSON, startAt apart
  std::string startAt;                          // the asked instant; empty without one
  bool hasSkew;
  // Has a meaning only while hasSkew is true. A null skew in the export leaves hasSkew false.
  int64_t skewMicros;
  std::vector<ShardBatch> batches;
  // Filled by readShards once the shard's runs are sorted. The runs themselves move on into the
  // union and are not kept per shard.
  RunTimes times;  // of its own runs
  // Counted from the run records, while failed below is the sum of what the batches' summaries
  // say.
  uint64_t runs;
  uint64_t failed;
};

struct Options {
  bool stats;
  int64_t expect;  // shards that must report; -1 when not said
  // An empty path means the export was not asked for. readOptions refuses empty values so that the
  // two cases cannot be mixed up.
  Text jsonPath;
  Text csvPath;
  Text markdownPath;
  std::vector<Text> files;
};

// ---------------------------------------------------------------- output ----

void printLine(const std::string& line) {
  std::string text = line + "\n";
  writeStandardOutput(text.data(), text.size());
}

void complain(const std::string& line) {
  std::string text = "vellomat-merge: " + line + "\n";
  writeStandardError(text.data(), text.size());
}

// Status 1 goes with input that does not fit (not JSON, wrong version, shards that differ or are
// missing), status 2 with files that cannot be read or written. Callers go on as if the refused
// case were gone, so it must not return.
[[noreturn]] void refuse(const std::string& line, int status) {
  complain(line);
  exitProgram(status);
}

std::string named(const Text& path) { return textToUtf8(path.data(), path.size()); }

template <typename... Values>
std::string format(const char* pattern, Values... values) {
  char line[512];
  // snprintf returns the length the whole text would have had. For a 600-byte text it returns 600
  // and the clamp keeps the 511 bytes that are in the array; a negative return on an error becomes
  // an empty string.
  int length = std::snprintf(line, sizeof line, pattern, values...);
  return std::string(line, static_cast<size_t>(std::clamp(length, 0, static_cast<int>(sizeof line) - 1)));
}

std::string jsonString(std::string_view text) {
  std::string json = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      json += format("\\u%04x", static_cast<unsigned>(c));
    } else {
      json += c;
    }
  }
  return json + "\"";
}

template <typename Number>
void appendNumber(std::string* out, Number value) {
  // A 64-bit integer needs at most 20 characters with its sign, so to_chars cannot run out of room
  // here.
  char digits[32];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out->append(digits, end);
}

// A file written in pieces; a write that fails ends the program.
struct Sink {
  Text path;
  // Null for an output that was not asked for. put, flushSink and closeSink then do nothing, so
  // the callers need no test of their own.
  ExportFile* file;
  std::string buffer;
};

void flushSink(Sink* sink) {
  if (sink->file == nullptr) return;
  // The file is abandoned before refuse ends the program, because nothing after refuse runs.
  if (!writeExportFile(sink->file, sink->buffer.data(), sink->buffer.size())) {
    abandonExportFile(sink->file);
    refuse("cannot write " + named(sink->path), 2);
  }
  sink->buffer.clear();
}

void put(Sink* sink, std::string_view bytes) {
  if (sink->file == nullptr) return;
  sink->buffer += bytes;
  // Bytes gather until there is at least 1 MiB, so the many tiny tokens of a copied export do not
  // each cost a write. What is left below that size reaches the file through closeSink.
  if (sink->buffer.size() >= (1u << 20)) flushSink(sink);
}

Sink openSink(const Text& path) {
  if (path.empty()) return Sink{path, nullptr, {}};
  ExportFile* file = openExportFile(path.c_str());
  // refuse does not return, so a Sink with a path has an open file from here on.
  if (file == nullptr) refuse("cannot write " + named(path), 2);
  return Sink{path, file, {}};
}

void closeSink(Sink* sink) {
  if (sink->file == nullptr) return;
  // The rest of the buffer must be written before the file is finished. Afterwards the null file
  // turns further calls on this sink into no-ops.
  flushSink(sink);
  if (!finishExportFile(sink->file)) refuse("cannot write " + named(sink->path), 2);
  sink->file = nullptr;
}

// ---------------------------------------------------------------- input ----

// The file's bytes for the parser, a piece at a time.
struct Pieces {
  InputFile* file;
  std::vector<char> buffer;
  // The bytes from at up to size are still unread. When the two are equal the next comparison with
  // the end fetches another piece.
  size_t at;
  size_t size;
  // Set by the first failed read and kept, so no further read is tried and readFile can tell a
  // broken read from a file that simply ended.
  bool failed;
};

// The iterator the streaming parser reads from: it is only ever compared
// with the end, so it is at the end when the file has no more bytes.
struct PieceIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  Pieces* pieces;  // null for the end

  // The comparison with the end is where the file is read: when the piece is used up, the next one
  // replaces it and at goes back to 0. A failed read also looks like the end, which leaves the
  // parser with a cut document and readFile to look at failed.
  bool atEnd() const {
    if (pieces == nullptr) return true;
    if (pieces->at < pieces->size) return false;
    int64_t got = pieces->failed ? 0 : readInputFile(pieces->file, pieces->buffer.data(), pieces->buffer.size());
    if (got < 0) pieces->failed = true;
    pieces->at = 0;
    pieces->size = got > 0 ? static_cast<size_t>(got) : 0;
    return pieces->size == 0;
  }
  // Valid only after a comparison has found bytes left, since that is what fills the buffer.
  reference operator*() const { return pieces->buffer[pieces->at]; }
  PieceIterator& operator++() {
    ++pieces->at;
    return *this;
  }
  PieceIterator operator++(int) {
    PieceIterator before = *this;
    ++pieces->at;
    return before;
  }
  // Two iterators are equal when both or neither are at the end, whatever their positions. That is
  // enough for a parser that asks nothing but whether it has reached the end.
  bool operator==(const PieceIterator& other) const { return atEnd() == other.atEnd(); }
  bool operator!=(const PieceIterator& other) const { return !(*this == other); }
};

// A value as the parser hands it over.
struct Value {
  // The kind says which of the fields below holds the value; the others are zero, false or null.
  enum class Kind { null, boolean, integer, unsignedInteger, real, string } kind;
  bool boolean;
  int64_t integer;
  uint64_t unsignedInteger;
  // Points at the parser's own string, so it is good only during the event that carries it. What
  // must last is copied.
  const std::string* text;  // a string's value, or a real number as written
};

std::string jsonOf(const Value& value) {
  std::string json;
  switch (value.kind) {
    case Value::Kind::null:
      return "null";
    case Value::Kind::boolean:
      return value.boolean ? "true" : "false";
    case Value::Kind::integer:
      appendNumber(&json, value.integer);
      return json;
    case Value::Kind::unsignedInteger:
      appendNumber(&json, value.unsignedInteger);
      return json;
    case Value::Kind::real:
      // A real number is repeated as the file spelled it, so 1.10 stays 1.10 and no digit is lost
      // by going through a double.
      return *value.text;
    case Value::Kind::string:
      return jsonString(*value.text);
  }
  return json;
}

// A whole number of zero or more, or -1.
int64_t countOf(const Value& value) {
  // The parser hands over whole numbers without a minus sign as unsigned and those with one as
  // integer, so both kinds have to be looked at.
  if (value.kind == Value::Kind::unsignedInteger) return static_cast<int64_t>(value.unsignedInteger);
  if (value.kind == Value::Kind::integer && value.integer >= 0) return value.integer;
  return -1;
}

// For sums and maxima, where a missing or null figure should add nothing: the -1 of countOf
// becomes 0.
uint64_t unsignedOf(const Value& value) { return static_cast<uint64_t>(std::max<int64_t>(countOf(value), 0)); }

std::string stringOf(const Value& value) { return value.kind == Value::Kind::string ? *value.text : std::string(); }

// Answers -1 for a value that is no string or no stamp. checkExport later refuses a batch whose
// start is -1 or whose end lies before its start.
int64_t stampOf(const Value& value) {
  int64_t micros = -1;
  return value.kind == Value::Kind::string && readUtcStamp(*value.text, &micros) ? micros : -1;
}

std::optional<FailureKind> failureKindOf(const std::string& name) {
  if (name == "exit") return FailureKind::exit;
  if (name == "signal") return FailureKind::signal;
  if (name == "timeout") return FailureKind::timeout;
  if (name == "wait") return FailureKind::wait;
  return std::nullopt;
}

// One open object or array, and the key the object is at.
struct Frame {
  bool object;
  // Stays empty for an array. An array still takes up a level of the stack, so the levels used in
  // keyAt count arrays as well as objects.
  std::string key;
  // Decides whether a comma is due: the first entry finds 0 and gets none, the later ones do.
  uint64_t entries;  // written so far, when copying
};

// The CSV's columns, in order; the first three come from the batch.
constexpr const char* kCsvColumns[] = {"batch",       "parallel",     "repeat",  "worker",   "run",
                                       "startMicros", "micros",       "exit",    "signal",   "error",
                                       "userMicros",  "systemMicros", "peakKiB", "dueMicros"};
// Sizes the handler's csvRow too, so a column added to the list widens the rows and the header
// together.
constexpr size_t kCsvColumnCount = sizeof kCsvColumns / sizeof kCsvColumns[0];

// What one reading of one file does with it.
struct Reading {
  Shard* shard;
  BatchRuns* all;  // the first reading adds the runs here; null in the second
  // Null or not is what tells the two readings apart in Handler. In the second it must point at a
  // Sink even when no JSON was asked for; that Sink then has a null file and drops what it gets.
  Sink* json;      // the second reading copies the batches here and to csv
  Sink* csv;
  // Shared by the readings of all shards, so the merged batches are numbered straight through from
  // one file to the next.
  size_t* batchIndex;  // the merged batches' running count, in the second reading
  size_t shardIndex;
};

// The streaming parser's handler; nlohmann's interface asks for a type
// with these member functions. It follows where in the document each
// value lies, and acts on the values the merge needs.
struct Handler {
  Reading reading;
  // For a run's field the levels are: 0 the document at "batches", 1 the array of batches, 2 the
  // batch at "runs", 3 the array of runs, 4 the run at the field's own key. So a value at depth 5
  // with keyAt(2) "runs" belongs to a run, and keyAt(4) names it.
  std::vector<Frame> stack;
  ShardBatch batch;
  Failure failure;
  // False for a failure whose kind is not one of the four known names. close() then leaves that
  // entry out of the failures by kind.
  bool failureKnown;
  uint64_t runMicros;
  uint64_t runUser;
  uint64_t runSystem;
  uint64_t runPeak;
  std::vector<std::string> csvRow;
  // The batch's place within its own file, counted in the second reading. It finds the batch in
  // shard->batches as the first reading left it.
  size_t localBatch;
  // Set when a batch's "index" key is dropped, so that its value is dropped as well.
  bool skipValue;
  std::string error;

  size_t depth() const { return stack.size(); }
  // The level must be below depth(), so the conditions test the depth before they ask for a key.
  const std::string& keyAt(size_t level) const { return stack[level].key; }
  bool inBatches() const { return depth() >= 2 && keyAt(0) == "batches"; }
  // True inside a batch, from depth 3 on. The braces of the batch itself lie at depth 2 and are
  // written by open() and close() on their own.
  bool copying() const { return reading.json != nullptr && inBatches() && depth() >= 3; }

  // ---- the first reading
  void settingsToken(const std::string& token, bool closes) {
    // Adds one token to the setting's text, with a comma unless it is the first, follows an
    // opening bracket or closes one. An array of 1 and 2 grows as "[", "[1", "[1,2", "[1,2]".
    std::string& into = reading.shard->settings[keyAt(1)];
    if (!into.empty() && into.back() != '[' && into.back() != '{' && into.back() != ':' && !closes) into += ',';
    into += token;
  }

  // The first reading's side: the depth and the keys above a value decide where it goes. Values
  // the merge has no use for match no case and are passed over.
  void takeValue(const Value& value) {
    Shard* shard = reading.shard;
    if (depth() == 1) {
      const std::string& key = keyAt(0);
      if (key == "format") shard->format = stringOf(value);
      if (key == "formatVersion") shard->formatVersion = countOf(value);
      if (key == "label") shard->label = stringOf(value);
      if (key == "host") shard->host = stringOf(value);
      if (key == "startSkewMicros") {
        shard->hasSkew = value.kind == Value::Kind::integer || value.kind == Value::Kind::unsignedInteger;
        shard->skewMicros =
            value.kind == Value::Kind::integer ? value.integer : static_cast<int64_t>(value.unsignedInteger);
      }
      return;
    }
    if (keyAt(0) == "command") {
      if (depth() == 2 && keyAt(1) == "text") shard->commandText = stringOf(value);
      if (depth() == 3 && keyAt(1) == "words") {
        // The text is "[" alone before the first word, so a size above 1 means a word stands there
        // already and needs a comma after it.
        if (shard->commandWords.size() > 1) shard->commandWords += ',';
        shard->commandWords += jsonOf(value);
      }
      return;
    }
    if (keyAt(0) == "settings") {
      // Kept out of settings so that checkSameRun does not compare it; headJson writes one for the
      // merged document.
      if (depth() == 2 && keyAt(1) == "startAt") {
        shard->startAt = stringOf(value);
        return;
      }
      settingsToken(jsonOf(value), false);
      return;
    }
    if (!inBatches()) return;
    if (depth() == 3) {
      const std::string& key = keyAt(2);
      if (key == "parallel") batch.parallel = countOf(value);
      if (key == "runsPerWorker") batch.runsPerWorker = countOf(value);
      if (key == "repeat") batch.repeat = countOf(value);
      if (key == "start") batch.startMicros = stampOf(value);
      if (key == "end") batch.endMicros = stampOf(value);
      if (key == "totalMs") batch.totalMs = unsignedOf(value);
      return;
    }
    if (depth() == 4 && keyAt(2) == "summary") {
      if (keyAt(3) == "runs") batch.summaryRuns = unsignedOf(value);
      // Added up over the shard's batches, while summaryRuns belongs to one batch and is set anew
      // for each.
      if (keyAt(3) == "failed") shard->failed += unsignedOf(value);
      return;
    }
    if (depth() == 6 && keyAt(2) == "summary" && keyAt(3) == "failures") {
      const std::string& key = keyAt(5);
      if (key == "kind") {
        std::optional<FailureKind> kind = failureKindOf(stringOf(value));
        failureKnown = kind.has_value();
        // The exit kind is a mere filler for an unknown name; failureKnown keeps such an entry
        // from being used.
        failure.kind = kind.value_or(FailureKind::exit);
      }
      if (key == "code") failure.code = static_cast<uint32_t>(unsignedOf(value));
      if (key == "count") failure.count = unsignedOf(value);
      return;
    }
    if (depth() == 5 && keyAt(2) == "runs") {
      const std::string& key = keyAt(4);
      if (key == "micros") runMicros = unsignedOf(value);
      if (key == "userMicros") runUser = unsignedOf(value);
      if (key == "systemMicros") runSystem = unsignedOf(value);
      if (key == "peakKiB") runPeak = unsignedOf(value);
    }
  }

  // Joins entries of the same kind and code across the shard's batches: exit code 1 three times in
  // one batch and twice in another becomes one entry with count 5.
  void addFailure() {
    std::vector<Failure>& failures = reading.all->failures;
    for (Failure& known : failures) {
      if (known.kind == failure.kind && known.code == failure.code) {
        known.count += failure.count;
        return;
      }
    }
    failures.push_back(failure);
  }

  // Called by close() when a run's object ends, since its fields may stand in any order and are
  // complete only then. It needs reading.all, which only the first reading has.
  void addRun() {
    BatchRuns* all = reading.all;
    all->micros.push_back(runMicros);
    all->userMicros += runUser;
    all->systemMicros += runSystem;
    // User and system time are added before the maximum is taken, so the figure is that of one run
    // and not the two maxima of different runs.
    all->maxCpuMicros = std::max(all->maxCpuMicros, runUser + runSystem);
    all->peakKiBSum += runPeak;
    all->peakKiBMax = std::max(all->peakKiBMax, runPeak);
    ++batch.runs;
    ++reading.shard->runs;
  }

  // ---- the second reading: the batches copied, the runs as CSV rows
  void copyToken(const std::string& token) { put(reading.json, token); }

  // Writes the comma before an array's second and later elements. In an object key() has already
  // written it before the name, so nothing is added here.
  void beforeValue() {
    Frame& frame = stack.back();
    if (!frame.object && frame.entries++ > 0) copyToken(",");
  }

  // Puts a run's field into its column by name, so the order of the keys in the file does not
  // matter and fields without a column are passed over. The search starts at 3 because writeCsvRow
  // fills the first three. Null becomes an empty cell and a string goes in without JSON's quotes.
  void csvCell(const Value& value) {
    if (depth() != 5 || keyAt(2) != "runs") return;
    for (size_t column = 3; column < kCsvColumnCount; ++column) {
      if (keyAt(4) != kCsvColumns[column]) continue;
      csvRow[column] = value.kind == Value::Kind::null     ? std::string()
                       : value.kind == Value::Kind::string ? *value.text
                                                           : jsonOf(value);
    }
  }

  void writeCsvRow() {
    // The batch's figures come from the first reading, so the row is right even when "parallel" or
    // "repeat" stands after "runs" in the file.
    const ShardBatch& known = reading.shard->batches[localBatch];
    // open() has already raised the count for this batch, so its own index is one less.
    csvRow[0] = std::to_string(*reading.batchIndex - 1);
    csvRow[1] = std::to_string(known.parallel);
    csvRow[2] = std::to_string(known.repeat);
    std::string line;
    for (size_t column = 0; column < kCsvColumnCount; ++column) {
      if (column > 0) line += ',';
      line += csvRow[column];
    }
    line += '\n';
    put(reading.csv, line);
    // Cleared so that a field missing from the next run gives an empty cell and not this run's
    // value.
    std::fill(csvRow.begin(), csvRow.end(), std::string());
  }

  // ---- the parser's events
  bool value(const Value& value) {
    if (reading.json == nullptr) {
      takeValue(value);
      return true;
    }
    if (!copying()) return true;
    if (skipValue) {
      skipValue = false;
      return true;
    }
    beforeValue();
    copyToken(jsonOf(value));
    csvCell(value);
    return true;
  }

  bool null() { return value(Value{Value::Kind::null, false, 0, 0, nullptr}); }
  bool boolean(bool b) { return value(Value{Value::Kind::boolean, b, 0, 0, nullptr}); }
  bool number_integer(int64_t i) { return value(Value{Value::Kind::integer, false, i, 0, nullptr}); }
  bool number_unsigned(uint64_t u) { return value(Value{Value::Kind::unsignedInteger, false, 0, u, nullptr}); }
  // The double is ignored in favour of the text as written, which jsonOf repeats unchanged.
  bool number_float(double, const std::string& text) { return value(Value{Value::Kind::real, false, 0, 0, &text}); }
  bool string(std::string& text) { return value(Value{Value::Kind::string, false, 0, 0, &text}); }
  // The interface demands it, but JSON text has no binary values.
  bool binary(nlohmann::json::binary_t&) { return true; }

  bool key(std::string& name) {
    // Stored in both readings and before any return, because the next value finds its place
    // through keyAt.
    stack.back().key = name;
    if (!copying()) return true;
    // The batch's index in its own file would clash with its index in the merged one, which open()
    // has already written.
    if (depth() == 3 && name == "index") {
      skipValue = true;
      return true;
    }
    if (stack.back().entries++ > 0) copyToken(",");
    copyToken(jsonString(name) + ":");
    return true;
  }

  // Runs before the new frame is pushed, so the depths tested here are those of the parent: a
  // batch opens at depth 2, a run at depth 4, an entry of the failures at depth 5.
  bool open(bool object) {
    if (reading.json == nullptr) {
      if (depth() >= 2 && keyAt(0) == "settings") settingsToken(object ? "{" : "[", false);
      if (depth() == 2 && keyAt(0) == "command" && keyAt(1) == "words") reading.shard->commandWords = "[";
      // A top-level "shards" list is what headJson puts into a merged export, so a merge's own
      // output is known by it and checkExport can refuse it.
      if (depth() == 1 && keyAt(0) == "shards") reading.shard->merged = true;
      // Starts each batch afresh, with -1 for what is not known and 0 for what is counted, so that
      // nothing is carried over from the batch before.
      if (depth() == 2 && inBatches()) batch = ShardBatch{-1, -1, -1, -1, -1, 0, 0, 0};
      if (depth() == 5 && inBatches() && keyAt(2) == "summary" && keyAt(3) == "failures") {
        failure = Failure{FailureKind::exit, 0, 0};
        failureKnown = false;
      }
      // A figure missing from this run must count as 0 and not as the previous run's.
      if (depth() == 4 && inBatches() && keyAt(2) == "runs") runMicros = runUser = runSystem = runPeak = 0;
    } else if (depth() == 2 && inBatches()) {
      // The count serves as comma test and index at once. If the first shard had two batches, the
      // second shard's first batch finds 2, gets a comma, raises the count to 3 and is written
      // with index 2.
      if ((*reading.batchIndex)++ > 0) copyToken(",");
      copyToken("{\"shard\":" + std::to_string(reading.shardIndex) + ",\"label\":" + jsonString(reading.shard->label) +
                ",\"index\":" + std::to_string(*reading.batchIndex - 1));
      // Three keys are written already (shard, label and index), so the batch's first own key
      // finds a count above 0 and gets its comma.
      stack.push_back(Frame{object, {}, 3});
      return true;
    } else if (copying()) {
      beforeValue();
      copyToken(object ? "{" : "[");
    }
    stack.push_back(Frame{object, {}, 0});
    return true;
  }

  bool close() {
    bool object = stack.back().object;
    // Popped first, so the conditions below see the same depth as open() saw for the same object
    // or array. Whether it was an object has to be read before that.
    stack.pop_back();
    if (reading.json == nullptr) {
      if (depth() >= 2 && keyAt(0) == "settings") settingsToken(object ? "}" : "]", true);
      if (depth() == 2 && keyAt(0) == "command" && keyAt(1) == "words") reading.shard->commandWords += "]";
      // The batch is stored only now, when its summary and its run count are complete.
      if (depth() == 2 && inBatches()) reading.shard->batches.push_back(batch);
      if (depth() == 5 && inBatches() && keyAt(2) == "summary" && keyAt(3) == "failures" && failureKnown) {
        addFailure();
      }
      if (depth() == 4 && inBatches() && keyAt(2) == "runs") addRun();
      return true;
    }
    if (depth() == 2 && inBatches()) {
      copyToken("}");
      // Moves on after the batch's last row, since writeCsvRow uses it to find the batch.
      ++localBatch;
      return true;
    }
    if (copying()) copyToken(object ? "}" : "]");
    // A run has ended and its cells are filled, so its row can go out.
    if (depth() == 4 && inBatches() && keyAt(2) == "runs") writeCsvRow();
    return true;
  }

  bool start_object(size_t) { return open(true); }
  bool end_object() { return close(); }
  bool start_array(size_t) { return open(false); }
  bool end_array() { return close(); }

  bool parse_error(size_t position, const std::string&, const nlohmann::detail::exception& problem) {
    // Kept for readFile, which adds the file's name; returning false makes sax_parse stop and
    // answer false.
    error = format("not JSON at byte %zu: %s", position, problem.what());
    return false;
  }
};

// Reads one file through the handler. False when it cannot be read; a
// file that is not JSON ends the program.
bool readFile(const Reading& reading) {
  InputFile* file = openInputFile(reading.shard->path.c_str());
  // Left to the caller, because a file that cannot be opened may be survivable in the first
  // reading under --expect, but not in the second.
  if (file == nullptr) return false;
  Pieces pieces{file, std::vector<char>(1u << 20), 0, 0, false};
  Handler handler{reading, {}, {}, {}, false, 0, 0, 0, 0, std::vector<std::string>(kCsvColumnCount), 0, false, {}};
  bool parsed = nlohmann::json::sax_parse(PieceIterator{&pieces}, PieceIterator{nullptr}, &handler);
  closeInputFile(file);
  // Checked before parsed: a failed read cuts the document short, and the parser would call a good
  // file bad JSON.
  if (pieces.failed) return false;
  if (!parsed) refuse(named(reading.shard->path) + ": " + handler.error, 1);
  return true;
}

// ---------------------------------------------------------------- checks ----

void checkExport(const Shard& shard) {
  std::string name = named(shard.path);
  // The format is checked before the version, so a JSON file of some other kind is called what it
  // is and not an export of a strange version.
  if (shard.format != "vellomat-export") refuse(name + ": not a Vellomat export", 1);
  if (shard.formatVersion != 2) {
    refuse(name + format(": export format version %lld, this merge reads version 2",
                         static_cast<long long>(shard.formatVersion)),
           1);
  }
  if (shard.merged) refuse(name + ": already a merge of shards; merge the shards' own exports", 1);
  for (size_t i = 0; i < shard.batches.size(); ++i) {
    const ShardBatch& batch = shard.batches[i];
    // The percentiles are taken over the single runs, so a batch that has only its summary cannot
    // be merged.
    if (batch.runs != batch.summaryRuns) {
      refuse(name + format(": batch %zu holds %llu runs but its summary says %llu (an export without its runs?)", i,
                           static_cast<unsigned long long>(batch.runs),
                           static_cast<unsigned long long>(batch.summaryRuns)),
             1);
    }
    // Catches stamps that could not be read, which are -1, and also keeps the later spans from
    // being negative.
    if (batch.startMicros < 0 || batch.endMicros < batch.startMicros) {
      refuse(name + format(": batch %zu has no start and end in UTC", i), 1);
    }
  }
  // Without a batch shardStart would answer INT64_MAX, and that would go into the report as a
  // time.
  if (shard.batches.empty()) refuse(name + ": holds no batch", 1);
}

// Shards of one merge ran the same command with the same settings; only
// their label, host and the instant each was asked to start at may differ.
void checkSameRun(const Shard& first, const Shard& other) {
  std::string names = named(other.path) + " and " + named(first.path);
  if (other.commandText != first.commandText || other.commandWords != first.commandWords) {
    refuse(names + " ran different commands: " + jsonString(other.commandText) + " against " +
               jsonString(first.commandText),
           1);
  }
  // The keys of both shards, so a setting that only one of them has counts as a difference too.
  std::map<std::string, std::string> keys = first.settings;
  keys.insert(other.settings.begin(), other.settings.end());
  for (const auto& [key, ignored] : keys) {
    auto mine = other.settings.find(key);
    auto theirs = first.settings.find(key);
    // The word stands without quotes, so it cannot equal a setting whose value is the string
    // "absent": that one is kept with its JSON quotes.
    std::string a = mine == other.settings.end() ? "absent" : mine->second;
    std::string b = theirs == first.settings.end() ? "absent" : theirs->second;
    if (a != b) refuse(names + " differ in settings." + key + ": " + a + " against " + b, 1);
  }
  // Also stops the same export named twice, and two shards that both lack a label, since both
  // labels are then empty.
  if (other.label == first.label) refuse(names + " are both shard " + jsonString(first.label), 1);
}

// ---------------------------------------------------------------- report ----

struct Merged {
  std::vector<Shard> shards;
  // Its micros stay sorted as shards are added, which the percentiles of the union rest on.
  BatchRuns all;
  int64_t startMicros;
  int64_t endMicros;
  RunTimes times;  // of the union
};

int64_t shardStart(const Shard& shard) {
  // Starts at the largest value so that any batch's start replaces it; the batches need not stand
  // in order of time.
  int64_t start = INT64_MAX;
  for (const ShardBatch& batch : shard.batches) start = std::min(start, batch.startMicros);
  return start;
}

int64_t shardEnd(const Shard& shard) {
  int64_t end = 0;
  for (const ShardBatch& batch : shard.batches) end = std::max(end, batch.endMicros);
  return end;
}

// Adds up the batches' own totals, which is not the same as the shard's last end less its first
// start.
uint64_t shardTotalMs(const Shard& shard) {
  uint64_t total = 0;
  for (const ShardBatch& batch : shard.batches) total += batch.totalMs;
  return total;
}

// From the first start of any shard to the last end of any: shards running from 0 to 10 s and from
// 2 to 13 s span 13 s, not 21. checkExport has made sure no batch ends before it starts, so the
// difference is not negative.
uint64_t spanMicros(const Merged& merged) { return static_cast<uint64_t>(merged.endMicros - merged.startMicros); }

// In milliseconds, so 1500 microseconds reads "1.500"; a shard without a skew shows a dash, which
// sets it apart from a skew of zero.
std::string skewText(const Shard& shard) {
  return shard.hasSkew ? format("%.3f", static_cast<double>(shard.skewMicros) / 1000.0) : std::string("-");
}

std::vector<std::string> mergedReport(const Merged& merged, bool stats) {
  std::vector<std::string> lines = {format("Shards: %zu, first start %s, last end %s, span %.3f ms",
                                           merged.shards.size(), utcStamp(merged.startMicros).c_str(),
                                           utcStamp(merged.endMicros).c_str(),
                                           static_cast<double>(spanMicros(merged)) / 1000.0)};
  for (const std::string& line : runReport(merged.all, spanMicros(merged))) lines.push_back(line);
  std::string header =
      format("%-24s %-20s %10s %8s %10s %10s", "Shard", "Host", "Runs", "Failed", "Skew ms", "Total ms");
  if (stats) header += format(" %12s %12s", "Median ms", "p99 ms");
  lines.push_back(header);
  for (size_t i = 0; i < merged.shards.size(); ++i) {
    const Shard& shard = merged.shards[i];
    std::string row = format("%-24s %-20s %10llu %8llu %10s %10llu", shard.label.c_str(), shard.host.c_str(),
                             static_cast<unsigned long long>(shard.runs), static_cast<unsigned long long>(shard.failed),
                             skewText(shard).c_str(), static_cast<unsigned long long>(shardTotalMs(shard)));
    if (stats) {
      row += format(" %12.3f %12.3f", shard.times.medianMicros / 1000.0,
                    static_cast<double>(shard.times.p99Micros) / 1000.0);
    }
    lines.push_back(row);
  }
  return lines;
}

// ---------------------------------------------------------------- exports ----

std::vector<Failure> sortedFailures(const BatchRuns& runs) {
  // Sorts a copy by kind and then by code, so the exported order does not depend on the order in
  // which the files were named.
  std::vector<Failure> failures = runs.failures;
  std::sort(failures.begin(), failures.end(),
            [](const Failure& a, const Failure& b) { return a.kind != b.kind ? a.kind < b.kind : a.code < b.code; });
  return failures;
}

std::string summaryJson(const Merged& merged) {
  const BatchRuns& all = merged.all;
  uint64_t runs = all.micros.size();
  std::string json =
      format("{\"start\":%s,\"end\":%s,\"spanMicros\":%llu,\"runs\":%llu,\"failed\":%llu,\"failures\":[",
             jsonString(utcStamp(merged.startMicros)).c_str(), jsonString(utcStamp(merged.endMicros)).c_str(),
             static_cast<unsigned long long>(spanMicros(merged)), static_cast<unsigned long long>(runs),
             static_cast<unsigned long long>(all.failed));
  std::vector<Failure> failures = sortedFailures(all);
  for (size_t i = 0; i < failures.size(); ++i) {
    json += format("%s{\"kind\":\"%s\",\"code\":", i > 0 ? "," : "", failureKindName(failures[i].kind));
    // A timeout has no code of its own to give, so it is written as null.
    json += failures[i].kind == FailureKind::timeout ? std::string("null") : std::to_string(failures[i].code);
    json += format(",\"count\":%llu}", static_cast<unsigned long long>(failures[i].count));
  }
  json += format("],\"runsPerSecond\":%.3f,\"runTimeMicros\":", runsPerSecond(runs, spanMicros(merged)));
  // With no runs there is no minimum or median, so the whole object is null instead of a set of
  // zeros.
  if (runs == 0) {
    json += "null";
  } else {
    const RunTimes& times = merged.times;
    json +=
        format("{\"min\":%llu,\"median\":%.1f,\"mean\":%.3f,\"stddev\":%.3f,\"p90\":%llu,\"p99\":%llu,\"max\":%llu}",
               static_cast<unsigned long long>(times.minMicros), times.medianMicros, times.meanMicros,
               times.stddevMicros, static_cast<unsigned long long>(times.p90Micros),
               static_cast<unsigned long long>(times.p99Micros), static_cast<unsigned long long>(times.maxMicros));
  }
  // Zero without runs, which makes both means below 0 and avoids a division by zero.
  double perRun = runs > 0 ? 1.0 / static_cast<double>(runs) : 0;
  json += format(",\"cpuMicros\":{\"user\":%llu,\"system\":%llu,\"meanPerRun\":%.3f,\"maxPerRun\":%llu}",
                 static_cast<unsigned long long>(all.userMicros), static_cast<unsigned long long>(all.systemMicros),
                 static_cast<double>(all.userMicros + all.systemMicros) * perRun,
                 static_cast<unsigned long long>(all.maxCpuMicros));
  json += format(",\"memoryKiB\":{\"meanPeak\":%.3f,\"maxPeak\":%llu},\"histogram\":[",
                 static_cast<double>(all.peakKiBSum) * perRun, static_cast<unsigned long long>(all.peakKiBMax));
  std::vector<Bin> bins = histogramOf(all.micros, kHistogramBins);
  for (size_t i = 0; i < bins.size(); ++i) {
    json += format("%s{\"fromMicros\":%llu,\"toMicros\":%llu,\"count\":%llu}", i > 0 ? "," : "",
                   static_cast<unsigned long long>(bins[i].fromMicros),
                   static_cast<unsigned long long>(bins[i].toMicros), static_cast<unsigned long long>(bins[i].count));
  }
  return json + "]}";
}

std::string shardsJson(const Merged& merged) {
  std::string json = "[";
  for (size_t i = 0; i < merged.shards.size(); ++i) {
    const Shard& shard = merged.shards[i];
    // The strings made by jsonString and to_string live until the whole statement ends, so their
    // c_str() pointers are still good while format reads them.
    json +=
        format("%s{\"label\":%s,\"host\":%s,\"file\":%s,\"startAt\":%s,\"startSkewMicros\":%s,", i > 0 ? "," : "",
               jsonString(shard.label).c_str(), jsonString(shard.host).c_str(), jsonString(named(shard.path)).c_str(),
               shard.startAt.empty() ? "null" : jsonString(shard.startAt).c_str(),
               shard.hasSkew ? std::to_string(shard.skewMicros).c_str() : "null");
    json += format("\"start\":%s,\"end\":%s,\"runs\":%llu,\"failed\":%llu,\"totalMs\":%llu}",
                   jsonString(utcStamp(shardStart(shard))).c_str(), jsonString(utcStamp(shardEnd(shard))).c_str(),
                   static_cast<unsigned long long>(shard.runs), static_cast<unsigned long long>(shard.failed),
                   static_cast<unsigned long long>(shardTotalMs(shard)));
  }
  return json + "]";
}

// The merged document's head, before its batches: the shards' common
// command and settings, the earliest instant asked for and the largest skew.
std::string headJson(const Merged& merged) {
  // The first shard can speak for all, since checkSameRun found the others' command and settings
  // equal. There is at least one: no file named, none readable or too few for --expect has ended
  // the program before.
  const Shard& first = merged.shards[0];
  std::string startAt;
  bool anySkew = false;
  int64_t skew = 0;
  for (const Shard& shard : merged.shards) {
    if (!shard.startAt.empty() && (startAt.empty() || shard.startAt < startAt)) startAt = shard.startAt;
    // The first skew is taken as it is and not compared with the initial 0, which would win when
    // all are negative: -300 and -120 must give -120.
    if (shard.hasSkew) skew = anySkew ? std::max(skew, shard.skewMicros) : shard.skewMicros;
    anySkew = anySkew || shard.hasSkew;
  }
  std::string json =
      "{\"format\":\"vellomat-export\",\"formatVersion\":2,\"tool\":{\"name\":\"vellomat-merge\",\"version\":\"1.0\"},"
      "\"host\":null,\"label\":\"merged\",\"command\":{\"text\":" +
      jsonString(first.commandText) + ",\"words\":" + (first.commandWords.empty() ? "[]" : first.commandWords) +
      "},\"settings\":{";
  // Each setting ends with a comma because startAt always follows. The values are JSON text
  // already and must not be quoted again.
  for (const auto& [key, value] : first.settings) json += jsonString(key) + ":" + value + ",";
  json += "\"startAt\":" + (startAt.empty() ? std::string("null") : jsonString(startAt)) + "}";
  json += ",\"startSkewMicros\":" + (anySkew ? std::to_string(skew) : std::string("null"));
  // Leaves the batches array open. The second reading fills it, and writeRunExports closes it and
  // the document.
  return json + ",\"shards\":" + shardsJson(merged) + ",\"merged\":" + summaryJson(merged) + ",\"batches\":[";
}

// The JSON and CSV exports: the shards read a second time, their batches
// and runs copied as they come.
void writeRunExports(Merged* merged, const Options& options) {
  // The files are read again only if one of these two exports is wanted, as both need every single
  // run.
  if (options.jsonPath.empty() && options.csvPath.empty()) return;
  Sink json = openSink(options.jsonPath);
  Sink csv = openSink(options.csvPath);
  put(&json, headJson(*merged));
  std::string header;
  for (size_t column = 0; column < kCsvColumnCount; ++column)
    header += std::string(column > 0 ? "," : "") + kCsvColumns[column];
  put(&csv, header + "\n");
  size_t batchIndex = 0;
  // Stands in for the CSV when none was asked for: its file is null, so put drops the rows.
  Sink nowhere{{}, nullptr, {}};
  for (size_t i = 0; i < merged->shards.size(); ++i) {
    Reading reading{&merged->shards[i], nullptr, &json, csv.file != nullptr ? &csv : &nowhere, &batchIndex, i};
    if (readFile(reading)) continue;
    // The exports keep what they held.
    if (json.file != nullptr) abandonExportFile(json.file);
    if (csv.file != nullptr) abandonExportFile(csv.file);
    refuse("cannot read " + named(merged->shards[i].path), 2);
  }
  // Closes the array that headJson left open and ends the document.
  put(&json, "],\"sweep\":null}\n");
  // Only closing writes what is still buffered and finishes the file, so leaving this out would
  // lose the end of the export.
  closeSink(&json);
  closeSink(&csv);
}

void writeMarkdown(const Merged& merged, const Options& options) {
  if (options.markdownPath.empty()) return;
  const BatchRuns& all = merged.all;
  const RunTimes& times = merged.times;
  // Needs nothing but the figures of the first reading. The text is complete before the file is
  // opened.
  std::string text = "# " + merged.shards[0].commandText + "\n\n";
  text += "| Shards | Runs | Failed | Span ms | Runs per second | Median ms | p90 ms | p99 ms | Max ms |\n";
  text += "|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  text += format("| %zu | %llu | %llu | %.3f | %.1f | %.3f | %.3f | %.3f | %.3f |\n\n", merged.shards.size(),
                 static_cast<unsigned long long>(all.micros.size()), static_cast<unsigned long long>(all.failed),
                 static_cast<double>(spanMicros(merged)) / 1000.0, runsPerSecond(all.micros.size(), spanMicros(merged)),
                 times.medianMicros / 1000.0, static_cast<double>(times.p90Micros) / 1000.0,
                 static_cast<double>(times.p99Micros) / 1000.0, static_cast<double>(times.maxMicros) / 1000.0);
  text += "| Shard | Host | Runs | Failed | Skew ms | Total ms |\n|---|---|---:|---:|---:|---:|\n";
  for (const Shard& shard : merged.shards) {
    text += format("| %s | %s | %llu | %llu | %s | %llu |\n", shard.label.c_str(), shard.host.c_str(),
                   static_cast<unsigned long long>(shard.runs), static_cast<unsigned long long>(shard.failed),
                   skewText(shard).c_str(), static_cast<unsigned long long>(shardTotalMs(shard)));
  }
  Sink markdown = openSink(options.markdownPath);
  put(&markdown, text);
  closeSink(&markdown);
}

// ---------------------------------------------------------------- options ----

const char* const kUsage =
    "Usage: vellomat-merge [--stats] [--expect N] [--export-json FILE] [--export-csv FILE]\n"
    "                      [--export-markdown FILE] EXPORT.json...\n"
    "Merges the JSON exports of shards of one command (Vellomat --export-json) into one report.\n"
    "    --stats : each shard's median and p99 run time in its row too\n"
    "    --expect N : N shards must report; fewer is a failure that says how many are missing\n"
    "    --export-json FILE, --export-csv FILE, --export-markdown FILE : the merged result\n";

[[noreturn]] void usage(const std::string& complaint) {
  if (!complaint.empty()) complain(complaint);
  // The usage text goes to standard error after the complaint, and the status is 1 as for other
  // refused input.
  writeStandardError(kUsage, std::string_view(kUsage).size());
  exitProgram(1);
}

Options readOptions(const std::vector<Text>& arguments) {
  Options options{false, -1, {}, {}, {}, {}};
  // Starts at 1 to pass over the program's own name.
  size_t at = 1;
  for (; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    if (argument == "--") {
      // Steps over the "--" itself, so that an export whose name begins with two dashes can follow
      // it.
      ++at;
      break;
    }
    if (argument.substr(0, 2) != "--") break;
    if (argument == "--stats") {
      options.stats = true;
      continue;
    }
    size_t equals = argument.find('=');
    // Without an equals sign substr takes the whole word. "--stats=1" is not the word "--stats"
    // tested above, so it ends up among the unknown options.
    std::string name = argument.substr(0, equals);
    if (name != "--expect" && name != "--export-json" && name != "--export-csv" && name != "--export-markdown") {
      usage("unknown option: " + argument);
    }
    if (equals == std::string::npos && at + 1 >= arguments.size()) usage("missing value for " + name);
    // Either the rest of this word or the next one, which the increment uses up so that the loop
    // does not take it for an option.
    std::string value = equals == std::string::npos ? arguments[++at] : argument.substr(equals + 1);
    if (name == "--expect") {
      // At most nine digits, so the sum below cannot overflow. A -1 sticks: "12" goes 0, 1, 12,
      // while "1x2" goes 0, 1, -1, -1 and is refused, as is "0".
      int64_t count = value.empty() || value.size() > 9 ? -1 : 0;
      for (char c : value) count = c >= '0' && c <= '9' && count >= 0 ? count * 10 + (c - '0') : -1;
      if (count < 1) usage("invalid value for --expect: " + value);
      options.expect = count;
    }
    if (value.empty()) usage("invalid value for " + name + ": " + value);
    // An option given twice keeps its last value.
    if (name == "--export-json") options.jsonPath = value;
    if (name == "--export-csv") options.csvPath = value;
    if (name == "--export-markdown") options.markdownPath = value;
  }
  // From the first word that is no option everything is a file, even words that look like options.
  options.files.assign(arguments.begin() + static_cast<std::ptrdiff_t>(at), arguments.end());
  if (options.files.empty()) usage("no export named");
  return options;
}

// Reads every export once. A file that cannot be read ends the merge at
// once, unless --expect says how many shards there must be: then each is
// named, and the count of those missing ends it after all were read.
Merged readShards(const Options& options) {
  // The extreme start and the zero end give way to the first shard's own times in the min and max
  // below.
  Merged merged{{}, BatchRuns{}, INT64_MAX, 0, {}};
  for (const Text& path : options.files) {
    Shard shard{};
    shard.path = path;
    // A file without a formatVersion keeps the -1 and is refused as the wrong version.
    shard.formatVersion = -1;
    BatchRuns runs{};
    if (!readFile(Reading{&shard, &runs, nullptr, nullptr, nullptr, 0})) {
      if (options.expect < 0) refuse("cannot read " + named(path), 2);
      complain("cannot read " + named(path));
      continue;
    }
    checkExport(shard);
    // Against every shard read so far and not just the first, because labels must differ between
    // each pair.
    for (const Shard& known : merged.shards) checkSameRun(known, shard);
    // The runs carry the count from the summaries into the union when addRuns joins them.
    runs.failed = shard.failed;
    // Each shard's times sorted, then merged into the union's, which stay sorted.
    std::sort(runs.micros.begin(), runs.micros.end());
    shard.times = summarizeRunTimes(runs.micros);
    addRuns(&merged.all, runs);
    merged.startMicros = std::min(merged.startMicros, shardStart(shard));
    merged.endMicros = std::max(merged.endMicros, shardEnd(shard));
    merged.shards.push_back(std::move(shard));
  }
  // Counts the shards that were read and passed the checks; unreadable ones were skipped above.
  auto reported = static_cast<int64_t>(merged.shards.size());
  if (options.expect >= 0 && reported < options.expect) {
    refuse(
        format("%lld of %lld expected shards missing: %lld reported", static_cast<long long>(options.expect - reported),
               static_cast<long long>(options.expect), static_cast<long long>(reported)),
        1);
  }
  // More shards than expected is refused too, since the caller's idea of the run does not match
  // the files.
  if (options.expect >= 0 && reported > options.expect) {
    refuse(format("%lld shards reported, %lld expected", static_cast<long long>(reported),
                  static_cast<long long>(options.expect)),
           1);
  }
  return merged;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = readOptions(readArguments(argc, argv));
  Merged merged = readShards(options);
  // Must come before the report and both kinds of export, which all take the union's figures from
  // merged.times.
  merged.times = summarizeRunTimes(merged.all.micros);
  // The report is printed before any export is written, so it is there even if an export fails.
  for (const std::string& line : mergedReport(merged, options.stats)) printLine(line);
  // The shards' files have to be readable a second time here, so they must stay in place until the
  // end.
  writeRunExports(&merged, options);
  writeMarkdown(merged, options);
  exitProgram(0);
}
