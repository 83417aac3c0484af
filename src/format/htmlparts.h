// The pieces the page's writers share (htmlwrite.cpp, the sections;
// htmlanswer.cpp, the first screen): reading the export's fields, cells a
// program can read back, charts with their numbers behind them, and the
// words a reader sees in place of the export's field names.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "format/htmlpage.h"
#include "report/svgchart.h"

namespace pagepart {

using json = nlohmann::ordered_json;

std::string e(const std::string& text);  // escaped for HTML
// Escaped, and an option's dash kept on the line of its letter ("-p 4"),
// where a browser would break after it.
std::string wrapped(const std::string& text);
std::string textOf(const json& value);  // "–" for null, "yes"/"no", numbers short
double numberOf(const json& value);     // 0 for what is not a number
// The named field of an object; null when absent or not an object.
const json& field(const json& object, const char* name);
std::string ms(const json& micros);  // µs as ms, "–" for null

// A cell of a figure the page can be read back by: data-batch, or another
// attribute (data-candidate) naming whose figure it is.
std::string figureCell(size_t batch, const std::string& figure, const json& value, const std::string& shown,
                       const char* whose = "data-batch");
std::string row(const std::vector<std::string>& cells, const char* tag = "td");

// A chart with its titles and axes and nothing plotted yet.
Chart emptyChart(std::string title, std::string xName, std::string yName, ChartAxis xAxis,
                 ChartKind kind = ChartKind::lines);
// The chart, its legend and its numbers in a table behind it.
std::string figureOf(const Chart& chart, const std::string& id);
std::vector<ChartPoint> tailPoints(const std::vector<TailPoint>& tail);

// "runsPerWorker" → "Runs per worker (-q)": a field's name as the page shows it.
std::string humanLabel(const std::string& key);
// A field's value as the page shows it beside its label: a time in ms, a
// list joined, an object as its labelled fields.
std::string humanValue(const std::string& key, const json& value);

// A ratio of times as the text prints it: "1.86× slower", "21.46× faster".
std::string ratioWords(double ratio);
// "1.86× slower": the words a verdict's printed line (its summary) used, so
// that the page says the ratio the text said: the export keeps the ratio to
// three decimals only, too few to turn 0.047 back into 21.46. Without such
// words, ratioWords(ratio).
std::string verdictWords(const json& verdict, double ratio);
// "[1.82, 1.88]": the interval the printed line gave beside those words;
// empty when it gave none.
std::string verdictBounds(const json& verdict);
// A p-value as the text prints it: "< 0.001" below a thousandth.
std::string pText(const json& p);

// A check's measured figure with its unit: "12.5 ms", "3%".
std::string measuredText(const json& check);

// A check as the page shows it: where it was judged and how it fared.
struct PageCheck {
  std::string where;  // the candidate's name, or the batch's
  bool candidate;     // judged on a candidate over its rounds
  size_t index;       // the candidate's or the batch's place
  const json* check;  // as the export holds it
};
// The checks the text's table lists, in its order: each candidate's over
// its rounds when the candidates were judged so, then each batch's that
// only a batch has (those of a rate); else each batch's.
std::vector<PageCheck> pageChecks(const Page& page);

// The first screen: the checks' banner and each candidate's tile.
std::string answerSection(const Page& page);
// Each candidate's run times as a box, side by side.
std::string distributionChart(const Page& page);

}  // namespace pagepart
