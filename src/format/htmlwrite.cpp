// The HTML page's markup: sections of tables and charts, each chart with
// its numbers in a table behind it; see htmlpage.h.
//
// Every figure a reader may want to check stands in a cell whose data-
// attributes name it (data-batch, data-figure) and hold it as the JSON
// export does (data-value): the page can be read back by a program too.

#include <algorithm>
#include <cstdio>

#include "format/htmlpage.h"
#include "report/svgchart.h"

namespace {

using json = nlohmann::ordered_json;

const char* const kStyle = R"(
:root{font-family:system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;color:#1a1a1a;background:#fff}
body{max-width:1200px;margin:0 auto;padding:12px 20px;line-height:1.4}
h1{font-size:1.5em;margin:.2em 0}h2{font-size:1.2em;margin:1.2em 0 .4em;border-bottom:1px solid #ccc}
h3{font-size:1em;margin:.6em 0 .2em}
code,pre{font-family:ui-monospace,Menlo,Consolas,monospace;font-size:.9em}
.command{white-space:pre-wrap;overflow-wrap:anywhere;background:#f4f4f4;padding:6px 8px;border-radius:4px}
table{border-collapse:collapse;margin:.3em 0;font-size:.9em}
th,td{border:1px solid #ccc;padding:2px 6px;vertical-align:top}td{overflow-wrap:anywhere}
th{background:#f0f0f0;text-align:left}td.n{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
.pass{color:#176117;font-weight:600}.fail{color:#b00020;font-weight:700}.flag{color:#a05a00;font-weight:600}
.charts{display:grid;grid-template-columns:repeat(auto-fill,minmax(560px,1fr));gap:12px;align-items:start}
figure{margin:0;border:1px solid #ddd;border-radius:4px;padding:6px;break-inside:avoid}
figcaption{font-weight:600;overflow-wrap:anywhere}
svg.chart{width:100%;height:auto;font-size:13px}svg .grid{stroke:#e4e4e4}svg .axis{stroke:#555}
svg .mark{stroke:#b00020;stroke-dasharray:4 3}svg .axis-name{font-size:14px}
ul.legend{list-style:none;padding:0;margin:2px 0;display:flex;flex-wrap:wrap;gap:2px 14px;font-size:.85em}
ul.legend li{overflow-wrap:anywhere}ul.legend span{display:inline-block;width:12px;height:12px;margin-right:4px;vertical-align:-1px}
details>summary{cursor:pointer;color:#333;font-size:.9em}
.interrupted{background:#fff3cd;padding:4px 8px;border-left:4px solid #a05a00}
@media print{body{max-width:none;padding:0}.charts{display:block}figure{margin-bottom:8px}
details>summary{display:none}a{color:inherit}}
)";

// Opens every table behind a chart before printing, so that paper shows them.
const char* const kScript =
    "addEventListener('beforeprint',function(){document.querySelectorAll('details').forEach(function(d){d.open=true})})"
    ";";

const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e",
                                "#17becf", "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22"};

std::string e(const std::string& text) { return escapeHtml(text); }

std::string textOf(const json& value) {
  if (value.is_null()) return "–";
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
  if (value.is_number_float()) return shortNumber(value.get<double>());
  return value.dump();
}

double numberOf(const json& value) { return value.is_number() ? value.get<double>() : 0; }

const json& field(const json& object, const char* name) {
  static const json kNull = nullptr;  // what an absent field reads as; never written
  if (!object.is_object()) return kNull;
  auto at = object.find(name);
  return at == object.end() ? kNull : *at;
}

std::string ms(const json& micros) { return micros.is_number() ? shortNumber(numberOf(micros) / 1000) : "–"; }

// A cell of a figure the page can be read back by.
std::string figureCell(size_t batch, const std::string& figure, const json& value, const std::string& shown) {
  return "<td class=\"n\" data-batch=\"" + std::to_string(batch) + "\" data-figure=\"" + e(figure) +
         "\" data-value=\"" + e(value.is_null() ? std::string() : value.dump()) + "\">" + e(shown) + "</td>";
}

std::string row(const std::vector<std::string>& cells, const char* tag = "td") {
  std::string html = "<tr>";
  for (const std::string& cell : cells) html += std::string("<") + tag + ">" + e(cell) + "</" + tag + ">";
  return html + "</tr>";
}

std::string legendOf(const Chart& chart) {
  if (chart.bars || chart.series.size() < 2) return {};
  std::string html = "<ul class=\"legend\">";
  for (size_t i = 0; i < chart.series.size(); ++i) {
    html += "<li><span style=\"background:" + std::string(kColours[i % 10]) + "\"></span>" + e(chart.series[i].name) +
            "</li>";
  }
  return html + "</ul>";
}

std::string xText(const Chart& chart, size_t index, double x) {
  if (chart.bars && index < chart.barLabels.size()) return chart.barLabels[index];
  return chart.xAxis == ChartAxis::tail ? tailLabel(x) : shortNumber(x);
}

// The chart's numbers, one row a point.
std::string tableOfChart(const Chart& chart, const std::string& id) {
  std::string html = "<details><summary>Numbers</summary><table class=\"chart-data\" data-chart=\"" + e(id) + "\">";
  html += row({"series", chart.xName, chart.yName}, "th");
  for (const ChartSeries& series : chart.series) {
    for (size_t i = 0; i < series.points.size(); ++i) {
      const ChartPoint& point = series.points[i];
      html += "<tr><td>" + e(series.name) + "</td><td class=\"n\" data-x=\"" + shortNumber(point.x) + "\">" +
              e(xText(chart, i, point.x)) + "</td><td class=\"n\" data-y=\"" + shortNumber(point.y) + "\">" +
              e(shortNumber(point.y)) + "</td></tr>";
    }
  }
  return html + "</table></details>";
}

std::string figureOf(const Chart& chart, const std::string& id) {
  return "<figure id=\"" + e(id) + "\"><figcaption>" + e(chart.title) + "</figcaption>" + svgOfChart(chart) +
         legendOf(chart) + tableOfChart(chart, id) + "</figure>";
}

std::vector<ChartPoint> tailPoints(const std::vector<TailPoint>& tail) {
  std::vector<ChartPoint> points;
  for (const TailPoint& point : tail) points.push_back(ChartPoint{point.x, static_cast<double>(point.micros) / 1000});
  return points;
}

// ------------------------------------------------------------ head ----

std::string headSection(const Page& page) {
  const json& head = page.head;
  std::string tool = textOf(field(field(head, "tool"), "name"));
  std::string command = textOf(field(field(head, "command"), "text"));
  std::string html = "<header><h1>" + e(page.kind == "comparison" ? "vellomat-compare" : tool) + " report</h1>";
  if (page.kind != "comparison") html += "<p class=\"command\" id=\"command\"><code>" + e(command) + "</code></p>";
  html += "<table id=\"about\">";
  auto add = [&](const char* name, const json& value) {
    if (!value.is_null()) html += row({name, textOf(value)});
  };
  add("Tool",
      field(head, "tool").is_object() ? json(tool + " " + textOf(field(field(head, "tool"), "version"))) : json());
  add("Host", field(head, "host"));
  add("Label", field(head, "label"));
  add("Start skew (µs)", field(head, "startSkewMicros"));
  const json& words = field(field(head, "command"), "words");
  if (words.is_array() && words.size() > 1) {
    std::string list;
    for (const json& word : words) list += "«" + textOf(word) + "» ";
    add("Words", json(list));
  }
  html += "</table>";
  if (!field(head, "interrupted").is_null()) {
    const char* what =
        page.batches.empty() ? " before any batch was measured" : ": the page holds the runs measured before it";
    html += "<p class=\"interrupted\" id=\"interrupted\">Interrupted by " + e(textOf(field(head, "interrupted"))) +
            what + ".</p>";
  }
  return html + "</header>";
}

// --------------------------------------------------------- summary ----

struct Column {
  const char* title;
  const char* figure;  // data-figure
  const char* group;   // the summary's object it is in, or nullptr
  const char* name;
  bool micros;
};

const Column kColumns[] = {
    {"Runs", "runs", nullptr, "runs", false},
    {"Failed", "failed", nullptr, "failed", false},
    {"Runs/s", "runsPerSecond", nullptr, "runsPerSecond", false},
    {"Min ms", "min", "runTimeMicros", "min", true},
    {"Median ms", "median", "runTimeMicros", "median", true},
    {"Mean ms", "mean", "runTimeMicros", "mean", true},
    {"Std dev ms", "stddev", "runTimeMicros", "stddev", true},
    {"p90 ms", "p90", "runTimeMicros", "p90", true},
    {"p99 ms", "p99", "runTimeMicros", "p99", true},
    {"Max ms", "max", "runTimeMicros", "max", true},
    {"CPU ms/run", "cpuMeanPerRun", "cpuMicros", "meanPerRun", true},
    {"Peak KiB (max)", "maxPeak", "memoryKiB", "maxPeak", false},
};

std::string summarySection(const Page& page) {
  std::string html = "<section id=\"summary\"><h2>Figures</h2><table><tr><th>Batch</th><th>Start</th><th>Total ms</th>";
  for (const Column& column : kColumns) html += std::string("<th>") + column.title + "</th>";
  html += "</tr>";
  for (size_t i = 0; i < page.batches.size(); ++i) {
    const json& fields = page.batches[i].fields;
    const json& summary = field(fields, "summary");
    html += "<tr><td>" + e(page.batches[i].name) + "</td><td>" + e(textOf(field(fields, "start"))) + "</td>" +
            figureCell(i, "totalMs", field(fields, "totalMs"), textOf(field(fields, "totalMs")));
    for (const Column& column : kColumns) {
      const json& value =
          column.group != nullptr ? field(field(summary, column.group), column.name) : field(summary, column.name);
      html += figureCell(i, column.figure, value, column.micros ? ms(value) : textOf(value));
    }
    html += "</tr>";
  }
  html += "</table>";
  // The successful runs' own times, where some failed.
  std::string succeeded;
  for (size_t i = 0; i < page.batches.size(); ++i) {
    const json& ok = field(field(page.batches[i].fields, "summary"), "succeeded");
    if (!ok.is_object()) continue;
    const json& times = field(ok, "runTimeMicros");
    succeeded += "<tr><td>" + e(page.batches[i].name) + "</td>" +
                 figureCell(i, "succeeded.runs", field(ok, "runs"), textOf(field(ok, "runs"))) +
                 figureCell(i, "succeeded.median", field(times, "median"), ms(field(times, "median"))) +
                 figureCell(i, "succeeded.p99", field(times, "p99"), ms(field(times, "p99"))) +
                 figureCell(i, "succeeded.max", field(times, "max"), ms(field(times, "max"))) + "</tr>";
  }
  if (!succeeded.empty()) {
    html += "<h3>The successful runs alone</h3><table>" +
            row({"Batch", "Runs", "Median ms", "p99 ms", "Max ms"}, "th") + succeeded + "</table>";
  }
  const json& totals = field(page.head, "totalsMs");
  if (totals.is_object()) {
    html += "<h3>Batch totals over the repeats (ms)</h3><table>" +
            row({"Mean", "Std dev", "Min", "Median", "Max"}, "th") + "<tr>" +
            figureCell(0, "totals.mean", field(totals, "mean"), textOf(field(totals, "mean"))) +
            figureCell(0, "totals.stddev", field(totals, "stddev"), textOf(field(totals, "stddev"))) +
            figureCell(0, "totals.min", field(totals, "min"), textOf(field(totals, "min"))) +
            figureCell(0, "totals.median", field(totals, "median"), textOf(field(totals, "median"))) +
            figureCell(0, "totals.max", field(totals, "max"), textOf(field(totals, "max"))) + "</tr></table>";
  }
  return html + "</section>";
}

// ------------------------------------------------- checks and noise ----

std::string measuredText(const json& check) {
  const json& measured = field(check, "measured");
  std::string unit = textOf(field(check, "unit"));
  if (unit == "micros") return ms(measured) + " ms";
  return textOf(measured) + (unit == "percent" ? "%" : " " + unit);
}

std::string checksSection(const Page& page) {
  std::string rows;
  for (size_t i = 0; i < page.batches.size(); ++i) {
    const json& checks = field(page.batches[i].fields, "checks");
    if (!checks.is_array()) continue;
    for (const json& check : checks) {
      bool pass = field(check, "pass").is_boolean() && field(check, "pass").get<bool>();
      rows += "<tr data-batch=\"" + std::to_string(i) + "\"><td>" + e(page.batches[i].name) + "</td><td><code>" +
              e(textOf(field(check, "expression"))) + "</code></td><td class=\"n\">" + e(measuredText(check)) +
              "</td><td class=\"" + (pass ? "pass" : "fail") + "\" data-check=\"" + (pass ? "pass" : "FAIL") + "\">" +
              (pass ? "pass" : "FAIL") + "</td></tr>";
    }
  }
  if (rows.empty()) return {};
  return "<section id=\"checks\"><h2>Checks</h2><table>" + row({"Batch", "Check", "Measured", "Result"}, "th") + rows +
         "</table></section>";
}

std::string flagDetail(const json& flag) {
  std::string text;
  for (const auto& [key, value] : flag.items()) text += key + " " + textOf(value) + "; ";
  return text.empty() ? text : text.substr(0, text.size() - 2);
}

std::string noiseSection(const Page& page) {
  std::string rows;
  for (size_t i = 0; i < page.batches.size(); ++i) {
    const json& noise = field(field(page.batches[i].fields, "summary"), "noise");
    if (!noise.is_object()) continue;
    const json& fired = field(noise, "fired");
    for (const char* flag : {"outliers", "warmup", "loadAverage", "spread"}) {
      const json& detail = field(noise, flag);
      if (detail.is_null()) continue;
      bool raised = fired.is_array() && std::find(fired.begin(), fired.end(), json(flag)) != fired.end();
      rows += "<tr data-batch=\"" + std::to_string(i) + "\"><td>" + e(page.batches[i].name) + "</td><td>" + flag +
              "</td><td class=\"" + (raised ? "flag" : "pass") + "\" data-noise=\"" + flag + "\" data-fired=\"" +
              (raised ? "true" : "false") + "\">" + (raised ? "may not be trusted" : "quiet") + "</td><td>" +
              e(flagDetail(detail)) + "</td></tr>";
    }
  }
  if (rows.empty()) return {};
  return "<section id=\"noise\"><h2>Noise flags</h2><table>" + row({"Batch", "Flag", "Verdict", "Figures"}, "th") +
         rows + "</table></section>";
}

// ----------------------------------------------------------- charts ----

// A chart with its titles and axes and nothing plotted yet.
Chart emptyChart(std::string title, std::string xName, std::string yName, ChartAxis xAxis, bool bars = false) {
  return Chart{std::move(title), std::move(xName), std::move(yName), xAxis, bars, {}, {}, {}};
}

std::string percentileSection(const Page& page) {
  Chart chart = emptyChart("Run times along the tail: each percentile at 1/(1−p)", "percentile", "run time (ms)",
                           ChartAxis::tail);
  for (const PageBatch& batch : page.batches) {
    if (!batch.shape.times.empty()) chart.series.push_back(ChartSeries{batch.name, tailPoints(batch.shape.times)});
  }
  if (chart.series.empty()) return {};
  return "<section id=\"percentiles\"><h2>Percentiles</h2><div class=\"charts\">" +
         figureOf(chart, "chart-percentiles") + "</div></section>";
}

// Four figures at most, for a label under a bar: the table has them all.
std::string roughNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", value);
  return text;
}

std::string histogramChart(const PageBatch& batch, size_t index) {
  const json& bins = field(field(batch.fields, "summary"), "histogram");
  if (!bins.is_array() || bins.empty()) return {};
  Chart chart = emptyChart("Histogram of run times, " + batch.name, "run time (ms), each bar from its label up", "runs",
                           ChartAxis::linear, true);
  ChartSeries series{"runs", {}};
  for (const json& bin : bins) {
    double from = numberOf(field(bin, "fromMicros")) / 1000;
    chart.barLabels.push_back(roughNumber(from));
    series.points.push_back(ChartPoint{from, numberOf(field(bin, "count"))});
  }
  chart.series.push_back(series);
  return figureOf(chart, "chart-histogram-" + std::to_string(index));
}

std::string overTimeCharts(const PageBatch& batch, size_t index) {
  const std::vector<RunWindow>& windows = batch.shape.windows;
  if (windows.empty()) return {};
  double width = windows.front().seconds;
  std::string per = width == 1 ? "a second" : "a window of " + shortNumber(width) + " s";
  Chart times = emptyChart("Run times over time, by the second runs started in (" + per + "), " + batch.name,
                           "seconds since the first run started", "run time (ms)", ChartAxis::linear);
  ChartSeries p50{"p50", {}};
  ChartSeries p99{"p99", {}};
  Chart started = emptyChart("Runs started a second, " + batch.name, "seconds since the first run started",
                             "runs started a second", ChartAxis::linear);
  ChartSeries rate{"runs/s", {}};
  for (const RunWindow& window : windows) {
    p50.points.push_back(ChartPoint{window.fromSeconds, static_cast<double>(window.p50Micros) / 1000});
    p99.points.push_back(ChartPoint{window.fromSeconds, static_cast<double>(window.p99Micros) / 1000});
    rate.points.push_back(ChartPoint{window.fromSeconds, static_cast<double>(window.runs) / window.seconds});
  }
  times.series = {p50, p99};
  started.series = {rate};
  return figureOf(times, "chart-over-time-" + std::to_string(index)) +
         figureOf(started, "chart-started-" + std::to_string(index));
}

// "101 runs at 20/s asked (achieved 10.1/s): 99 dropped of 200 due, 3 late"
std::string rateTitle(const json& summary) {
  const json& rate = field(summary, "rate");
  uint64_t runs = static_cast<uint64_t>(numberOf(field(summary, "runs")));
  std::string title = std::to_string(runs) + " runs at " + textOf(field(rate, "asked")) + "/s asked (achieved " +
                      textOf(field(rate, "achieved")) + "/s): ";
  const json& dropped = field(rate, "dropped");
  if (dropped.is_number()) {
    auto count = static_cast<uint64_t>(numberOf(dropped));
    title += std::to_string(count) + " dropped of " + std::to_string(runs + count) + " due, ";
  }
  return title + textOf(field(field(rate, "late"), "count")) + " late";
}

std::string rateChart(const PageBatch& batch, size_t index) {
  const json& summary = field(batch.fields, "summary");
  if (!field(summary, "rate").is_object()) return {};
  Chart chart = emptyChart(rateTitle(summary) + ", " + batch.name, "percentile", "time (ms)", ChartAxis::tail);
  chart.series.push_back(ChartSeries{"response (due to end)", tailPoints(batch.shape.response)});
  chart.series.push_back(ChartSeries{"service (launch to end)", tailPoints(batch.shape.times)});
  const json& late = field(field(summary, "rate"), "late");
  return figureOf(chart, "chart-rate-" + std::to_string(index)) + "<table data-batch=\"" + std::to_string(index) +
         "\">" + row({"Late starts", "Lateness median ms", "p99 ms", "max ms", "Dropped"}, "th") + "<tr>" +
         figureCell(index, "late", field(late, "count"), textOf(field(late, "count"))) +
         figureCell(index, "latenessMedian", field(late, "medianMicros"), ms(field(late, "medianMicros"))) +
         figureCell(index, "latenessP99", field(late, "p99Micros"), ms(field(late, "p99Micros"))) +
         figureCell(index, "latenessMax", field(late, "maxMicros"), ms(field(late, "maxMicros"))) +
         figureCell(index, "dropped", field(field(summary, "rate"), "dropped"),
                    textOf(field(field(summary, "rate"), "dropped"))) +
         "</tr></table>";
}

std::string batchCharts(const Page& page) {
  std::string html;
  for (size_t i = 0; i < page.batches.size(); ++i) {
    const PageBatch& batch = page.batches[i];
    std::string charts = rateChart(batch, i) + overTimeCharts(batch, i) + histogramChart(batch, i);
    if (charts.empty()) continue;
    html += "<h3>" + e(batch.name) + "</h3><div class=\"charts\">" + charts + "</div>";
  }
  return html.empty() ? html : "<section id=\"batches\"><h2>Each batch</h2>" + html + "</section>";
}

std::string sweepSection(const Page& page) {
  const json& sweep = field(page.head, "sweep");
  if (!sweep.is_array() || sweep.empty()) return {};
  double least = numberOf(field(sweep.front(), "parallel"));
  double most = least;
  Chart chart = emptyChart("Throughput by parallel count", "parallel count (-p)", "runs/s", ChartAxis::linear);
  ChartSeries throughput{"runs/s", {}};
  std::string table =
      "<table id=\"sweep-table\">" +
      row({"-p", "Batches", "Total ms", "Runs/s", "Speedup", "Efficiency", "Median ms", "p99 ms", "Knee"}, "th");
  for (size_t i = 0; i < sweep.size(); ++i) {
    const json& rowFields = sweep[i];
    double parallel = numberOf(field(rowFields, "parallel"));
    least = std::min(least, parallel);
    most = std::max(most, parallel);
    throughput.points.push_back(ChartPoint{parallel, numberOf(field(rowFields, "runsPerSecond"))});
    bool knee = field(rowFields, "best").is_boolean() && field(rowFields, "best").get<bool>();
    if (knee) chart.marks.push_back(ChartMark{parallel, "knee: -p " + textOf(field(rowFields, "parallel"))});
    table += "<tr data-row=\"" + std::to_string(i) + "\"><td>" + e(textOf(field(rowFields, "parallel"))) +
             "</td><td class=\"n\">" + e(textOf(field(rowFields, "batches"))) + "</td>" + "<td class=\"n\">" +
             e(textOf(field(rowFields, "totalMs"))) + "</td>" +
             "<td class=\"n\" data-figure=\"runsPerSecond\" data-value=\"" +
             e(field(rowFields, "runsPerSecond").dump()) + "\">" + e(textOf(field(rowFields, "runsPerSecond"))) +
             "</td><td class=\"n\">" + e(textOf(field(rowFields, "speedup"))) + "</td><td class=\"n\">" +
             e(textOf(field(rowFields, "efficiency"))) + "</td><td class=\"n\">" +
             e(ms(field(rowFields, "medianMicros"))) + "</td><td class=\"n\">" + e(ms(field(rowFields, "p99Micros"))) +
             "</td><td" + (knee ? " data-knee=\"true\">knee" : ">") + "</td></tr>";
  }
  table += "</table>";
  // Doublings read best on a log axis.
  if (least > 0 && most / least >= 8) chart.xAxis = ChartAxis::log;
  chart.series.push_back(throughput);
  return "<section id=\"sweep\"><h2>Sweep</h2><div class=\"charts\">" + figureOf(chart, "chart-sweep") + "<div>" +
         table + "</div></div></section>";
}

std::string failureName(const json& failure) {
  std::string kind = textOf(field(failure, "kind"));
  return field(failure, "code").is_null() ? kind : kind + " " + textOf(field(failure, "code"));
}

std::string failuresSection(const Page& page) {
  std::vector<std::string> names;
  std::vector<double> counts;
  std::string rows;
  for (size_t i = 0; i < page.batches.size(); ++i) {
    const json& failures = field(field(page.batches[i].fields, "summary"), "failures");
    if (!failures.is_array()) continue;
    for (const json& failure : failures) {
      std::string name = failureName(failure);
      auto at = std::find(names.begin(), names.end(), name);
      if (at == names.end()) {
        names.push_back(name);
        counts.push_back(0);
        at = names.end() - 1;
      }
      counts[static_cast<size_t>(at - names.begin())] += numberOf(field(failure, "count"));
      rows += "<tr><td>" + e(page.batches[i].name) + "</td><td>" + e(name) + "</td>" +
              figureCell(i, "failure:" + name, field(failure, "count"), textOf(field(failure, "count"))) + "</tr>";
    }
  }
  if (names.empty()) return {};
  Chart chart{"Failed runs by kind", "how they failed", "runs", ChartAxis::linear, true, names, {}, {}};
  ChartSeries series{"failed runs", {}};
  for (size_t i = 0; i < counts.size(); ++i) series.points.push_back(ChartPoint{static_cast<double>(i), counts[i]});
  chart.series.push_back(series);
  return "<section id=\"failures\"><h2>Failures</h2><div class=\"charts\">" + figureOf(chart, "chart-failures") +
         "<div><table>" + row({"Batch", "Kind", "Runs"}, "th") + rows + "</table></div></div></section>";
}

// ---------------------------------------------------------- metrics ----

// The batch's summary of the metric of that name; null when it has none.
const json& metricOf(const PageBatch& batch, const std::string& name) {
  static const json kNone = nullptr;  // never written
  const json& metrics = field(field(batch.fields, "summary"), "metrics");
  if (!metrics.is_array()) return kNone;
  for (const json& metric : metrics) {
    if (textOf(field(metric, "name")) == name) return metric;
  }
  return kNone;
}

std::vector<ChartPoint> metricPoints(const RunShape& shape, const std::string& name, bool time) {
  std::vector<ChartPoint> points;
  for (const MetricShape& metric : shape.metrics) {
    if (metric.name.name != name) continue;
    for (const MetricTailPoint& point : metric.tail)
      points.push_back(ChartPoint{point.x, time ? point.value / 1000 : point.value});
  }
  return points;
}

// A row of one batch's figures of a metric; prefix "" or "ok." for the
// successful runs' own, as --check names them.
std::string metricRow(size_t batch, const std::string& label, const std::string& prefix, const std::string& name,
                      const json& figures, bool time) {
  std::string html = "<tr><td>" + e(label) + "</td>";
  for (const char* figure : {"runs", "min", "median", "mean", "p90", "p99", "max"}) {
    const json& value = field(figures, figure);
    bool inMs = time && std::string(figure) != "runs";
    html += figureCell(batch, prefix + "metric." + name + "." + figure, value, inMs ? ms(value) : textOf(value));
  }
  return html + "</tr>";
}

// "3 lines", "1 run"
std::string counted(const json& count, const char* what) {
  return textOf(count) + " " + what + (numberOf(count) == 1 ? "" : "s");
}

// What the batches' runs wrote that could not be read, a line a batch.
std::string metricFaultLines(const Page& page) {
  std::string html;
  for (const PageBatch& batch : page.batches) {
    const json& faults = field(field(batch.fields, "summary"), "metricFaults");
    std::vector<std::string> said;
    if (numberOf(field(faults, "badLines")) > 0) {
      said.push_back(counted(field(faults, "badLines"), "line") + " in " + counted(field(faults, "badRuns"), "run") +
                     " could not be read");
    }
    if (numberOf(field(faults, "cutRuns")) > 0) {
      said.push_back(counted(field(faults, "cutRuns"), "run") + " wrote more than 64 KiB of metrics, not all read");
    }
    if (numberOf(field(faults, "notFileRuns")) > 0) {
      said.push_back(counted(field(faults, "notFileRuns"), "run") +
                     " left no regular file at VELLOMAT_METRICS, not read");
    }
    if (said.empty()) continue;
    std::string joined = said[0];
    for (size_t i = 1; i < said.size(); ++i) joined += "; " + said[i];
    html += "<p class=\"flag\">" + e(batch.name) + ": " + e(joined) + "</p>";
  }
  return html;
}

// Figures the runs reported of themselves: for each metric its values
// along the tail, a line a batch that has it, as the run times' chart
// draws theirs, beside a table of each batch's figures.
std::string metricsSection(const Page& page) {
  std::vector<std::string> names;
  for (const PageBatch& batch : page.batches) {
    const json& metrics = field(field(batch.fields, "summary"), "metrics");
    if (!metrics.is_array()) continue;
    for (const json& metric : metrics) {
      std::string name = textOf(field(metric, "name"));
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
  }
  std::string faults = metricFaultLines(page);
  if (names.empty() && faults.empty()) return {};
  std::string html = "<section id=\"metrics\"><h2>Metrics the runs reported</h2>" + faults;
  for (size_t k = 0; k < names.size(); ++k) {
    const std::string& name = names[k];
    bool time = false;
    for (const PageBatch& batch : page.batches) {
      const json& metric = metricOf(batch, name);
      if (!metric.is_null()) time = textOf(field(metric, "unit")) == "micros";
    }
    std::string named = time ? name + " (ms)" : name;
    Chart chart = emptyChart("Metric " + named + " along the tail, over the runs that reported it", "percentile", named,
                             ChartAxis::tail);
    std::string table = "<table data-metric=\"" + e(name) + "\">" +
                        row({"Batch", "Runs", "Min", "Median", "Mean", "p90", "p99", "Max"}, "th");
    for (size_t i = 0; i < page.batches.size(); ++i) {
      const PageBatch& batch = page.batches[i];
      const json& metric = metricOf(batch, name);
      if (metric.is_null()) continue;
      std::vector<ChartPoint> points = metricPoints(batch.shape, name, time);
      if (!points.empty()) chart.series.push_back(ChartSeries{batch.name, points});
      table += metricRow(i, batch.name, "", name, metric, time);
      const json& succeeded = field(metric, "succeeded");
      if (succeeded.is_object()) table += metricRow(i, batch.name + ", successful runs", "ok.", name, succeeded, time);
    }
    table += "</table>";
    std::string figure = chart.series.empty() ? std::string() : figureOf(chart, "chart-metric-" + std::to_string(k));
    html += "<h3>" + e(named) + "</h3><div class=\"charts\">" + figure + "<div>" + table + "</div></div>";
  }
  return html + "</section>";
}

// ------------------------------------------------- merge, comparison ----

std::string shardsSection(const Page& page) {
  const json& shards = field(page.head, "shards");
  if (!shards.is_array()) return {};
  std::string html =
      "<section id=\"shards\"><h2>Shards</h2><table>" +
      row({"Label", "Host", "File", "Start", "End", "Runs", "Failed", "Total ms", "Skew µs", "Machine"}, "th");
  for (size_t i = 0; i < shards.size(); ++i) {
    const json& shard = shards[i];
    const json& machine = field(shard, "machine");
    html += "<tr data-shard=\"" + std::to_string(i) + "\"><td>" + e(textOf(field(shard, "label"))) + "</td><td>" +
            e(textOf(field(shard, "host"))) + "</td><td>" + e(textOf(field(shard, "file"))) + "</td><td>" +
            e(textOf(field(shard, "start"))) + "</td><td>" + e(textOf(field(shard, "end"))) + "</td>" +
            "<td class=\"n\" data-figure=\"runs\" data-value=\"" + e(field(shard, "runs").dump()) + "\">" +
            e(textOf(field(shard, "runs"))) + "</td><td class=\"n\" data-figure=\"failed\" data-value=\"" +
            e(field(shard, "failed").dump()) + "\">" + e(textOf(field(shard, "failed"))) + "</td><td class=\"n\">" +
            e(textOf(field(shard, "totalMs"))) + "</td><td class=\"n\">" + e(textOf(field(shard, "startSkewMicros"))) +
            "</td><td>" + e(machine.is_object() ? flagDetail(machine) : textOf(machine)) + "</td></tr>";
  }
  return html + "</table></section>";
}

std::string intervalText(const json& interval) {
  if (!interval.is_array() || interval.size() != 2) return "–";
  return shortNumber(numberOf(interval[0])) + " to " + shortNumber(numberOf(interval[1]));
}

std::string pairTable(const json& pair, size_t comparison, size_t index) {
  std::string verdict = textOf(field(pair, "verdict"));
  std::string html = "<p><strong data-comparison=\"" + std::to_string(comparison) + "\" data-pair=\"" +
                     std::to_string(index) + "\" data-verdict=\"" + e(verdict) + "\">" + e(verdict) +
                     "</strong>: " + e(textOf(field(pair, "summary"))) + "</p><table>" +
                     row({"Figure", "Base", "New", "Change", "Interval", "p", "Significant"}, "th");
  for (const json& figure : field(pair, "figures")) {
    bool time = textOf(field(figure, "unit")) == "micros";
    const json& change = field(figure, "ratio").is_null() ? field(figure, "difference") : field(figure, "ratio");
    html += "<tr data-figure=\"" + e(textOf(field(figure, "figure"))) + "\"><td>" + e(textOf(field(figure, "figure"))) +
            (time ? " (ms)" : "") + "</td><td class=\"n\">" +
            e(time ? ms(field(figure, "base")) : textOf(field(figure, "base"))) + "</td><td class=\"n\">" +
            e(time ? ms(field(figure, "new")) : textOf(field(figure, "new"))) + "</td><td class=\"n\" data-value=\"" +
            e(change.dump()) + "\">" + e(textOf(change)) + "</td><td>" + e(intervalText(field(figure, "interval"))) +
            "</td><td class=\"n\">" + e(textOf(field(figure, "p"))) + "</td><td>" +
            e(textOf(field(figure, "significant"))) + "</td></tr>";
  }
  return html + "</table>";
}

std::string comparisonSection(const Page& page) {
  if (!page.comparisons.is_array()) return {};
  std::string html = "<section id=\"comparison\"><h2>Changes</h2>";
  size_t pairIndex = 0;
  for (size_t c = 0; c < page.comparisons.size(); ++c) {
    const json& comparison = page.comparisons[c];
    const json& base = field(comparison, "base");
    const json& next = field(comparison, "new");
    html += "<h3>" + e(textOf(field(next, "file"))) + " against " + e(textOf(field(base, "file"))) + "</h3><table>" +
            row({"", "File", "Command", "Host", "Label", "Rate"}, "th");
    for (const auto& [role, side] : {std::pair<const char*, const json*>{"base", &base}, {"new", &next}}) {
      html += row({role, textOf(field(*side, "file")), textOf(field(*side, "command")), textOf(field(*side, "host")),
                   textOf(field(*side, "label")), textOf(field(*side, "rate"))});
    }
    html += "</table>";
    for (const char* list : {"differences", "unmatched"}) {
      for (const json& line : field(comparison, list)) html += "<p>" + e(textOf(line)) + "</p>";
    }
    const json& pairs = field(comparison, "pairs");
    for (size_t i = 0; i < pairs.size(); ++i, ++pairIndex) {
      html += "<h3>-p " + e(textOf(field(pairs[i], "parallel"))) + ", repeat " + e(textOf(field(pairs[i], "repeat"))) +
              "</h3><div class=\"charts\"><div>" + pairTable(pairs[i], c, i) + "</div>";
      if (pairIndex < page.pairs.size()) {
        const PagePair& shapes = page.pairs[pairIndex];
        Chart chart = emptyChart("Run times along the tail, base against new: " + shapes.name, "percentile",
                                 "run time (ms)", ChartAxis::tail);
        chart.series.push_back(ChartSeries{"base: " + textOf(field(base, "file")), tailPoints(shapes.base.times)});
        chart.series.push_back(ChartSeries{"new: " + textOf(field(next, "file")), tailPoints(shapes.next.times)});
        html += figureOf(chart, "chart-pair-" + std::to_string(pairIndex));
      }
      html += "</div>";
    }
  }
  return html + "</section>";
}

// The figure a session's verdicts judged, in words; an export written
// before it was named judged the wall time.
std::string judgedName(const json& judged) {
  std::string name = judged.is_string() ? judged.get<std::string>() : "wall";
  if (name == "wall") return "the wall time";
  if (name == "cpu") return "the CPU time (user and system)";
  return name;
}

// Candidates that took turns in one session: each verdict with its
// interval, and the rounds' ratios it was judged on.
std::string candidatesSection(const Page& page) {
  const json& comparison = field(page.head, "comparison");
  const json& verdicts = field(comparison, "verdicts");
  if (!verdicts.is_array() || verdicts.empty()) return {};
  const json& seed = field(comparison, "seed");
  const json& seconds = field(comparison, "seconds");
  const json& stop = field(comparison, "stop");
  std::string html = "<section id=\"candidates\"><h2>Candidates</h2><p>" + e(textOf(field(comparison, "rounds"))) +
                     " rounds" + (seconds.is_number() ? " in " + e(textOf(seconds)) + " s" : std::string()) +
                     ", the candidates' order " + e(textOf(field(comparison, "order"))) +
                     (seed.is_number() ? " (seed " + e(textOf(seed)) + ")" : std::string()) + " each round" +
                     (stop.is_string() && stop != "fixed" ? ", stopped: " + e(textOf(stop)) : std::string()) +
                     "; judged on <span data-judged>" + e(judgedName(field(comparison, "judged"))) +
                     "</span>, each round's figure over its successful runs, paired.</p>";
  for (size_t i = 0; i < verdicts.size(); ++i) {
    const json& verdict = verdicts[i];
    std::string name = textOf(field(verdict, "candidate")) + " against " + textOf(field(verdict, "base"));
    std::string flags;
    for (const json& flag : field(verdict, "noise")) flags += (flags.empty() ? "" : ", ") + textOf(flag);
    std::string table = "<table>" + row({"Figure", "Value"}, "th") + row({"Rounds", textOf(field(verdict, "rounds"))}) +
                        "<tr><td>Ratio</td><td class=\"n\" data-figure=\"ratio\" data-value=\"" +
                        e(field(verdict, "ratio").dump()) + "\">" + e(textOf(field(verdict, "ratio"))) + "</td></tr>" +
                        row({"Interval", intervalText(field(verdict, "interval")) + " (" +
                                             textOf(field(verdict, "intervalLevel")) + ")"}) +
                        row({"Noise threshold %", textOf(field(verdict, "noisePercent"))}) +
                        row({"Smallest change it would have found %", textOf(field(verdict, "detectablePercent"))}) +
                        row({"Machine changed", textOf(field(verdict, "machineChanged"))}) +
                        row({"Noise flags", flags.empty() ? "none" : flags}) + "</table>";
    std::string beside;
    for (const json& line : {field(field(verdict, "second"), "summary"), field(verdict, "disagreement")}) {
      if (line.is_string()) beside += "<p>" + e(textOf(line)) + "</p>";
    }
    Chart chart = emptyChart("Each round's ratio of medians: " + name, "round", "ratio", ChartAxis::linear);
    ChartSeries ratios{name, {}};
    const json& rounds = field(verdict, "roundRatios");
    for (size_t r = 0; r < rounds.size(); ++r) {
      if (numberOf(rounds[r]) > 0) ratios.points.push_back(ChartPoint{static_cast<double>(r + 1), numberOf(rounds[r])});
    }
    chart.series.push_back(ratios);
    std::string verdictName = textOf(field(verdict, "verdict"));
    html += "<h3>" + e(name) + "</h3><p><strong data-candidate-verdict=\"" + std::to_string(i) + "\" data-verdict=\"" +
            e(verdictName) + "\">" + e(verdictName) + "</strong>: " + e(textOf(field(verdict, "summary"))) + "</p>" +
            beside + "<div class=\"charts\">" + figureOf(chart, "chart-rounds-" + std::to_string(i)) + "<div>" + table +
            "</div></div>";
  }
  return html + "</section>";
}

// ---------------------------------------------------- machine, report ----

std::string keyValueSection(const char* id, const char* title, const json& object) {
  if (!object.is_object()) return {};
  std::string html = std::string("<section id=\"") + id + "\"><h2>" + title + "</h2><table>";
  for (const auto& [key, value] : object.items()) {
    std::string shown = value.is_array() ? value.dump() : textOf(value);
    html += "<tr><th>" + e(key) + "</th><td data-field=\"" + e(key) + "\">" + e(shown) + "</td></tr>";
  }
  return html + "</table></section>";
}

std::string reportSection(const Page& page) {
  if (page.report.empty()) return {};
  std::string text;
  for (const std::string& line : page.report) text += line + "\n";
  return "<section id=\"report\"><h2>The report as printed</h2><details open><summary>Text</summary><pre>" + e(text) +
         "</pre></details></section>";
}

std::string titleOf(const Page& page) {
  if (page.kind == "comparison") return "vellomat-compare report";
  return textOf(field(field(page.head, "tool"), "name")) + ": " + textOf(field(field(page.head, "command"), "text"));
}

}  // namespace

std::string htmlOfPage(const Page& page) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
      e(titleOf(page)) + "</title><style>" + kStyle + "</style></head><body data-kind=\"" + e(page.kind) + "\">";
  html += headSection(page);
  // The verdict first: with candidates it is what the session was for.
  html += candidatesSection(page);
  if (page.kind != "comparison") html += summarySection(page);
  html += checksSection(page) + noiseSection(page) + comparisonSection(page) + percentileSection(page) +
          sweepSection(page) + failuresSection(page) + batchCharts(page) + metricsSection(page) + shardsSection(page);
  html += keyValueSection("machine", "The machine", field(page.head, "machine"));
  html += keyValueSection("settings", "Settings", field(page.head, "settings"));
  html += reportSection(page);
  return html + "<script>" + kScript + "</script></body></html>\n";
}
