// The progress line; see progress.h.

#include "vellomat/progress.h"

#include <algorithm>
#include <cstdio>

#include "report/report.h"

namespace {

// Draws a batch's progress on standard error from a thread of its own, which wakes at a fixed
// interval, reads the shared counters and rewrites one line. The calls go in the order
// openProgress, startProgress, closeProgress: the thread exists after the first, may draw after
// the second, and is joined in the last before the line is wiped. The atomics started and finished
// carry those steps to the thread. A null thread means there is no line, and the later calls then
// do nothing.
constexpr uint32_t kFrameMilliseconds = 250;

// Blanks between two carriage returns: the first goes back to the line's start, the last leaves
// the cursor there. For 80 columns that is 79 blanks, as wide as the longest frame and one short
// of wrapping.
std::string wipe(int columns) {
  std::string blank(static_cast<size_t>(std::max(columns - 1, 0)) + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  return blank;
}

void draw(const std::string& frame) {
#ifdef VELLOMAT_WIDE
  // The wide build copies each char into a wider one, while the other passes the frame on without
  // a copy.
  Text text(frame.begin(), frame.end());
#else
  const Text& text = frame;
#endif
  writeStandardError(text.data(), text.size());
}

int progressProc(void* parameter) {
  auto* progress = static_cast<Progress*>(parameter);
  while (!progress->finished.load()) {
    sleepMilliseconds(kFrameMilliseconds);
    // Read again after each sleep, because the batch may have started or finished meanwhile; 0
    // means that its start is not yet known.
    uint64_t started = progress->started.load();
    // Once the line has been wiped for a stop, nothing more is drawn on it.
    if (started == 0 || progress->finished.load() || !closingTextSet()) continue;
    double seconds = static_cast<double>(readMicroseconds() - started) / 1e6;
    // A batch of a quiet session shows once the session has lasted as long.
    uint64_t quiet = progress->log->quietSinceMicros;
    // Without a quiet session this stays 0, so the batch's own time alone decides whether a frame
    // is due.
    double session = quiet > 0 ? static_cast<double>(readMicroseconds() - quiet) / 1e6 : 0;
    if (seconds < kFirstFrameSeconds && session < kFirstFrameSeconds) continue;
    uint64_t done = progress->log->done.load(std::memory_order_relaxed);
    std::string frame =
        progress->paced ? pacedFrame(progress->title, done, progress->planned.load(), seconds,
                                     progress->durationSeconds, progress->columns)
                        : progressFrame(progress->title, done, progress->planned.load(), seconds, progress->columns);
    // The closing carriage return puts the cursor back at the line's start, where a child's output
    // can write over the frame.
    draw(progress->shared ? frame + '\r' : frame);
  }
  return 0;
}

}  // namespace

bool wantsProgress() { return standardErrorIsTerminal(); }

namespace {

// Only ever shortens the text, then puts the carriage return in front, which takes no column. With
// a width of 1 or less the text stays uncut.
std::string fitted(std::string text, int columns) {
  size_t room = columns > 1 ? static_cast<size_t>(columns - 1) : text.size();
  text.resize(std::min(text.size(), room), ' ');
  text.insert(text.begin(), '\r');
  return text;
}

}  // namespace

std::string pacedFrame(const std::string& title, uint64_t done, uint64_t planned, double seconds,
                       double durationSeconds, int columns) {
  double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  return fitted(durationSeconds > 0 ? formatted("%s: %llu runs, %.1f s of %.1f s, %.1f runs/s", title.c_str(),
                                                static_cast<unsigned long long>(done), seconds, durationSeconds, rate)
                                    : formatted("%s: %llu of %llu runs, %.1f s, %.1f runs/s", title.c_str(),
                                                static_cast<unsigned long long>(done),
                                                static_cast<unsigned long long>(planned), seconds, rate),
                columns);
}

std::string progressFrame(const std::string& title, uint64_t done, uint64_t planned, double seconds, int columns) {
  std::string text;
  if (done == 0) {
    // Nothing to estimate from yet.
    text = formatted("%s: %llu of %llu runs, %.1f s", title.c_str(), static_cast<unsigned long long>(done),
                     static_cast<unsigned long long>(planned), seconds);
  } else {
    // Assumes the remaining runs go at the average pace so far: 30 of 120 runs in 10 s leave 10 *
    // 90 / 30 = 30 s. The min keeps the unsigned subtraction from wrapping when done is above
    // planned.
    double left = seconds * static_cast<double>(planned - std::min(done, planned)) / static_cast<double>(done);
    text = formatted("%s: %llu of %llu runs, %.1f s, about %.1f s left", title.c_str(),
                     static_cast<unsigned long long>(done), static_cast<unsigned long long>(planned), seconds, left);
  }
  // One column short of the width, so the terminal never wraps the line.
  size_t room = columns > 1 ? static_cast<size_t>(columns - 1) : text.size();
  text.resize(std::min(text.size(), room), ' ');
  text.insert(text.begin(), '\r');
  return text;
}

void openProgress(Progress* progress) {
  progress->columns = standardErrorColumns();
  // An unknown width falls back to 80 columns, so that frames are still cut and the wipe has a
  // length.
  if (progress->columns <= 0) progress->columns = 80;
  progress->thread = createThreadGroup(progressProc, progress);
  // The line is a courtesy: a batch whose thread the system refuses has none.
  if (progress->thread != nullptr && !startThread(progress->thread)) {
    // The group exists although its thread did not start, so it is released here; the null pointer
    // then tells the later calls that there is no line.
    joinThreads(progress->thread);
    progress->thread = nullptr;
  }
}

void startProgress(Progress* progress) {
  if (progress->thread == nullptr) return;
  // Set before started, because the thread draws no frame without a closing text: whatever ends
  // the program early then has the means to wipe the line.
  setClosingText(wipe(progress->columns));
  progress->started.store(readMicroseconds());
}

void closeProgress(Progress* progress) {
  if (progress->thread == nullptr) return;
  // Must come before the join, since the thread leaves its loop only on this flag. The join can
  // take about one frame's sleep.
  progress->finished.store(true);
  joinThreads(progress->thread);
  progress->thread = nullptr;
  setClosingText({});
  std::string blank = wipe(progress->columns);
  // Drawn after the join, so no late frame can appear on the wiped line.
  draw(blank);
}
