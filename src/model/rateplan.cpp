// A plan of rates in stages; see rateplan.h.

#include "model/rateplan.h"

#include <algorithm>
#include <cmath>

namespace {

// A decimal of at most 15 digits with at most one point, as 2, 0.25 or .5;
// -1 for anything else.
double readDecimal(std::string_view text) {
  int64_t digits = 0;
  int decimals = -1;
  int count = 0;
  for (char c : text) {
    if (c == '.' && decimals < 0) {
      decimals = 0;
      continue;
    }
    if (c < '0' || c > '9' || ++count > 15) return -1;
    digits = digits * 10 + (c - '0');
    if (decimals >= 0) ++decimals;
  }
  if (count == 0) return -1;
  double power = 1;
  for (int i = 0; i < decimals; ++i) power *= 10;
  return static_cast<double>(digits) / power;
}

// "30s", "1.5m", "250ms", "2h" as whole microseconds; false for anything else.
bool readStageTime(std::string_view text, uint64_t* micros) {
  struct Unit {
    std::string_view suffix;
    double micros;
  };
  // "ms" before "s", so that 250ms is not read as 250m and an s.
  for (Unit unit : {Unit{"ms", 1e3}, Unit{"s", 1e6}, Unit{"m", 60e6}, Unit{"h", 3600e6}}) {
    if (text.size() <= unit.suffix.size() || !text.ends_with(unit.suffix)) continue;
    double value = readDecimal(text.substr(0, text.size() - unit.suffix.size()));
    // A billion seconds at most, as every other time of the tool.
    if (value < 0 || value * unit.micros > 1e15) return false;
    *micros = static_cast<uint64_t>(std::llround(value * unit.micros));
    return value == 0 || *micros > 0;
  }
  return false;
}

bool readStage(std::string_view text, RateStage* stage) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  stage->toRate = readDecimal(text.substr(0, colon));
  return stage->toRate >= 0 && stage->toRate <= 1e9 && readStageTime(text.substr(colon + 1), &stage->micros);
}

double stageRuns(const RateStage& stage) { return (stage.fromRate + stage.toRate) / 2 * stage.seconds; }

// Micros into the stage at which the integral within it reaches n.
double microsToRun(const RateStage& stage, double n) {
  if (n <= 0) return 0;
  double a = stage.fromRate;
  double b = stage.toRate;
  if (a == b) return n * 1e6 / a;
  double root = std::sqrt(std::max(0.0, a * a + 2 * (b - a) * n / stage.seconds));
  // The root of a t + (b - a) t^2 / 2T = n that does not cancel when a is near b.
  return 2 * n * 1e6 / (a + root);
}

double runsUpTo(const RatePlan& plan, uint64_t micros) {
  double runs = 0;
  for (const RateStage& stage : plan.stages) {
    if (micros < stage.startMicros || stage.micros == 0) continue;
    if (micros >= stage.startMicros + stage.micros) {
      runs = stage.runsBefore + stageRuns(stage);
      continue;
    }
    double t = static_cast<double>(micros - stage.startMicros) / 1e6;
    return stage.runsBefore + stage.fromRate * t + (stage.toRate - stage.fromRate) * t * t / (2 * stage.seconds);
  }
  return runs;
}

}  // namespace

bool readRatePlan(std::string_view text, RatePlan* plan) {
  RatePlan read{{}, std::string(text), 0, 0};
  for (size_t from = 0; from <= text.size();) {
    size_t comma = std::min(text.find(',', from), text.size());
    RateStage stage{0, 0, 0, 0, 0, 0};
    if (!readStage(text.substr(from, comma - from), &stage)) return false;
    stage.fromRate = read.stages.empty() ? stage.toRate : read.stages.back().toRate;
    stage.seconds = static_cast<double>(stage.micros) / 1e6;
    stage.startMicros = read.micros;
    stage.runsBefore = read.runs;
    read.micros += stage.micros;
    read.runs += stageRuns(stage);
    read.stages.push_back(stage);
    from = comma + 1;
  }
  if (read.micros == 0 || read.runs <= 0 || read.micros > 1000000000000000ULL) return false;
  *plan = read;
  return true;
}

double meanRate(const RatePlan& plan) {
  return plan.micros == 0 ? 0 : plan.runs * 1e6 / static_cast<double>(plan.micros);
}

uint64_t planDueMicros(const RatePlan& plan, uint64_t index) {
  auto i = static_cast<double>(index);
  for (const RateStage& stage : plan.stages) {
    double runs = stageRuns(stage);
    if (runs <= 0 || i >= stage.runsBefore + runs) continue;
    double at = static_cast<double>(stage.startMicros) + microsToRun(stage, i - stage.runsBefore);
    return static_cast<uint64_t>(std::llround(at));
  }
  return UINT64_MAX;
}

uint64_t planRunsDueBefore(const RatePlan& plan, uint64_t micros) {
  auto count = static_cast<uint64_t>(std::ceil(runsUpTo(plan, micros)));
  while (count > 0 && planDueMicros(plan, count - 1) >= micros) --count;
  while (planDueMicros(plan, count) < micros) ++count;
  return count;
}

double planRateAt(const RatePlan& plan, uint64_t micros) {
  for (const RateStage& stage : plan.stages) {
    if (micros < stage.startMicros || micros >= stage.startMicros + stage.micros) continue;
    double share = static_cast<double>(micros - stage.startMicros) / static_cast<double>(stage.micros);
    return stage.fromRate + (stage.toRate - stage.fromRate) * share;
  }
  return 0;
}

int32_t planStageAt(const RatePlan& plan, uint64_t micros) {
  for (size_t i = 0; i < plan.stages.size(); ++i) {
    const RateStage& stage = plan.stages[i];
    if (micros >= stage.startMicros && micros < stage.startMicros + stage.micros) return static_cast<int32_t>(i + 1);
  }
  return 0;
}
