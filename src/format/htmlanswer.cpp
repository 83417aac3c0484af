// The page's first screen, the answer before the figures: a banner of the
// checks (red, on top, when one failed), then a tile a candidate with its
// headline figures and its verdict, and a chart of their run times side by
// side. What a tile shows is read in one place, headlineOf, from the
// candidate's summary and the session's verdicts.

#include <algorithm>
#include <iterator>

#include "format/htmlparts.h"

namespace pagepart {

namespace {

// A candidate's answer: what its tile shows.
struct Headline {
  std::string name;
  json runs;
  json failed;
  json median;  // the run times', µs: a paced run's service time
  json p99;
  json responseMedian;  // with --rate: due time to end, µs; null otherwise
  json responseP99;
  json dropped;             // with --rate and --duration: due runs never started; null otherwise
  json late;                // with --rate: late starts
  json verdict;             // its verdict against the base; null for the base and without candidates
  bool base;                // the others are judged against it
  std::string judgedLabel;  // the judged figure's label where the others do not show it; empty otherwise
  json judged;              // its value: µs for a time
  bool judgedTime;
};

const json& verdictsOf(const Page& page) { return field(field(page.head, "comparison"), "verdicts"); }

// A figure the verdicts judged that the tile's own do not show (a metric's,
// the wall time's p90 or mean) leads the tile, so that the ratio it states
// stands beside the figures it came from.
void readJudged(const Page& page, const json& summary, Headline* headline) {
  const json& judged = field(field(page.head, "comparison"), "judged");
  std::string name = judged.is_string() ? judged.get<std::string>() : "wall";
  if (name == "p90" || name == "mean") {
    headline->judgedLabel = name + " (judged)";
    headline->judged = field(field(summary, "runTimeMicros"), name.c_str());
    headline->judgedTime = true;
    return;
  }
  size_t last = name.rfind('.');
  if (name.rfind("metric.", 0) != 0 || last <= 7) return;
  std::string metric = name.substr(7, last - 7);
  std::string figure = name.substr(last + 1);
  headline->judgedLabel = metric + " " + figure + " (judged)";
  headline->judged = nullptr;
  const json& metrics = field(summary, "metrics");
  if (!metrics.is_array()) return;
  for (const json& entry : metrics) {
    if (textOf(field(entry, "name")) != metric) continue;
    headline->judged = field(entry, figure.c_str());
    headline->judgedTime = textOf(field(entry, "unit")) == "micros";
  }
}

Headline headlineOf(const Page& page, const PageCandidate& candidate) {
  const json& summary = candidate.summary;
  const json& times = field(summary, "runTimeMicros");
  const json& rate = field(summary, "rate");
  const json& response = field(rate, "responseMicros");
  Headline headline{candidate.name,
                    field(summary, "runs"),
                    field(summary, "failed"),
                    field(times, "median"),
                    field(times, "p99"),
                    field(response, "median"),
                    field(response, "p99"),
                    field(rate, "dropped"),
                    field(field(rate, "late"), "count"),
                    nullptr,
                    false,
                    {},
                    nullptr,
                    false};
  const json& verdicts = verdictsOf(page);
  if (!verdicts.is_array()) return headline;
  readJudged(page, summary, &headline);
  for (const json& verdict : verdicts) {
    if (textOf(field(verdict, "candidate")) == candidate.name) headline.verdict = verdict;
    if (textOf(field(verdict, "base")) == candidate.name) headline.base = true;
  }
  return headline;
}

std::string verdictLine(const Headline& headline) {
  if (headline.base) {
    return "<p class=\"verdict base\" data-tile-verdict=\"base\">the base: the others are judged against it</p>";
  }
  const json& verdict = headline.verdict;
  if (verdict.is_null()) return {};
  std::string name = textOf(field(verdict, "verdict"));
  std::string against = " than " + e(textOf(field(verdict, "base")));
  std::string said;
  if (name == "slower" || name == "faster") {
    std::string bounds = verdictBounds(verdict);
    said = "<strong>" + e(verdictWords(verdict, numberOf(field(verdict, "ratio")))) + "</strong>" + against +
           (bounds.empty() ? std::string() : " <span class=\"bounds\" data-tile-bounds=\"\">" + e(bounds) + "</span>");
  } else if (name == "same") {
    said = "<strong>no change</strong> against " + e(textOf(field(verdict, "base")));
  } else if (verdict.is_object() && field(verdict, "verdict").is_null()) {
    said = "<strong>not judged</strong>: a hook failed";
  } else {
    said = "<strong>" + e(name) + "</strong> against " + e(textOf(field(verdict, "base")));
  }
  return "<p class=\"verdict " + e(name) + "\" data-tile-verdict=\"" + e(name) + "\">" + said + "</p>";
}

std::string tileFigure(size_t index, const char* figure, const std::string& label, const json& value,
                       const std::string& shown, const char* flag = "") {
  return "<div" + std::string(*flag != 0 ? " class=\"" + std::string(flag) + "\"" : "") + "><dt>" + e(label) +
         "</dt><dd data-candidate=\"" + std::to_string(index) + "\" data-figure=\"" + figure + "\" data-value=\"" +
         e(value.is_null() ? std::string() : value.dump()) + "\">" + e(shown) + "</dd></div>";
}

std::string tileOf(const Headline& headline, size_t index) {
  std::string html = "<article class=\"tile\" data-tile=\"" + std::to_string(index) + "\"><h3>" +
                     wrapped(headline.name) + "</h3>" + verdictLine(headline) + "<dl>";
  bool paced = !headline.responseMedian.is_null();
  if (!headline.judgedLabel.empty()) {
    std::string shown = headline.judgedTime ? ms(headline.judged) + " ms" : textOf(headline.judged);
    html += tileFigure(index, "judged", headline.judgedLabel, headline.judged, shown, "judged");
  }
  // Under a rate the caller waits the response: it leads, service after it.
  if (paced) {
    html += tileFigure(index, "responseMedian", "Response median", headline.responseMedian,
                       ms(headline.responseMedian) + " ms");
    html += tileFigure(index, "responseP99", "Response p99", headline.responseP99, ms(headline.responseP99) + " ms");
  }
  html +=
      tileFigure(index, "median", paced ? "Service median" : "Median", headline.median, ms(headline.median) + " ms");
  html += tileFigure(index, "p99", paced ? "Service p99" : "p99", headline.p99, ms(headline.p99) + " ms");
  html += tileFigure(index, "runs", "Runs", headline.runs, textOf(headline.runs));
  bool failed = numberOf(headline.failed) > 0;
  html += tileFigure(index, "failed", "Failed", headline.failed, textOf(headline.failed), failed ? "fail" : "");
  if (numberOf(headline.dropped) > 0) {
    auto due = static_cast<uint64_t>(numberOf(headline.runs) + numberOf(headline.dropped));
    html += tileFigure(index, "dropped", "Dropped", headline.dropped,
                       textOf(headline.dropped) + " of " + std::to_string(due) + " due", "flag");
  }
  if (numberOf(headline.late) > 0) {
    html += tileFigure(index, "late", "Late starts", headline.late, textOf(headline.late), "flag");
  }
  return html + "</dl></article>";
}

// ----------------------------------------------------------- checks ----

// Red on top when a check failed, naming the first few; green when all passed.
std::string checksBanner(const Page& page) {
  std::vector<PageCheck> checks = pageChecks(page);
  size_t count = checks.size();
  std::vector<std::string> failed;
  bool named = page.batches.size() > 1 || page.candidates.size() > 1;
  for (const PageCheck& check : checks) {
    const json& pass = field(*check.check, "pass");
    if (pass.is_boolean() && pass.get<bool>()) continue;
    std::string where = named ? " (" + check.where + ")" : "";
    failed.push_back(textOf(field(*check.check, "expression")) + " measured " + measuredText(*check.check) + where);
  }
  if (count == 0) return {};
  std::string total = std::to_string(count) + (count == 1 ? " check" : " checks");
  if (failed.empty()) {
    return "<p class=\"banner pass\" id=\"banner\" data-checks=\"pass\">" +
           e(count == 1 ? "The check passed" : "All " + total + " passed") + "</p>";
  }
  std::string html = "<div class=\"banner fail\" id=\"banner\" data-checks=\"FAIL\"><strong>" +
                     e(std::to_string(failed.size()) + " of " + total + " failed") + "</strong><ul>";
  const size_t kShown = 3;
  for (size_t i = 0; i < failed.size() && i < kShown; ++i) html += "<li><code>" + e(failed[i]) + "</code></li>";
  if (failed.size() > kShown) html += "<li>and " + std::to_string(failed.size() - kShown) + " more below</li>";
  return html + "</ul></div>";
}

// With --find-rate the answer is the capacity: its line on top, green when
// every search confirmed it (the status is 0 then), red when one did not.
// The checks that failed are how the levels above it broke, not a failure
// of the search: counted, not listed.
std::string capacityBanner(const Page& page) {
  const json& capacity = field(page.head, "capacity");
  if (!capacity.is_object()) return {};
  const json& candidates = field(capacity, "candidates");
  std::vector<const json*> searches;
  if (candidates.is_array()) {
    for (const json& search : candidates) searches.push_back(&search);
  } else {
    searches.push_back(&capacity);
  }
  bool confirmed = true;
  std::string lines;
  for (const json* search : searches) {
    const json& held = field(*search, "confirmed");
    confirmed = confirmed && held.is_boolean() && held.get<bool>();
    lines += "<li>" + e(textOf(field(*search, "summary"))) + "</li>";
  }
  const json& comparisons = field(capacity, "comparison");
  if (comparisons.is_array()) {
    for (const json& comparison : comparisons) lines += "<li>" + e(textOf(field(comparison, "summary"))) + "</li>";
  }
  std::vector<PageCheck> checks = pageChecks(page);
  size_t failed = 0;
  for (const PageCheck& check : checks) {
    const json& pass = field(*check.check, "pass");
    failed += pass.is_boolean() && pass.get<bool>() ? 0 : 1;
  }
  if (!checks.empty()) {
    lines += "<li>" +
             e("The checks: " + std::to_string(failed) + " of " + std::to_string(checks.size()) +
               " failed, each at a level that broke (the table below names each level)") +
             "</li>";
  }
  std::string state = confirmed ? "confirmed" : "not confirmed";
  return std::string("<div class=\"banner ") + (confirmed ? "pass" : "fail") + "\" id=\"banner\" data-capacity=\"" +
         state + "\"><strong>" + e(confirmed ? "The capacity, confirmed" : "The capacity, not confirmed") +
         "</strong><ul>" + lines + "</ul></div>";
}

// ------------------------------------------------------- comparison ----

// A comparison's pair as a tile: its verdict and the two medians.
std::string pairTile(const json& comparison, const json& pair, size_t index, bool repeats) {
  std::string name = "-p " + textOf(field(pair, "parallel"));
  if (repeats) name += ", batch " + std::to_string(static_cast<uint64_t>(numberOf(field(pair, "repeat"))) + 1);
  std::string verdict = textOf(field(pair, "verdict"));
  json median = nullptr;
  json p99 = nullptr;
  for (const json& figure : field(pair, "figures")) {
    if (textOf(field(figure, "figure")) == "median") median = figure;
    if (textOf(field(figure, "figure")) == "p99") p99 = figure;
  }
  std::string said = verdict == "slower" || verdict == "faster"
                         ? "<strong>" + e(verdictWords(pair, numberOf(field(median, "ratio")))) + "</strong>"
                         : "<strong>" + e(verdict == "same" ? "no change" : verdict) + "</strong>";
  std::string html = "<article class=\"tile\" data-tile=\"" + std::to_string(index) + "\"><h3>" + wrapped(name) +
                     "</h3><p class=\"verdict " + e(verdict) + "\" data-tile-verdict=\"" + e(verdict) + "\">" + said +
                     ": " + e(textOf(field(field(comparison, "new"), "file"))) + " against " +
                     e(textOf(field(field(comparison, "base"), "file"))) + "</p><dl>";
  html += tileFigure(index, "base.median", "Base median", field(median, "base"), ms(field(median, "base")) + " ms");
  html += tileFigure(index, "new.median", "New median", field(median, "new"), ms(field(median, "new")) + " ms");
  html += tileFigure(index, "base.p99", "Base p99", field(p99, "base"), ms(field(p99, "base")) + " ms");
  html += tileFigure(index, "new.p99", "New p99", field(p99, "new"), ms(field(p99, "new")) + " ms");
  return html + "</dl></article>";
}

std::string comparisonTiles(const Page& page) {
  std::string html;
  size_t index = 0;
  for (const json& comparison : page.comparisons) {
    const json& pairs = field(comparison, "pairs");
    bool repeats =
        std::any_of(pairs.begin(), pairs.end(), [](const json& pair) { return numberOf(field(pair, "repeat")) > 0; });
    for (const json& pair : pairs) html += pairTile(comparison, pair, index++, repeats);
  }
  return html;
}

// The figure a session's verdicts judged, in words; an export written
// before it was named judged the wall time.
std::string judgedName(const json& judged) {
  std::string name = judged.is_string() ? judged.get<std::string>() : "wall";
  if (name == "wall") return "the wall time";
  if (name == "cpu") return "the CPU time (user and system)";
  return name;
}

// Why rounds that grow stopped, as the text says it; the time they may
// take is not spent but would have been passed by one more.
std::string stopWords(const json& comparison) {
  const json& stop = field(comparison, "stop");
  if (!stop.is_string() || stop == "fixed") return {};
  const json& most = field(comparison, "maxSeconds");
  if (stop == "time spent" && most.is_number()) {
    return ", stopped: another round would have passed the time, " + e(textOf(most)) + " s";
  }
  if (stop == "settled") return ", stopped: every verdict settled";
  return ", stopped: " + e(textOf(stop));
}

// How the candidates were measured and on which figure they were judged:
// "10 rounds in 12.3 s, the candidates' order random (seed 4711) each
// round; judged on the wall time ...".
std::string roundsLine(const Page& page) {
  const json& comparison = field(page.head, "comparison");
  const json& verdicts = field(comparison, "verdicts");
  if (!verdicts.is_array() || verdicts.empty()) return {};
  const json& seed = field(comparison, "seed");
  const json& seconds = field(comparison, "seconds");
  return "<p class=\"rounds\" id=\"rounds\">" + e(textOf(field(comparison, "rounds"))) + " rounds" +
         (seconds.is_number() ? " in " + e(textOf(seconds)) + " s" : std::string()) + ", the candidates' order " +
         e(textOf(field(comparison, "order")) == "random" ? "drawn at random" : textOf(field(comparison, "order"))) +
         (seed.is_number() ? " (seed " + e(textOf(seed)) + ")" : std::string()) + " each round" +
         stopWords(comparison) + "; judged on <span data-judged>" + e(judgedName(field(comparison, "judged"))) +
         "</span>, each round's figure over its successful runs, paired.</p>";
}

}  // namespace

std::string answerSection(const Page& page) {
  std::string tiles;
  for (size_t i = 0; i < page.candidates.size(); ++i) tiles += tileOf(headlineOf(page, page.candidates[i]), i);
  if (page.comparisons.is_array()) tiles += comparisonTiles(page);
  std::string banner = capacityBanner(page);
  if (banner.empty()) banner = checksBanner(page);
  if (tiles.empty() && banner.empty()) return {};
  return "<section id=\"answer\">" + banner + "<div class=\"tiles\">" + tiles + "</div>" + roundsLine(page) +
         "</section>";
}

std::string distributionChart(const Page& page) {
  Chart chart = emptyChart(
      "Run times side by side: the line from the shortest to the longest, the box the middle "
      "half, the thick bar the median, the tick p99",
      "run time (ms)", "", ChartAxis::linear, ChartKind::boxes);
  double least = 0;
  double most = 0;
  for (const PageCandidate& candidate : page.candidates) {
    const json& times = field(candidate.summary, "runTimeMicros");
    if (numberOf(field(candidate.summary, "runs")) <= 0) continue;
    const double figures[] = {
        numberOf(field(times, "min")),    static_cast<double>(candidate.shape.lowerQuartileMicros),
        numberOf(field(times, "median")), static_cast<double>(candidate.shape.upperQuartileMicros),
        numberOf(field(times, "p99")),    numberOf(field(times, "max"))};
    ChartSeries series{candidate.name, {}};
    for (size_t i = 0; i < std::size(kBoxPercents); ++i) {
      series.points.push_back(ChartPoint{kBoxPercents[i], figures[i] / 1000});
    }
    least = chart.series.empty() ? figures[0] : std::min(least, figures[0]);
    most = std::max(most, figures[5]);
    chart.series.push_back(series);
  }
  if (chart.series.empty()) return {};
  // Times far apart read best on a log axis.
  if (least > 0 && most / least > 30) chart.xAxis = ChartAxis::log;
  return figureOf(chart, "chart-distribution");
}

}  // namespace pagepart
