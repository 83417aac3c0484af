// Fuzzes the export reader: any bytes are read or refused, never a crash;
// a refusal is one line; and the bytes handed over in pieces of a few bytes
// give the same outcome, runs and fault as when handed over at once.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "format/exportread.h"

namespace {

struct Bytes {
  const uint8_t* data;
  size_t size;
  size_t at;
  size_t piece;
};

int64_t readBytes(void* context, char* buffer, size_t count) {
  auto* bytes = static_cast<Bytes*>(context);
  size_t take = std::min({count, bytes->piece, bytes->size - bytes->at});
  for (size_t i = 0; i < take; ++i) buffer[i] = static_cast<char>(bytes->data[bytes->at + i]);
  bytes->at += take;
  return static_cast<int64_t>(take);
}

struct Seen {
  uint64_t batches;
  uint64_t runs;
  uint64_t micros;
};

std::string onBatch(void* context, const ExportBatch&) {
  ++static_cast<Seen*>(context)->batches;
  return {};
}

std::string onRun(void* context, const RunRecord& run) {
  auto* seen = static_cast<Seen*>(context);
  ++seen->runs;
  seen->micros += run.micros;
  return {};
}

std::string onBatchEnd(void*, const ExportBatch&) { return {}; }

struct Reading {
  ReadOutcome outcome;
  std::string problem;
  Seen seen;
};

Reading readInPieces(const uint8_t* data, size_t size, size_t piece) {
  Bytes bytes{data, size, 0, piece};
  Reading reading{ReadOutcome::read, {}, {0, 0, 0}};
  ExportHead head{};
  ExportVisitor visitor{&reading.seen, onBatch, onRun, onBatchEnd};
  reading.outcome = readExport(ByteSource{&bytes, readBytes, 4096}, &head, visitor, &reading.problem);
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t piece = 1 + data[0] % 7;
  Reading whole = readInPieces(data + 1, size - 1, size);
  Reading pieces = readInPieces(data + 1, size - 1, piece);
  if (whole.outcome != pieces.outcome || whole.problem != pieces.problem) std::abort();
  if (whole.seen.runs != pieces.seen.runs || whole.seen.micros != pieces.seen.micros) std::abort();
  if (whole.outcome == ReadOutcome::refused &&
      (whole.problem.empty() || whole.problem.find('\n') != std::string::npos)) {
    std::abort();
  }
  return 0;
}
