// The reader of the JSON export; see exportread.h.
//
// A small pull parser over the bytes as they arrive, led by the format:
// each field is read by the code that knows what it must hold, so that a
// run's eleven numbers cost no more than scanning their digits. Faults are
// reported by setting a text and unwinding through false returns.

#include "format/exportread.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "model/metricsread.h"
#include "model/shard.h"

namespace {

// Used when a source names no piece size of its own, as readExportFile's does with 0. Tokens may
// straddle two pieces, so the size affects speed and memory but not what is accepted.
constexpr size_t kPieceBytes = 1u << 20;
// Bounds the recursion of readGeneric. The outermost value has depth 0, so a value inside 64
// containers is still read and one inside 65 is refused.
constexpr int kDeepest = 64;  // nesting a generic value may reach
// The ceiling of a count, though counts are held unsigned: a value up to here can be cast to
// int64_t, as a run's due time is, without changing.
constexpr uint64_t kInt64Max = 9223372036854775807ull;

// The whole state of one parse, handed to each reading function. The unread bytes are buffer[at]
// up to buffer[size]; a refill overwrites them, so an index or pointer into the buffer means
// nothing after a peekByte that crossed into a new piece. A parse ends badly in two ways: failed
// for a source that could not be read, problem for content that was refused.
struct Reader {
  ByteSource source;
  std::vector<char> buffer;
  size_t at;
  size_t size;
  uint64_t consumed;  // bytes before buffer[0]
  bool failed;        // the source failed
  std::string problem;
  int64_t batch;  // the batch and run being read; -1 outside one
  int64_t run;
  ExportHead* head;
  const ExportVisitor* visitor;
  std::string key;   // the last key read
  std::string text;  // the last string read
  // The metrics of the batch being read, as its summary names them, and the
  // values of the run being read, by their place there (NaN for none).
  std::vector<MetricName> metricNames = {};
  // The run record given to the visitor points into this vector, and readRunMetrics fills it anew
  // for the next run that has metrics. A visitor that wants the values later has to copy them.
  std::vector<double> metricValues = {};
};

// ------------------------------------------------------------- bytes ----

// "batch 2, run 17, " while inside one: the start of a fault's line.
std::string placeOf(const Reader* reader) {
  if (reader->batch < 0) return {};
  std::string place = "batch " + std::to_string(reader->batch) + ", ";
  return reader->run < 0 ? place : place + "run " + std::to_string(reader->run) + ", ";
}

// Replaces the used-up piece with the next one; call it only once at has reached size, or unread
// bytes are lost. At the end of the input at and size both stay 0, so the offset stands still and
// a further peek asks the source again. Both the end and a failing source give false; only the
// latter sets failed.
bool refill(Reader* reader) {
  if (reader->failed) return false;
  reader->consumed += reader->size;
  reader->at = 0;
  reader->size = 0;
  int64_t got = reader->source.read(reader->source.context, reader->buffer.data(), reader->buffer.size());
  if (got < 0) reader->failed = true;
  if (got <= 0) return false;
  reader->size = static_cast<size_t>(got);
  return true;
}

// The next byte, or -1 at the end.
inline int peekByte(Reader* reader) {
  if (reader->at == reader->size && !refill(reader)) return -1;
  // Through unsigned char, so that a byte 0xFF comes back as 255 and cannot be taken for the -1 of
  // the end.
  return static_cast<unsigned char>(reader->buffer[reader->at]);
}

// The place of the next unread byte in the whole input: with a first piece of 1048576 bytes used
// up and at 10 in the second, 1048586.
uint64_t offset(const Reader* reader) { return reader->consumed + reader->at; }

// Keeps the first text it is given. The innermost reader, which knows most, reports first, and
// whatever its callers add while unwinding changes nothing. It returns false so that a reader can
// end with "return fail(...)".
bool fail(Reader* reader, const std::string& what) {
  if (reader->problem.empty()) reader->problem = what;
  return false;
}

// For bytes that break the grammar, where a byte offset helps more than a field's name. A value
// that is sound JSON but of the wrong kind goes to wrong() instead.
bool syntax(Reader* reader, const char* what) {
  return fail(reader, "not JSON at byte " + std::to_string(offset(reader)) + ": " + what);
}

// Returns the first byte that is not a blank without stepping over it, or -1 at the end, so
// callers can choose a reader by that byte and let the reader consume it.
inline int skipBlanks(Reader* reader) {
  for (;;) {
    int c = peekByte(reader);
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return c;
    ++reader->at;
  }
}

// A field's value of the wrong kind.
bool wrong(Reader* reader, std::string_view field, const char* expected) {
  // No export ends after a value: one that ends where a value should be is
  // cut short, whatever the value was to be.
  if (skipBlanks(reader) < 0) return syntax(reader, "the file ends");
  return fail(reader, placeOf(reader) + std::string(field) + ": not " + expected);
}

// Skips blanks first and steps over the byte only when it matches, so on a mismatch the reported
// offset is that of the unexpected byte.
bool expectByte(Reader* reader, char wanted, const char* what) {
  if (skipBlanks(reader) != static_cast<unsigned char>(wanted)) return syntax(reader, what);
  ++reader->at;
  return true;
}

// ------------------------------------------------------------ tokens ----

bool readLiteral(Reader* reader, const char* word) {
  // The caller has already seen the first letter and skipped the blanks. What follows the word is
  // not looked at here: in "nullx" the x is refused by the object or array around it, which wants
  // a comma or its closing bracket.
  for (const char* c = word; *c != '\0'; ++c) {
    if (peekByte(reader) != static_cast<unsigned char>(*c)) return syntax(reader, "unknown word");
    ++reader->at;
  }
  return true;
}

// The end of the input, -1 from peekByte, falls through to -1 as well, so callers need one test
// for both a bad digit and a cut file.
int hexDigit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes the digits one at a time through peekByte, since an escape may be split between two
// pieces. "00e9" gives 0, 0, 14, then 14 * 16 + 9 = 233, which is U+00E9.
bool readHex4(Reader* reader, uint32_t* value) {
  *value = 0;
  for (int i = 0; i < 4; ++i) {
    int digit = hexDigit(peekByte(reader));
    if (digit < 0) return syntax(reader, "bad \\u escape");
    ++reader->at;
    *value = *value * 16 + static_cast<uint32_t>(digit);
  }
  return true;
}

// Expects a code that is no surrogate and at most 0x10FFFF; readEscape sees to both before it
// calls. U+20AC takes the three-byte branch and becomes E2 82 AC.
void appendUtf8(std::string* out, uint32_t code) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (code >> 18));
    *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Reads what follows a backslash that the caller has stepped over, and appends the character it
// stands for as UTF-8.
bool readEscape(Reader* reader, std::string* out) {
  int c = peekByte(reader);
  // Steps on before the byte is judged, at the end of the input too. That holds only because the
  // default branch then ends the parse: a further peek would no longer see at equal to size.
  ++reader->at;
  switch (c) {
    case '"':
      *out += '"';
      return true;
    case '\\':
      *out += '\\';
      return true;
    case '/':
      *out += '/';
      return true;
    case 'b':
      *out += '\b';
      return true;
    case 'f':
      *out += '\f';
      return true;
    case 'n':
      *out += '\n';
      return true;
    case 'r':
      *out += '\r';
      return true;
    case 't':
      *out += '\t';
      return true;
    case 'u':
      break;
    default:
      return syntax(reader, "bad escape");
  }
  uint32_t code = 0;
  if (!readHex4(reader, &code)) return false;
  // A low half may only follow a high one, so one met first is refused here, and a high half
  // without its low one just below. Otherwise appendUtf8 would write a surrogate, which is not
  // valid UTF-8.
  if (code >= 0xDC00 && code <= 0xDFFF) return syntax(reader, "a lone surrogate");
  if (code >= 0xD800 && code <= 0xDBFF) {
    uint32_t low = 0;
    if (peekByte(reader) != '\\') return syntax(reader, "a lone surrogate");
    ++reader->at;
    if (peekByte(reader) != 'u') return syntax(reader, "a lone surrogate");
    ++reader->at;
    if (!readHex4(reader, &low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return syntax(reader, "a lone surrogate");
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
  }
  appendUtf8(out, code);
  return true;
}

// How many bytes follow a UTF-8 lead byte, and the least code it may give;
// false for a byte that cannot lead.
bool utf8Lead(int c, int* more, uint32_t* code) {
  // code receives the payload bits of the lead byte, 0xC3 giving 3, for readUtf8 to shift the rest
  // into. 0xC0 and 0xC1 could only begin an overlong form and 0xF5 upward only codes past
  // 0x10FFFF, so none of them may lead, nor may a stray continuation byte.
  if (c >= 0xC2 && c <= 0xDF) return *more = 1, *code = static_cast<uint32_t>(c & 0x1F), true;
  if (c >= 0xE0 && c <= 0xEF) return *more = 2, *code = static_cast<uint32_t>(c & 0x0F), true;
  if (c >= 0xF0 && c <= 0xF4) return *more = 3, *code = static_cast<uint32_t>(c & 0x07), true;
  return false;
}

// Copies one non-ASCII character as it stands; the decoded code serves only the checks. lead has
// been peeked at but not consumed. C3 A9 gives (3 << 6) | 0x29 = 0xE9 and leaves both bytes in
// out.
bool readUtf8(Reader* reader, int lead, std::string* out) {
  int more = 0;
  uint32_t code = 0;
  if (!utf8Lead(lead, &more, &code))
    return fail(reader, placeOf(reader) + "not UTF-8 at byte " + std::to_string(offset(reader)));
  out->push_back(static_cast<char>(lead));
  ++reader->at;
  for (int i = 0; i < more; ++i) {
    int c = peekByte(reader);
    // The -1 of the end is below 0x80, so a character cut off by the end of the input is refused
    // here too.
    if (c < 0x80 || c > 0xBF)
      return fail(reader, placeOf(reader) + "not UTF-8 at byte " + std::to_string(offset(reader)));
    code = (code << 6) | static_cast<uint32_t>(c & 0x3F);
    out->push_back(static_cast<char>(c));
    ++reader->at;
  }
  // Two-byte overlong forms are already ruled out by utf8Lead. E0 80 AF decodes to 0x2F, below
  // 0x800, and is refused; ED A0 80 decodes to 0xD800, a surrogate, and F4 90 80 80 to 0x110000,
  // past the last code.
  bool overlong = (more == 2 && code < 0x800) || (more == 3 && code < 0x10000);
  if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return fail(reader, placeOf(reader) + "not UTF-8 at byte " + std::to_string(offset(reader)));
  }
  return true;
}

// A string's value into out, its quotes already expected.
bool readString(Reader* reader, std::string* out) {
  out->clear();
  if (!expectByte(reader, '"', "a string expected")) return false;
  for (;;) {
    // The plain bytes up to the next quote, escape or non-ASCII byte at once.
    size_t start = reader->at;
    // Fetched afresh in each round, with at and size, because the peek or the escape of the round
    // before may have brought in a new piece.
    const char* bytes = reader->buffer.data();
    size_t end = reader->size;
    size_t i = start;
    while (i < end) {
      auto c = static_cast<unsigned char>(bytes[i]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++i;
    }
    out->append(bytes + start, i - start);
    reader->at = i;
    // When the plain bytes ran to the end of the piece, this peek loads the next one. A plain byte
    // found there matches none of the branches below, and the next round copies it with those
    // after it.
    int c = peekByte(reader);
    if (c < 0) return syntax(reader, "a string cut short");
    if (c == '"') {
      ++reader->at;
      return true;
    }
    if (c == '\\') {
      ++reader->at;
      if (!readEscape(reader, out)) return false;
    } else if (c < 0x20) {
      return syntax(reader, "a control character in a string");
    } else if (c >= 0x80) {
      if (!readUtf8(reader, c, out)) return false;
    }
  }
}

// A number as the JSON grammar has it.
struct Number {
  // Set for a leading minus, "-0" included; magnitude never carries the sign.
  bool negative;
  bool whole;  // no fraction or exponent
  bool fits;   // a whole number that fits 64 bits (with its sign)
  // Means the number's size only while whole and fits both hold: it covers just the digits before
  // a point or exponent, and it has wrapped once they passed 64 bits.
  uint64_t magnitude;
  double value;
};

// Checks the JSON grammar itself and works out whole numbers as it goes. A whole number too large
// for 64 bits is no fault here: fits turns false, value holds it as a double, and a caller that
// needs a count refuses it.
bool readNumber(Reader* reader, Number* number) {
  // A copy of the number's characters, because they may lie in two pieces while from_chars needs
  // them in one stretch.
  std::string text;
  *number = Number{false, true, true, 0, 0};
  int c = skipBlanks(reader);
  if (c == '-') {
    number->negative = true;
    text += '-';
    ++reader->at;
    c = peekByte(reader);
  }
  if (c < '0' || c > '9') return syntax(reader, "a value expected");
  bool leadingZero = c == '0';
  int digits = 0;
  while (c >= '0' && c <= '9') {
    // "0", "-0" and "0.5" pass, since no second digit follows the zero; "01" stops here.
    if (leadingZero && digits == 1) return syntax(reader, "a number with a leading zero");
    auto digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, as the product would wrap silently. 18446744073709551615 still
    // fits: its last digit 5 leaves a limit of 1844674407370955161, just what has been read. A
    // last digit 6 lowers the limit by one and fits turns false.
    if (number->magnitude > (UINT64_MAX - digit) / 10) number->fits = false;
    number->magnitude = number->magnitude * 10 + digit;
    text += static_cast<char>(c);
    ++digits;
    ++reader->at;
    c = peekByte(reader);
  }
  if (c == '.') {
    number->whole = false;
    text += '.';
    ++reader->at;
    c = peekByte(reader);
    if (c < '0' || c > '9') return syntax(reader, "a fraction without digits");
    while (c >= '0' && c <= '9') {
      text += static_cast<char>(c);
      ++reader->at;
      c = peekByte(reader);
    }
  }
  if (c == 'e' || c == 'E') {
    number->whole = false;
    text += 'e';
    ++reader->at;
    c = peekByte(reader);
    if (c == '+' || c == '-') {
      text += static_cast<char>(c);
      ++reader->at;
      c = peekByte(reader);
    }
    if (c < '0' || c > '9') return syntax(reader, "an exponent without digits");
    while (c >= '0' && c <= '9') {
      text += static_cast<char>(c);
      ++reader->at;
      c = peekByte(reader);
    }
  }
  // The negative side reaches one further than the positive one: -9223372036854775808 fits a
  // signed 64-bit number, and the next lower one does not.
  if (number->negative && number->magnitude > kInt64Max + 1) number->fits = false;
  // Fractions, exponents and oversized whole numbers go through from_chars, which does not depend
  // on the locale. A number no double can hold, such as 1e999, is refused, so an infinity does not
  // get into the figures.
  if (!number->whole || !number->fits) {
    auto result = std::from_chars(text.data(), text.data() + text.size(), number->value);
    if (result.ec == std::errc::result_out_of_range) return syntax(reader, "a number out of range");
  } else {
    number->value = static_cast<double>(number->magnitude) * (number->negative ? -1 : 1);
  }
  return true;
}

// The first letter is enough, as no other JSON value begins with n. Nothing of the word is
// consumed: the caller still has to read it with readLiteral, which also refuses a misspelt one.
bool isNull(Reader* reader) {
  if (skipBlanks(reader) != 'n') return false;
  return true;
}

// --------------------------------------------------------- structure ----

// Calls field(key) for each key of an object, the key in reader->key;
// the field's reader refuses a key given twice.
template <typename Field>
bool readObject(Reader* reader, const std::string& what, Field field) {
  // field must consume exactly one value. It gets a reference to reader->key, which the next key
  // at any depth overwrites, so a name that is needed after a nested object has to be built before
  // reading it.
  if (skipBlanks(reader) != '{') return wrong(reader, what, "an object");
  ++reader->at;
  if (skipBlanks(reader) == '}') {
    ++reader->at;
    return true;
  }
  for (;;) {
    // After a comma this runs again, so a trailing comma as in {"a":1,} is refused because a
    // string has to follow.
    if (!readString(reader, &reader->key)) return false;
    if (!expectByte(reader, ':', "':' expected")) return false;
    if (!field(reader->key)) return false;
    int c = skipBlanks(reader);
    // Taken before the byte is judged, at the end of the input too; the fault below then ends the
    // parse, so nothing peeks again from a place past size.
    ++reader->at;
    if (c == '}') return true;
    if (c != ',') return syntax(reader, "',' or '}' expected");
  }
}

// The array's counterpart of readObject: element(index), counted from 0, must consume exactly one
// value. Elements are handed over as they are met and not collected, which is what lets a long
// list of runs pass through in pieces.
template <typename Element>
bool readArray(Reader* reader, const std::string& what, Element element) {
  if (skipBlanks(reader) != '[') return wrong(reader, what, "an array");
  ++reader->at;
  if (skipBlanks(reader) == ']') {
    ++reader->at;
    return true;
  }
  for (uint64_t index = 0;; ++index) {
    if (!element(index)) return false;
    int c = skipBlanks(reader);
    ++reader->at;
    if (c == ']') return true;
    if (c != ',') return syntax(reader, "',' or ']' expected");
  }
}

// Any value, kept as it was written; objects keep their keys' order.
bool readGeneric(Reader* reader, const std::string& what, nlohmann::ordered_json* out, int depth) {
  if (depth > kDeepest) return fail(reader, placeOf(reader) + what + ": nested too deeply");
  int c = skipBlanks(reader);
  if (c == '{') {
    *out = nlohmann::ordered_json::object();
    // The ordered object finds a key by walking its keys: a set beside it
    // finds one given twice, and each new key goes at the end directly, so
    // that an object of many keys takes time in proportion to them.
    auto& object = out->get_ref<nlohmann::ordered_json::object_t&>();
    std::unordered_set<std::string> keys;
    return readObject(reader, what, [&](const std::string& key) {
      std::string path = what.empty() ? key : what + "." + key;
      if (!keys.insert(key).second) return fail(reader, placeOf(reader) + path + ": given twice");
      object.emplace_back(key, nullptr);
      // The pointer to the new value stays good during the nested read, because this object gains
      // no further key until that returns. Adding the next key may move the values.
      return readGeneric(reader, path, &object.back().second, depth + 1);
    });
  }
  if (c == '[') {
    *out = nlohmann::ordered_json::array();
    return readArray(reader, what, [&](uint64_t) {
      // A null goes in first and is then filled in place, so a nested value is built where it
      // stays and need not be moved afterwards.
      out->push_back(nullptr);
      return readGeneric(reader, what, &out->back(), depth + 1);
    });
  }
  if (c == '"') {
    std::string value;
    if (!readString(reader, &value)) return false;
    *out = value;
    return true;
  }
  // The comma gives out its value only after the whole word has been read, and makes the
  // expression true.
  if (c == 't') return readLiteral(reader, "true") && (*out = true, true);
  if (c == 'f') return readLiteral(reader, "false") && (*out = false, true);
  if (c == 'n') return readLiteral(reader, "null") && (*out = nullptr, true);
  Number number{};
  if (!readNumber(reader, &number)) return false;
  // Whole numbers stay integers, so that a later writer gives their digits back unrounded. For -5,
  // 0 - 5 wraps around as unsigned and the cast turns it into -5; done this way
  // -9223372036854775808 works too, which has no positive counterpart to negate. Fractions and
  // numbers past 64 bits become doubles.
  if (number.whole && number.fits && !number.negative) {
    *out = number.magnitude;
  } else if (number.whole && number.fits) {
    *out = static_cast<int64_t>(0 - number.magnitude);
  } else {
    *out = number.value;
  }
  return true;
}

// A value kept whole for a later writer: an object, or null.
bool readObjectOrNull(Reader* reader, const std::string& what, nlohmann::ordered_json* out) {
  // Reads the value whole before judging its kind, so broken JSON inside it is reported as such,
  // at its byte, and not as a wrong kind.
  if (!readGeneric(reader, what, out, 0)) return false;
  return out->is_object() || out->is_null() || wrong(reader, what, "null or an object");
}

// A field this reader does not know is still checked in full for grammar, UTF-8, repeated keys and
// depth. The value is built and dropped, so it takes memory in proportion to its size while it is
// read.
bool skipValue(Reader* reader, const std::string& what) {
  nlohmann::ordered_json ignored;
  return readGeneric(reader, what, &ignored, 0);
}

// ------------------------------------------------------------ fields ----

constexpr const char* kWhole = "a whole number from 0 to 9223372036854775807";

// Reads a whole number from 0 to most. A short one is scanned directly in the buffer; whatever
// that scan cannot settle is read again from its first digit by readNumber.
bool readCount(Reader* reader, std::string_view what, uint64_t* value, uint64_t most = kInt64Max) {
  Number number{};
  int c = skipBlanks(reader);
  // Most counts are a few digits that lie whole in the piece at hand.
  if (c >= '0' && c <= '9') {
    const char* bytes = reader->buffer.data();
    size_t i = reader->at;
    uint64_t magnitude = 0;
    // A leading zero stands alone.
    size_t longest = c == '0' ? 1 : 18;
    // At most 18 digits, so the sum stays below 10 to the 18th and cannot overflow. For "1250,"
    // the loop stops at the comma with 1250.
    while (i < reader->size && i - reader->at < longest && bytes[i] >= '0' && bytes[i] <= '9') {
      magnitude = magnitude * 10 + static_cast<uint64_t>(bytes[i] - '0');
      ++i;
    }
    // The scan counts only when the byte after the digits is at hand and cannot belong to the
    // number. At the end of the piece, before a point or exponent, at a 19th digit or after a
    // leading zero with more digits, reader->at has not moved and the slow path starts over.
    if (i < reader->size && bytes[i] != '.' && bytes[i] != 'e' && bytes[i] != 'E' &&
        (bytes[i] < '0' || bytes[i] > '9')) {
      if (magnitude > most)
        return wrong(reader, what,
                     most == kInt64Max ? kWhole : ("a whole number from 0 to " + std::to_string(most)).c_str());
      reader->at = i;
      *value = magnitude;
      return true;
    }
  }
  // A value of another kind is read to its end first, so a fault inside it is reported as bad
  // JSON. A byte that begins no value has nothing to read and goes straight to the message.
  if (c != '-' && (c < '0' || c > '9')) {
    if (c == '"' || c == '{' || c == '[' || c == 't' || c == 'f' || c == 'n') {
      if (!skipValue(reader, std::string(what))) return false;
    }
    return most == kInt64Max ? wrong(reader, what, kWhole)
                             : wrong(reader, what, ("a whole number from 0 to " + std::to_string(most)).c_str());
  }
  if (!readNumber(reader, &number)) return false;
  // "-0" passes as 0. 1.0 and 1e3 are refused although their values are whole, because whole goes
  // by how the number is written.
  if (!number.whole || !number.fits || (number.negative && number.magnitude != 0) || number.magnitude > most) {
    return most == kInt64Max ? wrong(reader, what, kWhole)
                             : wrong(reader, what, ("a whole number from 0 to " + std::to_string(most)).c_str());
  }
  *value = number.magnitude;
  return true;
}

// The limit passed to readCount is what makes the cast below lossless.
bool readSmall(Reader* reader, std::string_view what, int32_t* value) {
  uint64_t count = 0;
  if (!readCount(reader, what, &count, INT32_MAX)) return false;
  *value = static_cast<int32_t>(count);
  return true;
}

// A small count, or null (read as 0) where none was set.
bool readSmallOrNull(Reader* reader, std::string_view what, int32_t* value) {
  if (isNull(reader)) {
    *value = 0;
    return readLiteral(reader, "null");
  }
  return readSmall(reader, what, value);
}

// A count or null; present says which.
bool readCountOrNull(Reader* reader, std::string_view what, bool* present, uint64_t* value, uint64_t most) {
  // With null, value keeps what the caller put there, so callers set it beforehand or look at
  // present.
  if (isNull(reader)) {
    *present = false;
    return readLiteral(reader, "null");
  }
  *present = true;
  return readCount(reader, what, value, most);
}

// Takes whole numbers and fractions alike, but no minus sign, so "-0" is refused here though
// readCount takes it.
bool readDecimal(Reader* reader, std::string_view what, double* value) {
  int c = skipBlanks(reader);
  Number number{};
  if ((c != '-' && (c < '0' || c > '9')) || !readNumber(reader, &number) || number.negative) {
    // A problem already set comes from readNumber's grammar check and stands. Without one, the
    // value is of another kind or negative, and the message can name the field.
    if (!reader->problem.empty()) return false;
    return wrong(reader, what, "a number of 0 or more");
  }
  *value = number.value;
  return true;
}

// Looks at the quote itself before calling readString, so that a number or object in this place is
// reported with the field's name and not merely as a missing string.
bool readText(Reader* reader, std::string_view what, std::string* value) {
  if (skipBlanks(reader) != '"') return wrong(reader, what, "text");
  return readString(reader, value);
}

// present tells null from an empty string. With null, value is left as it was.
bool readTextOrNull(Reader* reader, std::string_view what, bool* present, std::string* value) {
  *present = !isNull(reader);
  if (!*present) return readLiteral(reader, "null");
  return readText(reader, what, value);
}

// Keeps both forms: text as written, so that it can be written out again unchanged, and micros for
// comparing.
bool readStamp(Reader* reader, std::string_view what, std::string* text, int64_t* micros) {
  if (!readText(reader, what, text)) return false;
  if (!readUtcStamp(*text, micros)) return wrong(reader, what, "a UTC stamp such as \"2026-12-15T13:00:00.000Z\"");
  return true;
}

// Marks which of a record's required fields were seen, by bit.
struct Fields {
  // A field's place in this list is also its bit in seen and its case number in the reader's
  // switch. A name put in the middle shifts the cases after it, and count has to follow the length
  // of the list. seen has room for 32 names; the longest list here has 12.
  const std::string_view* names;
  size_t count;
  uint32_t seen;
};

// Fields mostly come in the order they are listed: that one is tried first.
int fieldIndex(const Fields& fields, const std::string& key) {
  // Stops at the first name not seen yet. While keys arrive in the listed order, each costs a
  // single comparison; any other order falls through to the full search below.
  for (size_t i = 0; i < fields.count; ++i) {
    if ((fields.seen & (1u << i)) == 0) {
      if (key == fields.names[i]) return static_cast<int>(i);
      break;
    }
  }
  // Covers names already seen as well, so that a repeated key gets its index and markSeen can
  // refuse it. -1 is left for names not in the list, which callers treat as optional or skip.
  for (size_t i = 0; i < fields.count; ++i) {
    if (key == fields.names[i]) return static_cast<int>(i);
  }
  return -1;
}

// Names the field from reader->key, so it has to run before the field's value is read: a nested
// object would have replaced the key by then.
bool markSeen(Reader* reader, Fields* fields, int index) {
  if ((fields->seen & (1u << index)) != 0) return fail(reader, placeOf(reader) + reader->key + ": given twice");
  fields->seen |= 1u << index;
  return true;
}

// Runs after the object is complete, since the fields may come in any order, and names the first
// missing one in the list's order. what is empty for a batch's run and for the document, which
// placeOf or the message alone describes.
bool allSeen(Reader* reader, const Fields& fields, const std::string& what) {
  for (size_t i = 0; i < fields.count; ++i) {
    if ((fields.seen & (1u << i)) == 0) {
      return fail(reader, placeOf(reader) + what + (what.empty() ? "" : ": ") + "no " + std::string(fields.names[i]));
    }
  }
  return true;
}

constexpr std::string_view kTimesFields[] = {"min", "median", "mean", "stddev", "p90", "p99", "max"};

// Reads one set of time figures, or null where there were no runs to measure.
bool readTimes(Reader* reader, const std::string& what, RunTimes* times) {
  if (isNull(reader)) {
    *times = RunTimes{};
    return readLiteral(reader, "null");
  }
  Fields fields{kTimesFields, 7, 0};
  // The object does not say how many runs it covers, so 1 only marks that times were given,
  // against 0 for null. The caller compares that with its own run count and then puts the true
  // count here.
  times->runs = 1;
  bool read = readObject(reader, what, [&](const std::string& key) {
    int index = fieldIndex(fields, key);
    if (index >= 0 && !markSeen(reader, &fields, index)) return false;
    std::string name = what + "." + key;
    switch (index) {
      case 0:
        return readCount(reader, name, &times->minMicros);
      case 1:
        return readDecimal(reader, name, &times->medianMicros);
      case 2:
        return readDecimal(reader, name, &times->meanMicros);
      case 3:
        return readDecimal(reader, name, &times->stddevMicros);
      case 4:
        return readCount(reader, name, &times->p90Micros);
      case 5:
        return readCount(reader, name, &times->p99Micros);
      case 6:
        return readCount(reader, name, &times->maxMicros);
      default:
        return skipValue(reader, name);
    }
  });
  return read && allSeen(reader, fields, what);
}

// ----------------------------------------------------------- metrics ----

// Any finite number, negative too: a metric is what the run said.
bool readMetricNumber(Reader* reader, const std::string& what, double* value) {
  int c = skipBlanks(reader);
  Number number{};
  if ((c != '-' && (c < '0' || c > '9')) || !readNumber(reader, &number)) {
    if (!reader->problem.empty()) return false;
    return wrong(reader, what, "a number");
  }
  *value = number.value;
  return true;
}

constexpr std::string_view kFigureFields[] = {"runs", "min", "median", "mean", "p90", "p99", "max"};

bool readMetricFigures(Reader* reader, const std::string& what, MetricFigures* figures) {
  Fields fields{kFigureFields, 7, 0};
  // Where each figure goes, by its place in kFigureFields. The first slot is null because "runs"
  // is a count and is read apart; the two lists must keep the same order.
  double* values[] = {nullptr,       &figures->min, &figures->median, &figures->mean,
                      &figures->p90, &figures->p99, &figures->max};
  bool read = readObject(reader, what, [&](const std::string& key) {
    int index = fieldIndex(fields, key);
    if (index >= 0 && !markSeen(reader, &fields, index)) return false;
    std::string name = what + "." + key;
    if (index == 0) return readCount(reader, name, &figures->runs);
    if (index > 0) return readMetricNumber(reader, name, values[index]);
    return skipValue(reader, name);
  });
  return read && allSeen(reader, fields, what);
}

// Takes the same seven figures as readMetricFigures, but beside a name, a unit and the successful
// runs' figures, which are tracked by flags because they are not in the shared list.
bool readMetric(Reader* reader, const std::string& what, MetricSummary* metric) {
  bool named = false;
  bool unitGiven = false;
  bool succeeded = false;
  Fields fields{kFigureFields, 7, 0};
  double* values[] = {nullptr,          &metric->all.min, &metric->all.median, &metric->all.mean,
                      &metric->all.p90, &metric->all.p99, &metric->all.max};
  bool read = readObject(reader, what, [&](const std::string& key) {
    std::string name = what + "." + key;
    if (key == "name") {
      named = true;
      if (!readText(reader, name, &metric->name)) return false;
      return metricNameProblem(metric->name).empty() || wrong(reader, name, "a metric's name");
    }
    if (key == "unit") {
      unitGiven = true;
      bool present = false;
      std::string unit;
      if (!readTextOrNull(reader, name, &present, &unit)) return false;
      // null stands for a plain number and "micros" for a time; another unit is refused, not
      // passed on as a number of unknown meaning.
      if (present && unit != "micros") return wrong(reader, name, "null or \"micros\"");
      metric->kind = present ? MetricKind::time : MetricKind::number;
      return true;
    }
    if (key == "succeeded") {
      if (isNull(reader)) return readLiteral(reader, "null");
      succeeded = true;
      return readMetricFigures(reader, name, &metric->succeeded);
    }
    int index = fieldIndex(fields, key);
    if (index >= 0 && !markSeen(reader, &fields, index)) return false;
    if (index == 0) return readCount(reader, name, &metric->all.runs);
    if (index > 0) return readMetricNumber(reader, name, values[index]);
    return skipValue(reader, name);
  });
  if (!read || !allSeen(reader, fields, what)) return false;
  if (!named || !unitGiven) return fail(reader, placeOf(reader) + what + (named ? ": no unit" : ": no name"));
  if (metric->all.runs == 0) return wrong(reader, what + ".runs", "1 or more");
  // Without figures of their own, the successful runs have those of all runs, as the export gives
  // them apart only when they differ. This has to wait until the object is complete, for
  // "succeeded" may come before the figures.
  if (!succeeded) metric->succeeded = metric->all;
  return true;
}

bool readMetrics(Reader* reader, std::vector<MetricSummary>* metrics, const std::string& of = "summary.metrics") {
  return readArray(reader, of, [&](uint64_t index) {
    std::string what = of + "[" + std::to_string(index) + "]";
    metrics->emplace_back();
    if (!readMetric(reader, what, &metrics->back())) return false;
    // Names have to be unique because readRunMetrics finds a run's metric by name and takes the
    // first match.
    for (size_t i = 0; i + 1 < metrics->size(); ++i) {
      if ((*metrics)[i].name == metrics->back().name) return wrong(reader, what + ".name", "a name not given before");
    }
    return true;
  });
}

bool readMetricFaults(Reader* reader, MetricFaults* faults) {
  return readObject(reader, "summary.metricFaults", [&](const std::string& key) {
    std::string name = "summary.metricFaults." + key;
    if (key == "badLines") return readCount(reader, name, &faults->badLines);
    if (key == "badRuns") return readCount(reader, name, &faults->badRuns);
    if (key == "cutRuns") return readCount(reader, name, &faults->cutRuns);
    if (key == "notFileRuns") return readCount(reader, name, &faults->notFileRuns);
    return skipValue(reader, name);
  });
}

// A run's "metrics": each a metric its batch's summary names.
bool readRunMetrics(Reader* reader) {
  std::vector<double>& values = reader->metricValues;
  // NaN marks a metric the run did not give. It also serves to detect a repeated key, as a JSON
  // number cannot be NaN. The places follow metricNames, which readBatch fills from the summary
  // before the runs begin.
  values.assign(reader->metricNames.size(), std::nan(""));
  return readObject(reader, "metrics", [&](const std::string& key) {
    std::string name = "metrics." + key;
    size_t place = 0;
    while (place < reader->metricNames.size() && reader->metricNames[place].name != key) ++place;
    if (place == reader->metricNames.size()) return wrong(reader, name, "a metric the batch's summary names");
    if (!std::isnan(values[place])) return fail(reader, placeOf(reader) + name + ": given twice");
    return readMetricNumber(reader, name, &values[place]);
  });
}

bool readFailureKind(Reader* reader, const std::string& what, FailureKind* kind) {
  std::string name;
  if (!readText(reader, what, &name)) return false;
  // The spellings come from failureKindName, but the kinds to try are listed here: a kind missing
  // from the list is refused when an export holds it.
  for (FailureKind known : {FailureKind::exit, FailureKind::signal, FailureKind::timeout, FailureKind::wait}) {
    if (name == failureKindName(known)) {
      *kind = known;
      return true;
    }
  }
  return wrong(reader, what, "exit, signal, timeout or wait");
}

constexpr std::string_view kFailureFields[] = {"kind", "code", "count"};

bool readFailures(Reader* reader, const std::string& what, std::vector<Failure>* failures) {
  return readArray(reader, what, [&](uint64_t index) {
    std::string name = what + "[" + std::to_string(index) + "]";
    Failure failure{FailureKind::exit, 0, 0};
    bool hasCode = false;
    uint64_t code = 0;
    Fields fields{kFailureFields, 3, 0};
    bool read = readObject(reader, name, [&](const std::string& key) {
      int at = fieldIndex(fields, key);
      if (at >= 0 && !markSeen(reader, &fields, at)) return false;
      if (at == 0) return readFailureKind(reader, name + ".kind", &failure.kind);
      if (at == 1) return readCountOrNull(reader, name + ".code", &hasCode, &code, UINT32_MAX);
      if (at == 2) return readCount(reader, name + ".count", &failure.count);
      return skipValue(reader, name);
    });
    if (!read || !allSeen(reader, fields, name)) return false;
    // True in both forbidden cases: a timeout with a code, and any other kind without one. Tested
    // after the object, since "code" may come before "kind".
    if (hasCode == (failure.kind == FailureKind::timeout)) {
      return wrong(reader, name + ".code", failure.kind == FailureKind::timeout ? "null for a timeout" : "a number");
    }
    failure.code = static_cast<uint32_t>(code);
    failures->push_back(failure);
    return true;
  });
}

constexpr std::string_view kBinFields[] = {"fromMicros", "toMicros", "count"};

bool readHistogram(Reader* reader, const std::string& what, std::vector<Bin>* bins) {
  return readArray(reader, what, [&](uint64_t index) {
    std::string name = what + "[" + std::to_string(index) + "]";
    Bin bin{0, 0, 0};
    Fields fields{kBinFields, 3, 0};
    bool read = readObject(reader, name, [&](const std::string& key) {
      int at = fieldIndex(fields, key);
      if (at >= 0 && !markSeen(reader, &fields, at)) return false;
      if (at == 0) return readCount(reader, name + ".fromMicros", &bin.fromMicros);
      if (at == 1) return readCount(reader, name + ".toMicros", &bin.toMicros);
      if (at == 2) return readCount(reader, name + ".count", &bin.count);
      return skipValue(reader, name);
    });
    if (!read || !allSeen(reader, fields, name)) return false;
    bins->push_back(bin);
    return true;
  });
}

constexpr std::string_view kLateFields[] = {"count", "medianMicros", "p99Micros", "maxMicros"};
constexpr std::string_view kRateFields[] = {"asked", "achieved", "late", "responseMicros"};

constexpr std::string_view kStageFields[] = {"stage",   "fromRate", "toRate",         "startSeconds",
                                             "seconds", "due",      "runs",           "achieved",
                                             "late",    "dropped",  "responseMicros", "serviceMicros"};

// Reads one stage of a paced batch's plan. The twelve listed fields are required, while "metrics"
// is optional and so handled before the switch.
bool readStage(Reader* reader, const std::string& what, StageSummary* stage) {
  Fields fields{kStageFields, 12, 0};
  uint64_t number = 0;
  bool bounded = false;
  bool read = readObject(reader, what, [&](const std::string& key) {
    int at = fieldIndex(fields, key);
    if (at >= 0 && !markSeen(reader, &fields, at)) return false;
    std::string name = what + "." + key;
    if (at < 0 && key == "metrics") return readMetrics(reader, &stage->metrics, name);
    switch (at) {
      case 0:
        return readCount(reader, name, &number, INT32_MAX);
      case 1:
        return readDecimal(reader, name, &stage->fromRate);
      case 2:
        return readDecimal(reader, name, &stage->toRate);
      case 3:
        return readDecimal(reader, name, &stage->startSeconds);
      case 4:
        return readDecimal(reader, name, &stage->seconds);
      case 5:
        return readCount(reader, name, &stage->due);
      case 6:
        return readCount(reader, name, &stage->runs);
      case 7:
        return readDecimal(reader, name, &stage->achieved);
      case 8:
        return readCount(reader, name, &stage->lateCount);
      case 9:
        // null leaves dropped at the value the empty StageSummary gave it; whether it was null is
        // not kept.
        return readCountOrNull(reader, name, &bounded, &stage->dropped, kInt64Max);
      case 10:
        return readTimes(reader, name, &stage->response);
      case 11:
        return readTimes(reader, name, &stage->service);
      default:
        return skipValue(reader, name);
    }
  });
  if (!read || !allSeen(reader, fields, what)) return false;
  // At this point the runs in response and service are only readTimes' marks. With 0 runs both
  // must have been null, with any runs both must have been given; one message serves for either.
  if ((stage->runs == 0) != (stage->response.runs == 0) || (stage->runs == 0) != (stage->service.runs == 0)) {
    return wrong(reader, what + ".responseMicros", stage->runs == 0 ? "null without runs" : "the times of its runs");
  }
  stage->stage = static_cast<int32_t>(number);
  // Now the marks are replaced by the real count, which the times' own objects do not carry.
  stage->response.runs = stage->runs;
  stage->service.runs = stage->runs;
  return true;
}

bool readStages(Reader* reader, const std::string& what, std::vector<StageSummary>* stages) {
  return readArray(reader, what, [&](uint64_t index) {
    StageSummary stage{};
    if (!readStage(reader, what + "[" + std::to_string(index) + "]", &stage)) return false;
    stages->push_back(stage);
    return true;
  });
}

// Leaves response.runs as readTimes' mark of 0 or 1, because a rate holds no run count of its own;
// readSummary puts it in once the batch's is known.
bool readRate(Reader* reader, const std::string& what, RateSummary* rate) {
  Fields fields{kRateFields, 4, 0};
  bool read = readObject(reader, what, [&](const std::string& key) {
    int at = fieldIndex(fields, key);
    if (at >= 0 && !markSeen(reader, &fields, at)) return false;
    if (at < 0 && key == "stages") return readStages(reader, what + ".stages", &rate->stages);
    if (at == 0) return readDecimal(reader, what + ".asked", &rate->asked);
    if (at == 1) return readDecimal(reader, what + ".achieved", &rate->achieved);
    if (at == 3) return readTimes(reader, what + ".responseMicros", &rate->response);
    if (at != 2) return skipValue(reader, what);
    // The nested object has its own record of seen fields, so that its names neither count towards
    // the rate's nor clash with them.
    Fields late{kLateFields, 4, 0};
    std::string name = what + ".late";
    return readObject(reader, name,
                      [&](const std::string& field) {
                        int index = fieldIndex(late, field);
                        if (index >= 0 && !markSeen(reader, &late, index)) return false;
                        if (index == 0) return readCount(reader, name + ".count", &rate->lateCount);
                        if (index == 1) return readDecimal(reader, name + ".medianMicros", &rate->latenessMedianMicros);
                        if (index == 2) return readCount(reader, name + ".p99Micros", &rate->latenessP99Micros);
                        if (index == 3) return readCount(reader, name + ".maxMicros", &rate->latenessMaxMicros);
                        return skipValue(reader, name);
                      }) &&
           allSeen(reader, late, name);
  });
  return read && allSeen(reader, fields, what);
}

constexpr std::string_view kCpuFields[] = {"user", "system", "meanPerRun", "maxPerRun"};
constexpr std::string_view kMemoryFields[] = {"meanPeak", "maxPeak"};
constexpr std::string_view kSummaryFields[] = {"runs",          "failed",    "failures",  "runsPerSecond",
                                               "runTimeMicros", "cpuMicros", "memoryKiB", "histogram"};

constexpr std::string_view kSucceededFields[] = {"runs", "runTimeMicros", "responseMicros"};

// The successful runs' figures, when some failed; null when none did.
bool readSucceeded(Reader* reader, BatchFigures* summary, bool* given) {
  // null is treated like an absent field: given stays false and readSummary decides what the
  // successful runs' figures are.
  if (isNull(reader)) return readLiteral(reader, "null");
  *given = true;
  Fields fields{kSucceededFields, 3, 0};
  uint64_t runs = 0;
  bool read = readObject(reader, "summary.succeeded", [&](const std::string& key) {
    int at = fieldIndex(fields, key);
    if (at >= 0 && !markSeen(reader, &fields, at)) return false;
    if (at == 0) return readCount(reader, "summary.succeeded.runs", &runs);
    if (at == 1) return readTimes(reader, "summary.succeeded.runTimeMicros", &summary->succeeded);
    if (at == 2) return readTimes(reader, "summary.succeeded.responseMicros", &summary->rate.succeededResponse);
    return skipValue(reader, "summary.succeeded." + key);
  });
  if (!read) return false;
  // The count and the times have to agree: 0 runs go with null times, and 1 or more with times
  // given.
  if ((runs == 0) != (summary->succeeded.runs == 0)) {
    return wrong(reader, "summary.succeeded.runTimeMicros", runs == 0 ? "null without runs" : "the times of its runs");
  }
  summary->succeeded.runs = runs;
  summary->rate.succeededResponse.runs = runs;
  return true;
}

// A largest peak of 0 is no measure, as a run's is not. Always true.
bool knownPeaksOnly(BatchFigures* summary) {
  if (summary->maxPeakKiB == 0) summary->peakKnown = false;
  return true;
}

// Starts from empty figures and fills them field by field. The steps after the object need several
// fields at once, so they have to wait for its end. noise is kept apart as written, because
// BatchFigures is not where it goes.
bool readSummary(Reader* reader, BatchFigures* summary, nlohmann::ordered_json* noise) {
  *summary = BatchFigures{};
  bool succeededGiven = false;
  Fields fields{kSummaryFields, 8, 0};
  bool read = readObject(reader, "summary", [&](const std::string& key) {
    int at = fieldIndex(fields, key);
    if (at >= 0 && !markSeen(reader, &fields, at)) return false;
    switch (at) {
      case 0:
        return readCount(reader, "summary.runs", &summary->runs);
      case 1:
        return readCount(reader, "summary.failed", &summary->failed);
      case 2:
        return readFailures(reader, "summary.failures", &summary->failures);
      case 3:
        return readDecimal(reader, "summary.runsPerSecond", &summary->runsPerSecond);
      case 4:
        return readTimes(reader, "summary.runTimeMicros", &summary->runTime);
      case 5: {
        Fields cpu{kCpuFields, 4, 0};
        return readObject(reader, "summary.cpuMicros",
                          [&](const std::string& field) {
                            int index = fieldIndex(cpu, field);
                            if (index >= 0 && !markSeen(reader, &cpu, index)) return false;
                            std::string name = "summary.cpuMicros." + field;
                            if (index == 0) return readCount(reader, name, &summary->userMicros);
                            if (index == 1) return readCount(reader, name, &summary->systemMicros);
                            if (index == 2) return readDecimal(reader, name, &summary->cpuMeanPerRun);
                            if (index == 3) return readCount(reader, name, &summary->cpuMaxPerRun);
                            return skipValue(reader, name);
                          }) &&
               allSeen(reader, cpu, "summary.cpuMicros");
      }
      case 6: {
        Fields memory{kMemoryFields, 2, 0};
        return readObject(reader, "summary.memoryKiB",
                          [&](const std::string& field) {
                            int index = fieldIndex(memory, field);
                            if (index >= 0 && !markSeen(reader, &memory, index)) return false;
                            std::string name = "summary.memoryKiB." + field;
                            // Null where no run's peak could be known.
                            if (isNull(reader)) return readLiteral(reader, "null");
                            // One peak that is not null is enough to count the peaks as known;
                            // knownPeaksOnly takes that back after both fields are read if the
                            // largest is 0.
                            summary->peakKnown = true;
                            if (index == 0) return readDecimal(reader, name, &summary->meanPeakKiB);
                            if (index == 1) return readCount(reader, name, &summary->maxPeakKiB);
                            return skipValue(reader, name);
                          }) &&
               allSeen(reader, memory, "summary.memoryKiB") && knownPeaksOnly(summary);
      }
      case 7:
        return readHistogram(reader, "summary.histogram", &summary->histogram);
      default:
        if (key == "rate") {
          // The mere presence of "rate" makes the batch a paced one.
          summary->paced = true;
          return readRate(reader, "summary.rate", &summary->rate);
        }
        if (key == "succeeded") return readSucceeded(reader, summary, &succeededGiven);
        // Kept as written, for a merge to copy.
        if (key == "noise") return readObjectOrNull(reader, "summary.noise", noise);
        if (key == "metrics") return readMetrics(reader, &summary->metrics);
        if (key == "metricFaults") return readMetricFaults(reader, &summary->metricFaults);
        return skipValue(reader, "summary." + key);
    }
  });
  if (!read || !allSeen(reader, fields, "summary")) return false;
  // runTime.runs is still readTimes' mark here, and gets the true count just below. The order
  // matters: the copy into succeeded further down must take the corrected count.
  if ((summary->runs == 0) != (summary->runTime.runs == 0)) {
    return wrong(reader, "summary.runTimeMicros", summary->runs == 0 ? "null without runs" : "the times of its runs");
  }
  summary->runTime.runs = summary->runs;
  if (summary->paced) summary->rate.response.runs = summary->runs;
  // No run failed: the successful runs are all of them. Some failed but the
  // export is older than the figure: it stays absent.
  if (summary->failed == 0) {
    summary->succeeded = summary->runTime;
    summary->rate.succeededResponse = summary->rate.response;
  }
  // With 3 failed runs and no "succeeded" object this is true, so that empty figures are not taken
  // for measured ones. With no failed run the copy above has filled them in.
  summary->succeededAbsent = summary->failed > 0 && !succeededGiven;
  return true;
}

// ------------------------------------------------------------- runs ----

constexpr std::string_view kRunFields[] = {"worker", "run",   "startMicros", "micros",       "exit",
                                           "signal", "error", "userMicros",  "systemMicros", "peakKiB"};

// What a batch's runs add up to, to check its summary against.
struct Tally {
  uint64_t runs;
  uint64_t failed;
};

// Reads one run's object into the caller's record and leaves it consistent: end tells whether code
// is an exit code or a signal.
bool readRun(Reader* reader, RunRecord* run) {
  Fields fields{kRunFields, 10, 0};
  bool hasExit = false;
  bool hasSignal = false;
  uint64_t exitCode = 0;
  uint64_t signal = 0;
  uint64_t worker = 0;
  std::string error;
  bool hasError = false;
  // The record is used again for each run, so the optional fields are reset here; otherwise a run
  // without them would show the previous run's. -1 stands for no due time.
  run->dueMicros = -1;
  run->metrics = nullptr;
  run->metricCount = 0;
  RunResult& result = run->result;
  bool read = readObject(reader, "", [&](const std::string& key) {
    int at = fieldIndex(fields, key);
    if (at >= 0 && !markSeen(reader, &fields, at)) return false;
    switch (at) {
      case 0:
        return readCount(reader, "worker", &worker, INT32_MAX);
      case 1:
        return readCount(reader, "run", &run->run);
      case 2:
        return readCount(reader, "startMicros", &run->startMicros);
      case 3:
        return readCount(reader, "micros", &run->micros);
      case 4:
        return readCountOrNull(reader, "exit", &hasExit, &exitCode, UINT32_MAX);
      case 5:
        return readCountOrNull(reader, "signal", &hasSignal, &signal, UINT32_MAX);
      case 6:
        return readTextOrNull(reader, "error", &hasError, &error);
      case 7:
        return readCount(reader, "userMicros", &result.userMicroseconds);
      case 8:
        return readCount(reader, "systemMicros", &result.systemMicroseconds);
      case 9: {
        bool known = false;
        if (!readCountOrNull(reader, "peakKiB", &known, &result.peakKiB, kInt64Max)) return false;
        // No process runs in 0 KiB: a 0 is a peak its system could not
        // tell (older Windows exports wrote one), not a measure.
        if (!known || result.peakKiB == 0) result.peakKiB = kPeakUnknown;
        return true;
      }
      default:
        if (key == "dueMicros") {
          uint64_t due = 0;
          if (!readCount(reader, "dueMicros", &due)) return false;
          run->dueMicros = static_cast<int64_t>(due);
          return true;
        }
        if (key == "metrics") {
          if (!readRunMetrics(reader)) return false;
          // These point into the reader's own vectors, without copying, and stay valid until the
          // next run's metrics are read.
          run->metrics = reader->metricValues.data();
          run->metricCount = reader->metricValues.size();
          run->metricNames = &reader->metricNames;
          return true;
        }
        return skipValue(reader, key);
    }
  });
  if (!read) return false;
  if (!allSeen(reader, fields, "")) return false;
  run->worker = static_cast<int32_t>(worker);
  result.timedOut = hasError && error == "timeout";
  if (hasError && error != "timeout" && error != "wait") return wrong(reader, "error", "null, \"timeout\" or \"wait\"");
  bool waitFailed = hasError && error == "wait";
  // After a failed wait neither number may be there. Otherwise exactly one must be: hasExit ==
  // hasSignal is true both when there are two and when there is none. A timeout with exit null and
  // signal 9 passes and ends as signalled, code 9, timedOut set.
  if (waitFailed ? (hasExit || hasSignal) : hasExit == hasSignal) {
    return fail(reader, placeOf(reader) + (waitFailed ? "exit and signal: null after a failed wait"
                                                      : "exit and signal: exactly one of them is a number"));
  }
  result.end = waitFailed ? ChildEnd::unknown : hasExit ? ChildEnd::exited : ChildEnd::signalled;
  result.code = static_cast<uint32_t>(hasExit ? exitCode : signal);
  return true;
}

// Hands each run to the visitor as soon as it is read, so no more than one is held at a time, and
// counts them for readBatch to compare with the summary.
bool readRuns(Reader* reader, Tally* tally) {
  RunRecord run{};
  return readArray(reader, "runs", [&](uint64_t index) {
    reader->run = static_cast<int64_t>(index);
    int next = skipBlanks(reader);
    if (next < 0) return syntax(reader, "the file ends");
    if (next != '{') {
      std::string place = placeOf(reader);
      // Cuts the ", " that placeOf ends with, two characters, so that the line reads "batch 2, run
      // 17: not an object".
      return fail(reader, place.substr(0, place.size() - 2) + ": not an object");
    }
    if (!readRun(reader, &run)) return false;
    ++tally->runs;
    if (runFailed(run.result)) ++tally->failed;
    std::string refused = reader->visitor->run(reader->visitor->context, run);
    // An empty text from the visitor means go on; any other ends the parse and becomes the
    // problem, with the batch and run in front.
    return refused.empty() || fail(reader, placeOf(reader) + refused);
  });
}

// ----------------------------------------------------------- batches ----

constexpr std::string_view kBatchFields[] = {"index", "parallel", "runsPerWorker", "repeat", "start",
                                             "end",   "totalMs",  "wallMicros",    "summary"};

constexpr std::string_view kAbortFields[] = {"check", "brokenSeconds", "atSeconds"};

// A batch that a broken check ended early: which, and when.
bool readAbort(Reader* reader, CheckAbort* abort) {
  // Reads the optional "abortedBy" object. Its presence alone marks the batch as aborted, and then
  // all three of its fields are required.
  Fields fields{kAbortFields, 3, 0};
  bool read = readObject(reader, "abortedBy", [&](const std::string& key) {
    int at = fieldIndex(fields, key);
    if (at >= 0 && !markSeen(reader, &fields, at)) return false;
    std::string name = "abortedBy." + key;
    if (at == 0) return readText(reader, name, &abort->check);
    if (at == 1) return readDecimal(reader, name, &abort->brokenSeconds);
    if (at == 2) return readDecimal(reader, name, &abort->atSeconds);
    return skipValue(reader, name);
  });
  abort->aborted = true;
  return read && allSeen(reader, fields, "abortedBy");
}

// Reads a batch in two halves: first its fields, which go to the visitor as one record, then its
// runs one by one. Afterwards the runs' tally is held against the summary and the visitor is told
// of the end.
bool readBatch(Reader* reader, uint64_t index) {
  // Built here and not with placeOf, since the faults of the batch as a whole should not name a
  // run.
  std::string place = "batch " + std::to_string(index) + ", ";
  reader->batch = static_cast<int64_t>(index);
  reader->run = -1;
  ExportBatch batch{};
  Fields fields{kBatchFields, 9, 0};
  bool ranRuns = false;
  Tally tally{0, 0};
  bool read = readObject(reader, "", [&](const std::string& key) {
    reader->run = -1;
    // The visitor has already been given the batch when the runs arrive, so a field after them
    // would come too late to reach it.
    if (ranRuns) return fail(reader, place + key + ": after the runs, which come last");
    int at = fieldIndex(fields, key);
    if (at >= 0 && !markSeen(reader, &fields, at)) return false;
    switch (at) {
      case 0:
        return readCount(reader, "index", &batch.index);
      case 1:
        return readSmall(reader, "parallel", &batch.parallel);
      case 2:
        return readSmallOrNull(reader, "runsPerWorker", &batch.runsPerWorker);
      case 3:
        return readSmall(reader, "repeat", &batch.repeat);
      case 4:
        return readStamp(reader, "start", &batch.start, &batch.startMicros);
      case 5:
        return readStamp(reader, "end", &batch.end, &batch.endMicros);
      case 6:
        return readCount(reader, "totalMs", &batch.totalMs, UINT32_MAX);
      case 7:
        return readCount(reader, "wallMicros", &batch.wallMicros);
      case 8: {
        if (!readSummary(reader, &batch.summary, &batch.noise)) return false;
        // The runs that follow are read by these names. Clearing them first keeps the previous
        // batch's metrics from being accepted in this one.
        reader->metricNames.clear();
        for (const MetricSummary& metric : batch.summary.metrics) {
          reader->metricNames.push_back(MetricName{metric.name, metric.kind});
        }
        return true;
      }
      default:
        if (key == "runs") {
          // The check for missing fields has to happen here and not at the end of the object,
          // because the visitor is given the batch just below and must get it complete.
          for (size_t i = 0; i < fields.count; ++i) {
            if ((fields.seen & (1u << i)) == 0)
              return fail(reader, place + "no " + std::string(fields.names[i]) + " before the runs");
          }
          if (batch.endMicros < batch.startMicros) return wrong(reader, "end", "before the start");
          std::string refused = reader->visitor->batch(reader->visitor->context, batch);
          if (!refused.empty()) return fail(reader, place + refused);
          ranRuns = true;
          if (!readRuns(reader, &tally)) return false;
          reader->run = -1;
          return true;
        }
        // Only a merge's batches carry these two; the head is marked and the value itself then
        // falls through to be skipped.
        if (key == "shard" || key == "label") reader->head->merged = true;
        // The candidate's values travel with its batch, through a merge too.
        if (key == "parameters") return readObjectOrNull(reader, "parameters", &batch.parameters);
        if (key == "abortedBy") return readAbort(reader, &batch.abort);
        return skipValue(reader, key);
    }
  });
  if (!read) return false;
  // Also vouches for the required fields: they were checked when "runs" was met, so no second
  // check is needed here.
  if (!ranRuns) return fail(reader, place + "no runs (an export written without them?)");
  // A disagreement shows that the export was altered or is incomplete even though its JSON is
  // sound. The visitor has seen the runs by now, so it must not count the batch as good before
  // batchEnd.
  if (tally.runs != batch.summary.runs) {
    return fail(reader, place + "summary.runs: " + std::to_string(batch.summary.runs) + ", but the batch holds " +
                            std::to_string(tally.runs) + " runs");
  }
  if (tally.failed != batch.summary.failed) {
    return fail(reader, place + "summary.failed: " + std::to_string(batch.summary.failed) + ", but " +
                            std::to_string(tally.failed) + " of its runs failed");
  }
  std::string refused = reader->visitor->batchEnd(reader->visitor->context, batch);
  // Back to outside a batch, so that a fault in a later field of the document is not blamed on
  // this one.
  reader->batch = -1;
  return refused.empty() || fail(reader, place + refused);
}

// ---------------------------------------------------------- document ----

constexpr std::string_view kHeadFields[] = {
    "format", "formatVersion", "tool", "host", "label", "command", "settings", "batches", "startSkewMicros", "sweep"};

// Of the verdicts, only what they judged: a merge names it beside its own.
bool readJudged(Reader* reader, ExportHead* head) {
  // The value is read whole and then dropped. A missing "judged", or one that is not text, is no
  // fault and leaves head->judged empty.
  nlohmann::ordered_json comparison;
  if (!readObjectOrNull(reader, "comparison", &comparison)) return false;
  auto judged = comparison.is_object() ? comparison.find("judged") : comparison.end();
  if (comparison.is_object() && judged != comparison.end() && judged->is_string()) {
    head->judged = judged->get<std::string>();
  }
  return true;
}

// Reads the command both as one text and as its words; both are required. Two flags do the work
// that Fields does elsewhere.
bool readCommand(Reader* reader, ExportHead* head) {
  bool hasText = false;
  bool hasWords = false;
  bool read = readObject(reader, "command", [&](const std::string& key) {
    if ((key == "text" && hasText) || (key == "words" && hasWords)) {
      return fail(reader, "command." + key + ": given twice");
    }
    // The flag is set before the value is read, and the comma passes on readText's result.
    if (key == "text") return hasText = true, readText(reader, "command.text", &head->commandText);
    if (key != "words") return skipValue(reader, "command." + key);
    hasWords = true;
    return readArray(reader, "command.words", [&](uint64_t) {
      head->words.emplace_back();
      return readText(reader, "command.words", &head->words.back());
    });
  });
  if (!read) return false;
  if (!hasText || !hasWords) return fail(reader, hasText ? "command: no words" : "command: no text");
  return true;
}

// Requires neither name nor version: what is absent stays empty in the head. The "tool" object
// itself is required by the document.
bool readTool(Reader* reader, ExportHead* head) {
  bool read = readObject(reader, "tool", [&](const std::string& key) {
    if (key == "name") return readText(reader, "tool.name", &head->toolName);
    if (key == "version") return readText(reader, "tool.version", &head->toolVersion);
    return skipValue(reader, "tool." + key);
  });
  return read;
}

bool readSettings(Reader* reader, ExportHead* head) {
  // The settings are kept as written, with unknown ones among them, so that a later writer can
  // repeat them. Only startAt is looked into.
  if (!readGeneric(reader, "settings", &head->settings, 0)) return false;
  if (!head->settings.is_object()) return wrong(reader, "settings", "an object");
  auto startAt = head->settings.find("startAt");
  if (startAt != head->settings.end() && !startAt->is_null()) {
    int64_t micros = 0;
    // micros is thrown away; the parse only shows that the stamp can be read, and the text is what
    // the head keeps.
    if (!startAt->is_string() || !readUtcStamp(startAt->get<std::string>(), &micros)) {
      return wrong(reader, "settings.startAt", "null or a UTC stamp");
    }
    head->startAt = startAt->get<std::string>();
  }
  return true;
}

// Reads the whole export. The keys may come in any order, and the merged layout has command and
// settings after the batches, so a visitor called during the batches cannot count on the head
// being filled, nor on its merged flag, before the parse has ended.
bool readDocument(Reader* reader) {
  ExportHead* head = reader->head;
  Fields fields{kHeadFields, 10, 0};
  int first = skipBlanks(reader);
  // With a failed source the empty text leaves problem empty, as readExport reports that case by
  // its outcome.
  if (first < 0) return fail(reader, reader->failed ? "" : "empty, not an export");
  if (first != '{') {
    // Reading the value first separates two cases: a file that is not JSON gets a fault with its
    // byte, and sound JSON such as a list is told that it is no export.
    if (!skipValue(reader, "")) return false;
    return fail(reader, "not a Vellomat export (not a JSON object)");
  }
  bool read = readObject(reader, "", [&](const std::string& key) {
    int at = fieldIndex(fields, key);
    if (at >= 0 && !markSeen(reader, &fields, at)) return false;
    switch (at) {
      case 0: {
        std::string format;
        if (!readText(reader, "format", &format)) return false;
        return format == "vellomat-export" ||
               fail(reader, "not a Vellomat export (format " +
                                nlohmann::json(format).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                                ")");
      }
      case 1: {
        Number version{};
        int c = skipBlanks(reader);
        if ((c != '-' && (c < '0' || c > '9')) || !readNumber(reader, &version)) {
          // A fault from the grammar check stands; without one the value is of another kind, and
          // the message says so.
          return reader->problem.empty() ? wrong(reader, "formatVersion", "a number") : false;
        }
        if (version.whole && !version.negative && version.magnitude == 2) return true;
        return fail(reader, "export format version " +
                                (version.whole && version.fits
                                     ? std::string(version.negative ? "-" : "") + std::to_string(version.magnitude)
                                     : std::string("not whole")) +
                                ", this program reads version 2");
      }
      case 2:
        return readTool(reader, head);
      case 3:
        return readTextOrNull(reader, "host", &head->hasHost, &head->host);
      case 4:
        return readTextOrNull(reader, "label", &head->hasLabel, &head->label);
      case 5:
        return readCommand(reader, head);
      case 6:
        return readSettings(reader, head);
      case 7:
        return readArray(reader, "batches", [&](uint64_t index) { return readBatch(reader, index); });
      case 8: {
        if (isNull(reader)) return head->hasSkew = false, readLiteral(reader, "null");
        Number skew{};
        int c = skipBlanks(reader);
        // Unlike a count, a skew may be negative, so it is read as a Number. The limit on
        // magnitude keeps the negation below within int64_t.
        if ((c != '-' && (c < '0' || c > '9')) || !readNumber(reader, &skew) || !skew.whole || !skew.fits ||
            skew.magnitude > kInt64Max) {
          return reader->problem.empty() ? wrong(reader, "startSkewMicros", "null or a whole number") : false;
        }
        head->hasSkew = true;
        head->skewMicros = skew.negative ? -static_cast<int64_t>(skew.magnitude) : static_cast<int64_t>(skew.magnitude);
        return true;
      }
      case 9:
        return readGeneric(reader, "sweep", &head->sweep, 0);
      default:
        if (key == "machine") return readObjectOrNull(reader, "machine", &head->machine);
        if (key == "interrupted") {
          bool interrupted = false;
          return readTextOrNull(reader, "interrupted", &interrupted, &head->interrupted);
        }
        // Marks the layout only; the values themselves are skipped further down.
        if (key == "shards" || key == "merged") head->merged = true;
        if (key == "capacity") return readGeneric(reader, "capacity", &head->capacity, 0);
        if (key == "comparison") return readJudged(reader, head);
        return skipValue(reader, key);
    }
  });
  if (!read) return false;
  // Only blanks may follow the closing brace.
  if (skipBlanks(reader) >= 0) return syntax(reader, "more after the document");
  // skipBlanks gives -1 for a failing source as well as for the end, so a read error at this point
  // must not pass for a complete document.
  if (reader->failed) return false;
  // Bit 0 is "format". Its absence gets its own message before the general check, since JSON
  // without it is most likely some other file.
  if ((fields.seen & 1u) == 0) return fail(reader, "not a Vellomat export (no format)");
  return allSeen(reader, fields, "");
}

}  // namespace

// Parses one export from any source of bytes. When the result is not read, the head may be partly
// filled and the visitor may already have been given batches and runs, so the caller has to
// discard both. problem is written only for refused.
ReadOutcome readExport(const ByteSource& source, ExportHead* head, const ExportVisitor& visitor, std::string* problem) {
  *head = ExportHead{};
  // The values follow the order of Reader's members, so a member added in the middle needs one
  // here too; the two metric vectors at the end have their own defaults.
  Reader reader{source,   std::vector<char>(source.pieceBytes > 0 ? source.pieceBytes : kPieceBytes),
                0,        0,
                0,        false,
                {},       -1,
                -1,       head,
                &visitor, {},
                {}};
  bool read = readDocument(&reader);
  // Asked before anything else: to the parser a failing source looks like a file cut short, and
  // the fault it noted about that would mislead.
  if (reader.failed) return ReadOutcome::unreadable;
  if (read) return ReadOutcome::read;
  *problem = reader.problem;
  return ReadOutcome::refused;
}

namespace {

// Fits readInputFile to the shape ByteSource calls: context is the open InputFile that
// readExportFile passes in.
int64_t readFromFile(void* context, char* buffer, size_t count) {
  return readInputFile(static_cast<InputFile*>(context), buffer, count);
}

}  // namespace

ReadOutcome readExportFile(const Char* path, ExportHead* head, const ExportVisitor& visitor, std::string* problem) {
  // A file that cannot be opened gives the same outcome as one that fails while being read; the
  // visitor is not called and problem is left alone.
  InputFile* file = openInputFile(path);
  if (file == nullptr) return ReadOutcome::unreadable;
  // The piece size 0 asks for kPieceBytes. The outcome is held in a variable so that the file is
  // closed whether the export was read, refused or unreadable.
  ReadOutcome outcome = readExport(ByteSource{file, readFromFile, 0}, head, visitor, problem);
  closeInputFile(file);
  return outcome;
}
