// A line on standard error that says how far a batch has come, rewritten a
// few times a second while the children's output goes elsewhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform.h"
#include "runs.h"

struct Progress {
  std::string title;              // "-p 4, batch 2 of 6", or "warm-up"
  const RunLog* log;              // runs ended so far
  std::atomic<uint64_t> planned;  // runs of the workers started so far
  std::atomic<uint64_t> started;  // the batch's start, once its stamp is out; 0 before
  std::atomic<bool> finished;
  int columns;  // of the terminal
  ThreadGroup* thread;
};

// True when a progress line may be shown: standard error is a terminal the
// children do not write to.
bool wantsProgress(ChildOutput output);

// Starts the line's thread, which waits for startProgress before it draws
// anything; no line when the system refuses the thread.
void openProgress(Progress* progress);
void startProgress(Progress* progress);
// Wipes the line and ends its thread.
void closeProgress(Progress* progress);

// One frame, cut to the terminal's width.
std::string progressFrame(const std::string& title, uint64_t done, uint64_t planned, double seconds, int columns);
