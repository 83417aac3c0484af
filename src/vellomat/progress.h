// A line on standard error that says how far a batch has come, rewritten a
// few times a second once the batch has lasted long enough for a user to
// wonder. Children that write to the same terminal share it: each frame
// leaves the cursor at the line's start, so that a child's line writes
// over it and the next frame comes below.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "vellomat/runs.h"

struct Progress {
  std::string title;              // "-p 4, batch 2 of 6", or "warm-up"
  const RunLog* log;              // runs ended so far
  std::atomic<uint64_t> planned;  // runs of the workers started so far
  std::atomic<uint64_t> started;  // the batch's start, once its stamp is out; 0 before
  std::atomic<bool> finished;
  int columns;  // of the terminal
  ThreadGroup* thread;
  bool paced = false;          // --rate or --duration: the line shows the achieved rate
  double durationSeconds = 0;  // --duration, or 0: the planned runs tell the end
  bool shared = false;         // the children write to the same terminal (--output=inherit)
};

// No frame before a batch has lasted this long (or, when batches print
// nothing as they end, the session): a shorter one is over before a line
// would help.
constexpr double kFirstFrameSeconds = 2;

// True when a progress line may be shown: standard error is a terminal.
bool wantsProgress();

// Starts the line's thread, which waits for startProgress before it draws
// anything; no line when the system refuses the thread.
void openProgress(Progress* progress);
void startProgress(Progress* progress);
// Wipes the line and ends its thread.
void closeProgress(Progress* progress);

// One frame, cut to the terminal's width.
std::string progressFrame(const std::string& title, uint64_t done, uint64_t planned, double seconds, int columns);

// One frame of a paced batch: the runs ended, the time, with --duration of
// how much, and the runs ended per second so far.
std::string pacedFrame(const std::string& title, uint64_t done, uint64_t planned, double seconds,
                       double durationSeconds, int columns);
