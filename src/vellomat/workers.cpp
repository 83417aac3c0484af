// The workers and a batch of them; see workers.h. Every worker of a batch
// shares one job (ThreadParams); what is a worker's own (Worker, its runs'
// record) it keeps on its thread's stack and passes to each of its runs.

#include "vellomat/workers.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "model/metricsread.h"
#include "vellomat/lines.h"
#include "vellomat/runmetrics.h"

namespace {

// The job every worker of one batch shares; nobody writes it during the
// batch but through its atomics, and `began`, which is written before the
// schedule opens.
struct ThreadParams {
  const Char* cmdLine;
  int32_t runCount;
  const Command* command;  // the command text made ready for launching
  RunLog* log;             // where runs are recorded; null when nothing is measured
  uint64_t began;          // the batch's start, for the runs' start offsets; a schedule's time zero
  std::atomic<int32_t> nextWorker;
  Schedule* schedule;                   // when the runs start; null: runCount back to back
  uint64_t timeoutMicros;               // a run that lasts longer is ended; 0: no limit
  Gate* ready;                          // with a schedule: opened once every worker has started
  const HookCommands* hooks = nullptr;  // the candidate's; null without any
  HookFailure* hookFailure = nullptr;   // where the first failing hook is kept; with hooks
  // With measuring options each run may report its own figures; read (and
  // its file removed) after each run, warm-up runs too.
  bool reports = false;
  const std::vector<OutputMetric>* outputMetrics = nullptr;
  // Side by side with other candidates' batches, each worker notes when it
  // ended, so that each batch's span is its own.
  bool timesItsEnd = false;
  std::atomic<uint64_t> endedMicros{0};
  CheckWatch* watch = nullptr;  // with --abort-on-check: told of each run; once it aborts no run starts
};

// One worker's own, for its thread's life.
struct Worker {
  int32_t number;
  WorkerLaunches* launches;  // its runs' and hooks' launches
  RunReport report;          // what its last run reported about itself
};

bool hookFailed(const ThreadParams* job) { return job->hookFailure != nullptr && job->hookFailure->failed.load(); }

bool aborted(const ThreadParams* job) { return job->watch != nullptr && watchAborted(job->watch); }

// Sleeps until the instant; under a watch in short steps, so that a worker
// waiting for a run due far ahead sees the abort within one of them.
void sleepUntilDue(const ThreadParams* job, uint64_t instant) {
  constexpr uint64_t kStepMicros = 100000;
  if (job->watch == nullptr) return sleepUntilMicroseconds(instant);
  for (uint64_t now = readMicroseconds(); now < instant && !aborted(job); now = readMicroseconds()) {
    sleepUntilMicroseconds(std::min(instant, now + kStepMicros));
  }
}

bool runWorkerHook(ThreadParams* job, Worker* worker, Command* const HookCommands::*which, const char* option,
                   uint64_t run) {
  if (job->hooks == nullptr) return true;
  return runHook(job->hooks->*which, worker->launches, option, worker->number, run, job->hookFailure);
}

// This worker's next run, after `run` runs, and when it is due; once it is
// due the worker has slept until then. No run starts after a stop, nor
// after the duration: a run due within it whose worker came too late is
// dropped.
NextRun takeRun(ThreadParams* job, uint64_t run) {
  constexpr NextRun kDone{false, -1};
  if (stopRequested() != 0 || hookFailed(job) || aborted(job)) return kDone;
  Schedule* schedule = job->schedule;
  if (schedule == nullptr) return NextRun{run < static_cast<uint64_t>(std::max(job->runCount, 0)), -1};
  if (run == 0) {
    waitGate(job->ready);
    sleepUntilMicroseconds(schedule->startMicros);
  }
  NextRun next = takeNextRun(schedule, run, needsTime(*schedule) ? readMicroseconds() : 0);
  if (!next.go || next.dueMicros < 0) return next;
  sleepUntilDue(job, schedule->startMicros + static_cast<uint64_t>(next.dueMicros));
  if (stopRequested() != 0 || aborted(job)) return kDone;
  if (schedule->durationMicros > 0 && readMicroseconds() - schedule->startMicros >= schedule->durationMicros) {
    return kDone;
  }
  return next;
}

// Launches the run and waits for it within the time limit. False when a
// stop came first, so that nothing was launched.
bool makeRun(ThreadParams* job, Worker* worker, uint64_t run, RunRecord* record) {
  uint64_t launched = readMicroseconds();
  ChildProcess child{};
  if (!launchProcess(job->command, worker->launches, worker->number, run, &child)) {
    if (stopRequested() != 0) return false;
    failLaunch(job->command, worker->launches);
  }
  bool timedOut = job->timeoutMicros > 0 && endProcessAfter(child, job->timeoutMicros);
  waitProcess(child, worker->launches, &record->result);
  record->run = run;
  record->startMicros = launched - job->began;
  record->micros = readMicroseconds() - launched;
  // On a loaded machine the tool may see the bound pass late, or the run
  // end between the bound and the wait: a run measured past it timed out
  // all the same.
  record->result.timedOut = timedOut || (job->timeoutMicros > 0 && record->micros > job->timeoutMicros);
  return true;
}

// What the run reported about itself, after it ended, outside its time.
void readReport(ThreadParams* job, Worker* worker, uint64_t run, std::vector<double>* values) {
  RunReport& report = worker->report;
  takeRunReport(job->command, worker->launches, worker->number, run, kMetricBytesPerRun, &report.lines, &report.cut,
                &report.notFile, &report.output);
  if (job->log == nullptr || job->log->metrics == nullptr) return;
  readRunReport(job->log->metrics, *job->outputMetrics, report, values);
}

// Take the next run, wait for its due time, launch, wait with the bound,
// record; the hooks around them, untimed. A failing hook ends every
// worker's runs: the candidate is not measured.
int threadProc(void* parameter) {
  auto* job = static_cast<ThreadParams*>(parameter);
  Worker worker{job->nextWorker.fetch_add(1), createWorkerLaunches(), {}};
  WorkerRuns* mine = nullptr;
  if (job->log != nullptr) {
    mine = startRecording(job->log, worker.number, job->schedule != nullptr ? -1 : job->runCount);
  }
  std::vector<double> values;
  bool ready = runWorkerHook(job, &worker, &HookCommands::workerSetup, "--worker-setup", 0);
  for (uint64_t run = 0; ready; ++run) {
    NextRun next = takeRun(job, run);
    if (!next.go) break;
    if (!runWorkerHook(job, &worker, &HookCommands::prepare, "--prepare", run)) break;
    RunRecord record{};
    if (!makeRun(job, &worker, run, &record)) break;
    record.dueMicros = next.dueMicros;
    if (job->reports) readReport(job, &worker, run, &values);
    if (mine != nullptr) recordRun(job->log, mine, record, job->reports ? &values : nullptr);
    if (job->watch != nullptr) watchRun(job->watch, record);
    if (!runWorkerHook(job, &worker, &HookCommands::conclude, "--conclude", run)) break;
  }
  if (ready) runWorkerHook(job, &worker, &HookCommands::workerCleanup, "--worker-cleanup", 0);
  if (mine != nullptr) handOver(job->log, mine);
  releaseWorkerLaunches(worker.launches);
  if (job->timesItsEnd) {
    uint64_t now = readMicroseconds();
    for (uint64_t seen = job->endedMicros.load(); seen < now && !job->endedMicros.compare_exchange_weak(seen, now);) {
    }
  }
  return 0;
}

// Starts the job's workers; a worker that cannot be started ends the
// program once those of every job already started have finished.
ThreadGroup* startWorkers(ThreadParams* job, int32_t parallelCount, const std::vector<ThreadGroup*>& started) {
  ThreadGroup* workers = createThreadGroup(threadProc, job);
  for (int32_t i = 0; i < parallelCount; ++i) {
    if (startThread(workers)) continue;
    printLine(VT("Error creating worker thread!"));
    joinThreads(workers);
    for (ThreadGroup* other : started) joinThreads(other);
    exitProgram(2);
  }
  return workers;
}

}  // namespace

[[noreturn]] void failLaunch(const Command* command, const WorkerLaunches* launches) {
  // The progress line goes first, so the message stands on a line of its own.
  writeClosingText();
  printLine(VT("Error running selected process!"));
  Text reason = launchFailure(command, launches) + VT('\n');
  writeStandardError(reason.data(), reason.size());
  exitProgram(2);
}

void createAndWaitThreads(int32_t parallelCount, int32_t runCount, const Char* cmdLine, const Command* command,
                          RunLog* log, uint64_t began, Progress* progress, Schedule* schedule, uint64_t timeoutMicros,
                          const HookCommands* hooks, HookFailure* hookFailure, const Measures* measures,
                          CheckWatch* watch) {
  ThreadParams job{cmdLine, runCount, command, log, began, {0}, schedule, timeoutMicros, nullptr, hooks, hookFailure};
  job.watch = watch;
  job.reports = measures != nullptr;
  if (measures != nullptr) job.outputMetrics = &measures->outputMetrics;
  if (schedule != nullptr) job.ready = createGate();
  ThreadGroup* workers = createThreadGroup(threadProc, &job);
  for (int32_t i = 0; i < parallelCount; ++i) {
    if (startThread(workers)) {
      if (progress != nullptr) progress->planned += static_cast<uint64_t>(std::max(runCount, 0));
      continue;
    }
    if (progress != nullptr) closeProgress(progress);
    // The workers already running finish their runs: none of their
    // children is left behind, and no batch is reported as complete.
    printLine(VT("Error creating worker thread!"));
    if (job.ready != nullptr) openGate(job.ready);
    joinThreads(workers);
    exitProgram(2);
  }
  if (job.ready != nullptr) {
    // The workers wake within this lead, so the first due runs find them waiting.
    constexpr uint64_t kLeadMicros = 2000;
    job.began = readMicroseconds() + kLeadMicros;
    openSchedule(schedule, job.began);
    openGate(job.ready);
  }
  joinThreads(workers);
  if (job.ready != nullptr) releaseGate(job.ready);
}

Command* prepareOrFail(const std::vector<Text>& words, const Text& cmdLine, const Measures& measures) {
  Command* command = prepareCommand(words, cmdLine, measures.output, measures.outputPath.c_str());
  if (command != nullptr && !asksForMeasures(measures)) return command;
  if (command != nullptr) {
    // Every measured run may report figures of its own.
    bool reports = openRunReports(command, true, !measures.outputMetrics.empty());
    if (reports && (!measures.peakLauncher || launchForOwnPeaks(command))) return command;
    releaseCommand(command);
    if (reports) refuse(VT("--peak=launcher: no vellomat-launch beside the program nor in ../libexec/vellomat"), 2);
    refuse(VT("Error creating the runs' metrics directory"), 2);
  }
  // The system could not prepare a launch, or the children's output file
  // cannot be written.
  if (measures.output == ChildOutput::file) refuse(Text(VT("Error opening output file: ")) + measures.outputPath, 2);
  failLaunch(nullptr, nullptr);
}

BatchResult runBatch(int32_t parallelCount, int32_t runCount, int32_t repeat, const std::string& title,
                     const Char* cmdLine, const Command* command, const Measures& measures, RunLog* log,
                     const HookCommands* hooks, HookFailure* hookFailure) {
  // Under --duration the time, not a count, ends the runs: 0 says so.
  BatchResult batch{parallelCount, measures.durationSeconds > 0 ? 0 : runCount, repeat, {}, {}, 0, 0, {}};
  Progress progress{title, log, {0}, {0}, {false}, 0, nullptr};
  progress.paced = measures.rate > 0 || measures.durationSeconds > 0;
  progress.durationSeconds = measures.durationSeconds;
  progress.shared = measures.output == ChildOutput::inherit;
  bool showProgress = wantsProgress();
  if (showProgress) openProgress(&progress);
  // A candidate's batch is one of many: its own summary leads instead.
  bool stamped = printsEachBatch(measures);
  if (stamped) {
    batch.start = printTime(VT("Start time"));
  } else {
    readUtcTime(&batch.start);
  }
  if (showProgress) startProgress(&progress);
  uint32_t start = readTickCount();
  uint64_t began = readMicroseconds();
  Schedule schedule;
  bool scheduled = measures.rate > 0 || measures.durationSeconds > 0;
  if (scheduled) {
    startSchedule(&schedule, measures.rate, secondsToMicros(measures.durationSeconds), parallelCount, runCount, began);
    if (!measures.ratePlan.stages.empty()) followPlan(&schedule, &measures.ratePlan);
    holdSchedule(&schedule);
  }
  CheckWatch watch;
  bool watched = measures.abortOnCheckSeconds > 0;
  if (watched) openWatch(&watch, &measures.checks, measures.rate, measures.abortOnCheckSeconds);
  createAndWaitThreads(parallelCount, runCount, cmdLine, command, log, began, showProgress ? &progress : nullptr,
                       scheduled ? &schedule : nullptr, secondsToMicros(measures.timeoutSeconds), hooks, hookFailure,
                       &measures, watched ? &watch : nullptr);
  if (watched) closeWatch(&watch);
  if (watched) batch.abort = watch.abort;
  batch.wallMicros = readMicroseconds() - began;
  uint32_t end = readTickCount();
  if (showProgress) closeProgress(&progress);
  batch.totalMs = end - start;
  if (stamped) {
    batch.end = printTime(VT("End time"));
    printTotal(batch.totalMs);
  } else {
    readUtcTime(&batch.end);
  }
  batch.runs = collectRuns(log);
  if (log->metrics != nullptr) batch.runs.metricFaults = takeMetricFaults(log->metrics);
  if (measures.rate > 0) {
    batch.paced = true;
    const RatePlan& plan = measures.ratePlan;
    batch.rate =
        rateOfBatch(measures.rate, batch.runs,
                    measures.lateAfterSeconds > 0 ? secondsToMicros(measures.lateAfterSeconds) : kLateMicros, &plan);
    // After a stop the runs not started were not dropped, but never asked for.
    if (measures.durationSeconds > 0 && stopRequested() == 0 && !batch.abort.aborted) {
      uint64_t due = plan.stages.empty() ? runsDueWithin(measures.rate, secondsToMicros(measures.durationSeconds))
                                         : planRunsDueBefore(plan, plan.micros);
      batch.rate.bounded = true;
      batch.rate.dropped = due > batch.runs.micros.size() ? due - batch.runs.micros.size() : 0;
    }
  }
  return batch;
}

std::vector<BatchResult> runSideBySide(int32_t parallelCount, int32_t runCount, int32_t repeat,
                                       const std::vector<SideBySide>& sides, const Measures& measures) {
  UtcTime start{};
  readUtcTime(&start);
  uint32_t startTick = readTickCount();
  uint64_t began = readMicroseconds();
  // Each job holds atomics: made in place, never moved.
  std::vector<std::unique_ptr<ThreadParams>> jobs;
  std::vector<ThreadGroup*> groups;
  for (const SideBySide& side : sides) {
    jobs.emplace_back(new ThreadParams{side.cmdLine,
                                       runCount,
                                       side.command,
                                       side.log,
                                       began,
                                       {0},
                                       nullptr,
                                       secondsToMicros(measures.timeoutSeconds),
                                       nullptr,
                                       side.hooks,
                                       side.hookFailure});
    jobs.back()->reports = true;
    jobs.back()->outputMetrics = &measures.outputMetrics;
    jobs.back()->timesItsEnd = true;
    // Numbered on from the batch before, so that no two workers that run
    // at once share a number: a hook's database or port per worker, and
    // each run's report file, stay apart.
    jobs.back()->nextWorker = static_cast<int32_t>(jobs.size() - 1) * parallelCount;
    groups.push_back(startWorkers(jobs.back().get(), parallelCount, groups));
  }
  for (ThreadGroup* group : groups) joinThreads(group);
  uint32_t endTick = readTickCount();
  UtcTime end{};
  readUtcTime(&end);
  std::vector<BatchResult> batches;
  for (size_t i = 0; i < sides.size(); ++i) {
    BatchResult batch{parallelCount, runCount, repeat, start, end, 0, 0, {}};
    uint64_t ended = std::max(jobs[i]->endedMicros.load(), began);
    batch.wallMicros = ended - began;
    // The tick count's span is the pair's; each batch's own is its
    // workers' span on the microsecond clock.
    batch.totalMs = std::min(static_cast<uint32_t>(batch.wallMicros / 1000), endTick - startTick);
    if (printsEachBatch(measures)) {
      printLines({"Candidate " + sides[i].name});
      printStamp(start, VT("Start time"));
      printStamp(end, VT("End time"));
      printTotal(batch.totalMs);
    }
    batch.runs = collectRuns(sides[i].log);
    if (sides[i].log->metrics != nullptr) batch.runs.metricFaults = takeMetricFaults(sides[i].log->metrics);
    batches.push_back(std::move(batch));
  }
  return batches;
}
