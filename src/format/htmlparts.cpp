// The pieces the page's writers share; see htmlparts.h.

#include "format/htmlparts.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace pagepart {

namespace {

// One entry a series, coloured by its place among them. Empty for other kinds of chart and for a
// single series, which needs no telling apart.
std::string legendOf(const Chart& chart) {
  if (chart.kind != ChartKind::lines || chart.series.size() < 2) return {};
  std::string html = "<ul class=\"legend\">";
  for (size_t i = 0; i < chart.series.size(); ++i) {
    html += "<li><span style=\"background:" + seriesColour(i, chart.series.size()) + "\"></span>" +
            e(chart.series[i].name) + "</li>";
  }
  return html + "</ul>";
}

// The words for a point's x in the table: a bar's own label by its index, a box figure's name by
// its percentile, or the number as the axis writes it. A bar beyond the labels falls through to
// the number.
std::string xText(const Chart& chart, size_t index, double x) {
  if (chart.kind == ChartKind::bars && index < chart.barLabels.size()) return chart.barLabels[index];
  if (chart.kind == ChartKind::boxes) {
    // In a box chart x is a percentile, so 0, 50 and 100 get names and 25 becomes "p25".
    if (x == 0) return "min";
    if (x == 100) return "max";
    if (x == 50) return "median";
    std::string label = "p";
    return label.append(shortNumber(x));
  }
  return chart.xAxis == ChartAxis::tail ? tailLabel(x) : shortNumber(x);
}

// The chart's numbers, one row a point.
std::string tableOfChart(const Chart& chart, const std::string& id) {
  std::string html = "<details><summary>Numbers</summary><table class=\"chart-data\" data-chart=\"" + e(id) + "\">";
  if (chart.kind == ChartKind::boxes) {
    // A box's points hold the figure in x and its value in y, so the value's column takes the name
    // of the x axis, not of the y axis.
    html += row({"series", "figure", chart.xName}, "th");
  } else {
    html += row({"series", chart.xName, chart.yName}, "th");
  }
  for (const ChartSeries& series : chart.series) {
    for (size_t i = 0; i < series.points.size(); ++i) {
      const ChartPoint& point = series.points[i];
      // data-x and data-y carry the plain numbers next to the shown text, which for x may be a
      // word such as "median".
      html += "<tr><td>" + e(series.name) + "</td><td data-x=\"" + shortNumber(point.x) + "\">" +
              e(xText(chart, i, point.x)) + "</td><td data-y=\"" + shortNumber(point.y) + "\">" +
              e(shortNumber(point.y)) + "</td></tr>";
    }
  }
  return html + "</table></details>";
}

// One entry of the table humanLabel searches. A key has one label wherever it is nested, so
// "count" reads "runs" in every object.
struct Label {
  const char* key;
  const char* label;
};

// The export's names a reader meets on the page, in the words of the manual.
const Label kLabels[] = {
    // the machine
    {"cores", "Cores"},
    {"cpuModel", "CPU model"},
    {"system", "System"},
    {"systemVersion", "System version"},
    {"architecture", "Architecture"},
    {"memoryKiB", "Memory (KiB)"},
    {"loadAverageAtStart", "Load average at the start"},
    {"loadAverageAtEnd", "Load average at the end"},
    // the settings
    {"parallel", "Workers side by side (-p)"},
    {"runsPerWorker", "Runs per worker (-q)"},
    {"repeat", "Batches of each (--repeat)"},
    {"warmupRuns", "Warm-up runs a worker"},
    {"sweep", "Parallel counts swept"},
    {"output", "The children's output"},
    {"rate", "Runs a second asked (--rate)"},
    {"peak", "Peak memory measured by"},
    {"durationSeconds", "Duration (s)"},
    {"timeoutSeconds", "Time limit a run (s)"},
    {"startAt", "Started at"},
    {"checks", "Checks"},
    {"parameters", "Parameter lists"},
    {"hooks", "Hooks"},
    {"failIfSlowerPercent", "Fail if slower by more than (%)"},
    // the noise flags and their figures
    {"outliers", "Outliers"},
    {"warmup", "Warm-up"},
    {"loadAverage", "Load average"},
    {"spread", "Spread"},
    {"q1Micros", "lower quartile"},
    {"q3Micros", "upper quartile"},
    {"fenceMicros", "outlier fence"},
    {"count", "runs"},
    {"share", "share"},
    {"meanShift", "shift of the mean"},
    {"workers", "workers"},
    {"firstMedianMicros", "first runs' median"},
    {"laterMedianMicros", "later runs' median"},
    {"laterFenceMicros", "later runs' fence"},
    {"ratio", "ratio"},
    {"atStart", "at the start"},
    {"medianMicros", "median"},
    {"iqrOverMedian", "quartiles' span over the median"},
    {"bound", "bound"},
};

// The name's ending is what marks a figure as microseconds. A key that is just "Micros" does not
// count, as nothing would be left of it in wordsOf.
bool isMicros(const std::string& key) { return key.size() > 6 && key.compare(key.size() - 6, 6, "Micros") == 0; }

// "someFieldMicros" → "some field": the words of a name no table holds.
std::string wordsOf(const std::string& key) {
  std::string name = isMicros(key) ? key.substr(0, key.size() - 6) : key;
  std::string words;
  for (char c : name) {
    // Every capital starts a new word, so "cpuModel" gives "cpu model", but "memoryKiB" would give
    // "memory ki b"; names with such units need an entry in kLabels.
    if (std::isupper(static_cast<unsigned char>(c)) != 0) {
      words += ' ';
      words += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      words += c;
    }
  }
  return words;
}

// Joins the elements with commas. An object with a list under "values" becomes "name: a, b", other
// objects go through humanValue, which calls back here for the arrays inside them.
std::string listOf(const json& values) {
  std::string text;
  for (const json& value : values) {
    std::string one;
    if (value.is_object() && field(value, "values").is_array()) {
      one = textOf(field(value, "name")) + ": " + listOf(field(value, "values"));
    } else if (value.is_object()) {
      one = humanValue("", value);
    } else {
      one = textOf(value);
    }
    text += (text.empty() ? "" : ", ") + one;
  }
  return text;
}

}  // namespace

std::string e(const std::string& text) { return escapeHtml(text); }

// Escapes the text and keeps an option's dash and first letter, as in "-p", within one span, so
// that the style can keep a line from breaking between them. The argument must be plain text:
// markup in it would be escaped.
std::string wrapped(const std::string& text) {
  std::string html;
  for (size_t i = 0; i < text.size(); ++i) {
    // A dash inside a word, as in "Warm-up", is no option. Nor is one before a digit or a second
    // dash, so "-5" and "--repeat" get no span.
    bool wordStart = i == 0 || text[i - 1] == ' ' || text[i - 1] == '(';
    if (text[i] == '-' && wordStart && i + 1 < text.size() &&
        std::isalpha(static_cast<unsigned char>(text[i + 1])) != 0) {
      html += "<span class=\"nw\">-" + e(text.substr(i + 1, 1)) + "</span>";
      // Skips the letter already written in the span; the loop steps over the dash.
      ++i;
      continue;
    }
    html += e(text.substr(i, 1));
  }
  return html;
}

// The plain text of a single value, not yet escaped. Whole numbers are written in full and only
// fractions shortened; arrays and objects come out as raw JSON, so humanValue takes those apart
// before it gets here.
std::string textOf(const json& value) {
  if (value.is_null()) return "–";
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
  if (value.is_number_float()) return shortNumber(value.get<double>());
  return value.dump();
}

// Anything but a number reads as 0, so a caller for whom a missing figure differs from 0 has to
// ask is_number first, as ms and pText do.
double numberOf(const json& value) { return value.is_number() ? value.get<double>() : 0; }

// Reads a field without throwing or inserting: an absent one, or one of a value that is no object,
// is null. Calls can therefore be nested. The result refers into the object, which must outlive
// it.
const json& field(const json& object, const char* name) {
  static const json kNull = nullptr;  // what an absent field reads as; never written
  if (!object.is_object()) return kNull;
  auto at = object.find(name);
  return at == object.end() ? kNull : *at;
}

// Microseconds as a number of milliseconds without the unit, which the caller adds; a dash for
// anything that is no number.
std::string ms(const json& micros) { return micros.is_number() ? shortNumber(numberOf(micros) / 1000) : "–"; }

// A cell that shows rounded text but keeps the exact value as JSON in data-value, empty for null.
// whose is the name of the attribute that holds the index; it is written unescaped, so it must be
// a fixed attribute name.
std::string figureCell(size_t batch, const std::string& figure, const json& value, const std::string& shown,
                       const char* whose) {
  return std::string("<td ") + whose + "=\"" + std::to_string(batch) + "\" data-figure=\"" + e(figure) +
         "\" data-value=\"" + e(value.is_null() ? std::string() : value.dump()) + "\">" + e(shown) + "</td>";
}

// Cells are plain text and get escaped here; a cell that holds markup, such as figureCell's,
// cannot go through this.
std::string row(const std::vector<std::string>& cells, const char* tag) {
  std::string html = "<tr>";
  for (const std::string& cell : cells) html += std::string("<") + tag + ">" + wrapped(cell) + "</" + tag + ">";
  return html + "</tr>";
}

Chart emptyChart(std::string title, std::string xName, std::string yName, ChartAxis xAxis, ChartKind kind) {
  return Chart{std::move(title), std::move(xName), std::move(yName), xAxis, kind, {}, {}, {}};
}

// The same id names the figure and, as data-chart, its table of numbers, which ties the two
// together; it must be unique on the page.
std::string figureOf(const Chart& chart, const std::string& id) {
  return "<figure id=\"" + e(id) + "\"><figcaption>" + wrapped(chart.title) + "</figcaption>" + svgOfChart(chart) +
         legendOf(chart) + tableOfChart(chart, id) + "</figure>";
}

// Charts draw milliseconds: 2500 µs becomes 2.5. x stays the place along the tail.
std::vector<ChartPoint> tailPoints(const std::vector<TailPoint>& tail) {
  std::vector<ChartPoint> points;
  for (const TailPoint& point : tail) points.push_back(ChartPoint{point.x, static_cast<double>(point.micros) / 1000});
  return points;
}

// The table's label as it stands, or else the key's own words with a capital: "someFieldMicros"
// becomes "Some field". A key missing from the table still reads acceptably.
std::string humanLabel(const std::string& key) {
  for (const Label& label : kLabels) {
    if (key == label.key) return label.label;
  }
  std::string words = wordsOf(key);
  if (!words.empty()) words[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(words[0])));
  return words;
}

// Writes settings and flags of any depth as one line. An object becomes its labelled fields, so a
// count of 3 and 2 workers read "runs 3; workers 2". The key matters only for a plain number,
// where it tells microseconds.
std::string humanValue(const std::string& key, const json& value) {
  if (value.is_array()) return value.empty() ? "none" : listOf(value);
  if (value.is_object()) {
    std::string text;
    for (const auto& [name, inner] : value.items()) {
      text += (text.empty() ? "" : "; ") + humanLabel(name) + " " + humanValue(name, inner);
    }
    return text;
  }
  if (isMicros(key) && value.is_number()) return ms(value) + " ms";
  return textOf(value);
}

// Above 1 the ratio is shown as it is, below 1 turned over so that the number is never under 1:
// 0.5 reads "2.00× faster". Zero, negative and NaN ratios fail both tests and give a dash.
std::string ratioWords(double ratio) {
  char text[64];
  if (ratio >= 1) {
    std::snprintf(text, sizeof text, "%.2f\xC3\x97 slower", ratio);
  } else if (ratio > 0) {
    std::snprintf(text, sizeof text, "%.2f\xC3\x97 faster", 1 / ratio);
  } else {
    return "–";
  }
  return text;
}

// The unit comes from the check itself: times are converted to milliseconds, percentages get their
// sign directly, and any other unit follows the number after a space.
std::string measuredText(const json& check) {
  const json& measured = field(check, "measured");
  std::string unit = textOf(field(check, "unit"));
  if (unit == "micros") return ms(measured) + " ms";
  if (unit == "percent") return textOf(measured) + "%";
  // A metric's plain number has no unit to name, as in the text's table.
  if (unit == "number") return textOf(measured);
  return textOf(measured) + " " + unit;
}

// Lists the candidates' checks first, then those batches' checks that no candidate has judged, so
// that a check is not shown once over all rounds and again for each. The entries point into the
// page, which must outlive them unchanged.
std::vector<PageCheck> pageChecks(const Page& page) {
  std::vector<PageCheck> checks;
  std::vector<std::string> judged;
  for (size_t c = 0; c < page.candidates.size(); ++c) {
    const json& own = field(page.candidates[c].summary, "checks");
    if (!own.is_array()) continue;
    for (const json& check : own) {
      checks.push_back(PageCheck{page.candidates[c].name, true, c, &check});
      // Checks are matched by the text of their expression, whichever candidate it was judged for.
      judged.push_back(textOf(field(check, "expression")));
    }
  }
  for (size_t i = 0; i < page.batches.size(); ++i) {
    const json& own = field(page.batches[i].fields, "checks");
    if (!own.is_array()) continue;
    for (const json& check : own) {
      std::string expression = textOf(field(check, "expression"));
      if (std::find(judged.begin(), judged.end(), expression) != judged.end()) continue;
      // The flag tells which list the index belongs to: false for page.batches, true above for
      // page.candidates.
      checks.push_back(PageCheck{page.batches[i].name, false, i, &check});
    }
  }
  return checks;
}

// The number before the first "×" of the line, with the word after it
// where the line says slower or faster.
std::string verdictWords(const json& verdict, double ratio) {
  std::string summary = textOf(field(verdict, "summary"));
  // The longer forms come first, as the bare sign would match them too and lose the word.
  for (const char* direction : {"\xC3\x97 slower", "\xC3\x97 faster", "\xC3\x97"}) {
    size_t at = summary.find(direction);
    if (at == std::string::npos) continue;
    // Goes back from the sign to the space or bracket before the number: "run is 1.25× slower"
    // gives "1.25× slower". Without either the number starts the line.
    size_t from = summary.find_last_of(" (", at);
    from = from == std::string::npos ? 0 : from + 1;
    return summary.substr(from, at - from + std::strlen(direction));
  }
  return ratioWords(ratio);
}

// The interval in square brackets that follows the ratio, brackets included: "1.25× slower [1.10,
// 1.40]" gives "[1.10, 1.40]". Searching from the sign on passes over brackets earlier in the
// line.
std::string verdictBounds(const json& verdict) {
  std::string summary = textOf(field(verdict, "summary"));
  size_t times = summary.find("\xC3\x97 ");
  // A failed search hands npos on to the next step, so the single test below covers a missing sign
  // and either missing bracket.
  size_t open = times == std::string::npos ? times : summary.find('[', times);
  size_t close = open == std::string::npos ? open : summary.find(']', open);
  if (close == std::string::npos) return {};
  return summary.substr(open, close - open + 1);
}

// Three decimals, but below 0.001 a bound, since 0.0004 would otherwise print as 0.000. Without a
// number the text is empty. The "less than" sign is not escaped here, so the result has to pass
// through e or row.
std::string pText(const json& p) {
  if (!p.is_number()) return "";
  double value = numberOf(p);
  if (value < 0.001) return "< 0.001";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

}  // namespace pagepart
