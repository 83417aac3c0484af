// The one reader of the JSON export, format version 2 (doc/export-format.md).
//
// It reads a document front to back, once, in pieces, so that an export of
// millions of runs never lies in memory whole and a pipe works as well as a
// file. Every field it takes is checked (type, range, UTF-8); the first
// fault ends the reading with one line that names its place, such as
// "batch 2, run 17, micros: not a whole number from 0 to 9223372036854775807".
// The head and each batch are handed over as they end, each run as it is
// read; nothing of the runs is kept.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "format/export.h"
#include "model/runs.h"
#include "platform/platform.h"

// What a reading does with what it reads. Each returns an empty text to
// go on, or the fault that ends the reading (the place is added to it).
struct ExportVisitor {
  void* context;
  // A batch's fields, before its runs (a batch's runs are its last field).
  std::string (*batch)(void* context, const ExportBatch& batch);
  std::string (*run)(void* context, const RunRecord& run);
  // After the batch's runs, which agreed with its summary.
  std::string (*batchEnd)(void* context, const ExportBatch& batch);
};

enum class ReadOutcome { read, unreadable, refused };

// Where the bytes come from: up to count bytes into buffer, 0 at the end,
// -1 when the source fails.
struct ByteSource {
  void* context;
  int64_t (*read)(void* context, char* buffer, size_t count);
  size_t pieceBytes;  // how many bytes to ask for at a time; 0 for 1 MiB
};

// Reads one export. head is filled as the document is read (its fields may
// come before or after the batches). On refused, *problem holds the fault
// with its place, without the file's name.
ReadOutcome readExport(const ByteSource& source, ExportHead* head, const ExportVisitor& visitor, std::string* problem);

// The same over a file or a pipe, by name.
ReadOutcome readExportFile(const Char* path, ExportHead* head, const ExportVisitor& visitor, std::string* problem);
