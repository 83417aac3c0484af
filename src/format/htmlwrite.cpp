// The HTML page's markup: the answer first (htmlanswer.cpp), then a
// section a candidate, then the sections of every batch, each chart with
// its numbers in a table behind it; see htmlpage.h.
//
// Every figure a reader may want to check stands in a cell whose data-
// attributes name it (data-batch or data-candidate, data-figure) and hold
// it as the JSON export does (data-value): the page can be read back by a
// program too.

#include <algorithm>
#include <cstdio>

#include "format/htmlpage.h"
#include "format/htmlparts.h"
#include "report/svgchart.h"
#include "stats/rounds.h"

namespace {

using namespace pagepart;

// Words wrap between words, never inside one: a cell too narrow for a word
// widens instead, and the tables are few-columned enough to fit.
const char* const kStyle = R"(
:root{font-family:system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;color:#1a1a1a;background:#fff}
body{max-width:1200px;margin:0 auto;padding:12px 20px;line-height:1.4}
h1{font-size:1.5em;margin:.2em 0}h2{font-size:1.2em;margin:1.2em 0 .4em;border-bottom:1px solid #ccc}
h3{font-size:1em;margin:.6em 0 .2em}
code,pre{font-family:ui-monospace,Menlo,Consolas,monospace;font-size:.9em}
.command{white-space:pre-wrap;overflow-wrap:anywhere;background:#f4f4f4;padding:6px 8px;border-radius:4px}
pre{white-space:pre-wrap;overflow-wrap:anywhere}
table{border-collapse:collapse;margin:.3em 0;font-size:.9em;max-width:100%}
th,td{border:1px solid #ccc;padding:2px 6px;vertical-align:top;overflow-wrap:break-word}
th{background:#f0f0f0;text-align:left}td.n,td[data-value],.chart-data td+td{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
.pass{color:#176117;font-weight:600}.fail{color:#b00020;font-weight:700}.flag{color:#a05a00;font-weight:600}
.banner{margin:.6em 0;padding:8px 12px;border-radius:4px;font-size:1.05em}
.banner.pass{background:#e6f4e6;border-left:6px solid #176117}
.banner.fail{background:#b00020;color:#fff}.banner ul{margin:.2em 0 0;padding-left:1.2em}
.banner.fail code{color:#fff}
.nw{white-space:nowrap}
.tiles{display:grid;grid-template-columns:repeat(auto-fill,minmax(300px,1fr));gap:10px;margin:.6em 0}
.tile{border:1px solid #ccc;border-radius:6px;padding:8px 12px;background:#fafafa}
.tile h3{margin:0 0 .2em;font-size:1.1em;overflow-wrap:anywhere}
.tile .verdict{margin:.1em 0 .4em}.verdict.slower strong{color:#b00020}.verdict.faster strong{color:#176117}
.verdict.base{color:#555;font-style:italic}
.tile dl{display:grid;grid-template-columns:repeat(2,minmax(0,1fr));gap:4px 12px;margin:0}
.tile dt{color:#555;font-size:.85em}
.tile dd{margin:0;font-variant-numeric:tabular-nums;font-weight:600;font-size:1.1em;white-space:nowrap}
.charts{display:grid;grid-template-columns:repeat(auto-fill,minmax(560px,1fr));gap:12px;align-items:start}
figure{margin:0;border:1px solid #ddd;border-radius:4px;padding:6px;break-inside:avoid;min-width:0}
figcaption{font-weight:600}
svg.chart{width:100%;height:auto;font-size:13px}svg .grid{stroke:#e4e4e4}svg .axis{stroke:#555}
svg .mark{stroke:#b00020;stroke-dasharray:4 3}svg .axis-name{font-size:14px}svg .box-name{font-weight:600}
ul.legend{list-style:none;padding:0;margin:2px 0;display:flex;flex-wrap:wrap;gap:2px 14px;font-size:.85em}
ul.legend span{display:inline-block;width:12px;height:12px;margin-right:4px;vertical-align:-1px}
details>summary{cursor:pointer;color:#333;font-size:.9em}
.interrupted{background:#fff3cd;padding:4px 8px;border-left:4px solid #a05a00}
@media print{body{max-width:none;padding:0}.charts{display:block}figure{margin-bottom:8px}
details>summary{display:none}a{color:inherit}.banner.fail{border:3px solid #b00020}}
)";

// Opens every table behind a chart before printing, so that paper shows them.
const char* const kScript =
    "addEventListener('beforeprint',function(){document.querySelectorAll('details').forEach(function(d){d.open=true})})"
    ";";

// ------------------------------------------------------------ head ----

std::string headSection(const Page& page) {
  // A missing object anywhere along a chain of field() calls gives null, and textOf() turns that
  // into a dash, so the nested lookups here need no checks of their own.
  const json& head = page.head;
  std::string tool = textOf(field(field(head, "tool"), "name"));
  std::string command = textOf(field(field(head, "command"), "text"));
  std::string html = "<header><h1>" + e(page.kind == "comparison" ? "vellomat-compare" : tool) + " report</h1>";
  // A comparison gets no command line up here: its sides each have their own command, which
  // comparisonSection lists in the table of base and new.
  if (page.kind != "comparison") html += "<p class=\"command\" id=\"command\"><code>" + e(command) + "</code></p>";
  if (!field(head, "interrupted").is_null()) {
    // With no batch on the page the words must not promise figures, so the ending of the sentence
    // depends on whether any batch is there to be shown.
    const char* what =
        page.batches.empty() ? " before any batch was measured" : ": the page holds the runs measured before it";
    html += "<p class=\"interrupted\" id=\"interrupted\">Interrupted by " + e(textOf(field(head, "interrupted"))) +
            what + ".</p>";
  }
  return html + "</header>";
}

// Where the figures came from: the tool, the host, the command's words.
std::string aboutSection(const Page& page) {
  const json& head = page.head;
  std::string tool = textOf(field(field(head, "tool"), "name"));
  std::string html = "<section id=\"about-run\"><h2>About this report</h2><table id=\"about\">";
  // Drops null values, so the table lists only what the export holds. It appends to html through
  // the captured reference, so the order of the calls below is the order of the rows.
  auto add = [&](const char* name, const json& value) {
    if (!value.is_null()) html += row({name, textOf(value)});
  };
  // Name and version become one string. Without a tool object the argument is a
  // default-constructed json, which is null, and add() then leaves the row out instead of printing
  // two dashes.
  add("Tool",
      field(head, "tool").is_object() ? json(tool + " " + textOf(field(field(head, "tool"), "version"))) : json());
  add("Host", field(head, "host"));
  add("Label", field(head, "label"));
  add("Start skew (µs)", field(head, "startSkewMicros"));
  const json& words = field(field(head, "command"), "words");
  // The marks around each word show where it begins and ends, which the joined command text
  // cannot: «sh» «-c» «a b» is three words, not four. A command of a single word has no such
  // boundaries, so it gets no row.
  if (words.is_array() && words.size() > 1) {
    std::string list;
    for (const json& word : words) list += "«" + textOf(word) + "» ";
    add("Words", json(list));
  }
  return html + "</table></section>";
}

// --------------------------------------------------------- figures ----

struct Column {
  const char* title;
  // The name a program finds the cell by. It differs from the export's key where that key alone
  // would not say enough, as cpuMeanPerRun for meanPerRun inside cpuMicros.
  const char* figure;  // data-figure
  const char* group;   // the summary's object it is in, or nullptr
  // The key looked up inside group, or in the summary itself when group is nullptr.
  const char* name;
  // The value is held in µs and shown through ms(). Only the shown text changes; figureCell still
  // receives the value as the export has it.
  bool micros;
  bool eachBatch;  // shown for each of a candidate's many batches too, not only for all together
};

// The order here is the order of the columns. figuresHeader and figureCells both walk this array
// with the same eachBatch test, which is what keeps titles above their cells: twelve columns in a
// full table, five in the table of a candidate's many batches. A new figure needs only a line
// here.
const Column kColumns[] = {
    {"Runs", "runs", nullptr, "runs", false, true},
    {"Failed", "failed", nullptr, "failed", false, true},
    {"Runs/s", "runsPerSecond", nullptr, "runsPerSecond", false, false},
    {"Min ms", "min", "runTimeMicros", "min", true, false},
    {"Median ms", "median", "runTimeMicros", "median", true, true},
    {"Mean ms", "mean", "runTimeMicros", "mean", true, false},
    {"Std dev ms", "stddev", "runTimeMicros", "stddev", true, false},
    {"p90 ms", "p90", "runTimeMicros", "p90", true, false},
    {"p99 ms", "p99", "runTimeMicros", "p99", true, true},
    {"Max ms", "max", "runTimeMicros", "max", true, true},
    {"CPU ms a run", "cpuMeanPerRun", "cpuMicros", "meanPerRun", true, false},
    {"Peak KiB", "maxPeak", "memoryKiB", "maxPeak", false, false},
};

// "2027-01-02T23:07:09.146Z" → "23:07:09.146": the day is the report's.
std::string timeOfDay(const json& stamp) {
  std::string text = textOf(stamp);
  size_t at = text.find('T');
  // A text without a T comes back whole, so the dash that textOf gives for a missing stamp still
  // reaches the cell.
  if (at == std::string::npos) return text;
  text = text.substr(at + 1);
  // back() on an empty string is undefined, and the text is empty here when the T was its last
  // character.
  if (!text.empty() && text.back() == 'Z') text.pop_back();
  return text;
}

// The cells of one row, without the row's own tags, so that callers can put their own leading
// cells before them. whose says what index counts: a place in page.batches for data-batch, a place
// in page.candidates for data-candidate.
std::string figureCells(size_t index, const json& summary, const char* whose, bool each) {
  std::string html;
  for (const Column& column : kColumns) {
    if (each && !column.eachBatch) continue;
    // A summary without the group gives null twice over and ends as a dash. The cell is written
    // all the same, since a skipped one would shift the rest of the row under the wrong titles.
    const json& value =
        column.group != nullptr ? field(field(summary, column.group), column.name) : field(summary, column.name);
    html += figureCell(index, column.figure, value, column.micros ? ms(value) : textOf(value), whose);
  }
  return html;
}

// stamped adds the start and total columns that batchRows fills by hand between the name and the
// figures. A row for several batches together has no single start, so figuresTable passes false
// and writes only a name cell first.
std::string figuresHeader(const char* first, bool stamped, bool each) {
  std::string html =
      std::string("<tr><th>") + first + "</th>" + (stamped ? "<th>Start (UTC)</th><th>Total ms</th>" : "");
  for (const Column& column : kColumns) {
    if (!each || column.eachBatch) html += std::string("<th>") + column.title + "</th>";
  }
  return html + "</tr>";
}

// A row a batch; each: a candidate's many batches, a few figures each.
std::string batchRows(const Page& page, const std::vector<size_t>& batches, bool each) {
  // The numbers in batches are places in page.batches, and the same number goes into data-batch. A
  // cell therefore names its batch by its place on the whole page, not by its place within the
  // candidate.
  std::string html = "<table class=\"figures\">" + figuresHeader("Batch", true, each);
  for (size_t i : batches) {
    const json& fields = page.batches[i].fields;
    html += "<tr><td>" + wrapped(page.batches[i].name) + "</td><td>" + e(timeOfDay(field(fields, "start"))) + "</td>" +
            figureCell(i, "totalMs", field(fields, "totalMs"), textOf(field(fields, "totalMs"))) +
            figureCells(i, field(fields, "summary"), "data-batch", each) + "</tr>";
  }
  return html + "</table>";
}

// A candidate's figures: of its one batch, or of its batches taken
// together and, folded away, a few of each batch's.
std::string figuresTable(const Page& page, const PageCandidate& candidate, size_t index) {
  // A single batch gets all the columns, since there is no joint row to hold the rest of them. A
  // candidate with no batches also lands here and gives a table with a header and no rows.
  if (candidate.batches.size() <= 1) return batchRows(page, candidate.batches, false);
  // The joint row takes its figures from the candidate's own summary and is marked data-candidate,
  // so a program adding up data-batch cells does not count the same runs twice.
  std::string together = "<table class=\"figures\">" + figuresHeader("Runs of", false, false) + "<tr><td>all " +
                         std::to_string(candidate.batches.size()) + " batches</td>" +
                         figureCells(index, candidate.summary, "data-candidate", false) + "</tr></table>";
  return together + "<details><summary>Each of its " + std::to_string(candidate.batches.size()) + " batches</summary>" +
         batchRows(page, candidate.batches, true) + "</details>";
}

// The batches no candidate holds: a merge's union of every candidate's runs.
std::string looseFigures(const Page& page) {
  std::vector<size_t> loose;
  for (size_t i = 0; i < page.batches.size(); ++i) {
    // With no candidates on the page any_of is false for each batch, so all of them count as loose
    // and are listed here.
    bool held = std::any_of(page.candidates.begin(), page.candidates.end(), [&](const PageCandidate& candidate) {
      return std::find(candidate.batches.begin(), candidate.batches.end(), i) != candidate.batches.end();
    });
    if (!held) loose.push_back(i);
  }
  if (loose.empty()) return {};
  return "<section id=\"summary\"><h2>Every candidate's runs taken together</h2>" + batchRows(page, loose, false) +
         "</section>";
}

// Two independent tables under one heading: the successful runs' figures, a row for each batch
// that has them, and the totals over the repeats. Either may be absent; with neither the section
// is left out.
std::string succeededSection(const Page& page) {
  // The successful runs' own times, where some failed.
  std::string succeeded;
  for (size_t i = 0; i < page.batches.size(); ++i) {
    const json& ok = field(field(page.batches[i].fields, "summary"), "succeeded");
    if (!ok.is_object()) continue;
    const json& times = field(ok, "runTimeMicros");
    // The figure names carry the prefix "succeeded." because the same batch already has cells
    // named median, p99 and max over all of its runs, and the two must not be mixed up when the
    // page is read back.
    succeeded += "<tr><td>" + e(page.batches[i].name) + "</td>" +
                 figureCell(i, "succeeded.runs", field(ok, "runs"), textOf(field(ok, "runs"))) +
                 figureCell(i, "succeeded.median", field(times, "median"), ms(field(times, "median"))) +
                 figureCell(i, "succeeded.p99", field(times, "p99"), ms(field(times, "p99"))) +
                 figureCell(i, "succeeded.max", field(times, "max"), ms(field(times, "max"))) + "</tr>";
  }
  std::string html;
  if (!succeeded.empty()) {
    html += "<h3>The successful runs alone</h3><table>" +
            row({"Batch", "Runs", "Median ms", "p99 ms", "Max ms"}, "th") + succeeded + "</table>";
  }
  // The totals sit in the page's head and belong to the repeats as a whole, not to one batch.
  // figureCell still wants a place, so they get 0, and it is the "totals." prefix that tells them
  // from the figures of batch 0.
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
  return html.empty() ? html : "<section id=\"succeeded\"><h2>Totals and successful runs</h2>" + html + "</section>";
}

// ------------------------------------------------- checks and noise ----

// Many batches' rows fold away: the tiles and the banner said what matters.
std::string foldedTable(const std::string& header, const std::string& rows, size_t count, const char* what) {
  // Twelve stay open, thirteen fold. count is what the caller counted and not the rows in the
  // string: checksSection passes its number of checks, so the stage rows beneath them do not bring
  // the fold any nearer.
  const size_t kOpenRows = 12;
  std::string table = "<table>" + header + rows + "</table>";
  if (count <= kOpenRows) return table;
  return "<details><summary>" + std::to_string(count) + " " + what + "</summary>" + table + "</details>";
}

// With a plan of stages, a row a stage after its check's, as the text's
// and the Markdown's tables have them. Its verdict stands apart from the
// checks' own (data-stage-check): a stage's result does not decide the batch's.
std::string stageCheckRows(const PageCheck& check) {
  std::string rows;
  const json& stages = field(*check.check, "stages");
  // The is_array() test in the condition makes a check without stages yield no rows, so
  // checksSection can call this for each check without asking first.
  for (size_t s = 0; stages.is_array() && s < stages.size(); ++s) {
    const json& stage = stages[s];
    // A missing or non-boolean field reads as false. The type is tested before get<bool>(), which
    // throws on a value of another type.
    bool judged = field(stage, "judged").is_boolean() && field(stage, "judged").get<bool>();
    bool pass = field(stage, "pass").is_boolean() && field(stage, "pass").get<bool>();
    // judged is asked first, because a stage that was not judged has no result to report: it must
    // read neither as a pass nor as a failure, whatever its pass field says.
    const char* verdict = !judged ? "not judged" : pass ? "pass" : "FAIL";
    // measuredText takes a whole check, since the unit depends on more than the figure. A copy of
    // the check with only its measured value exchanged for the stage's gets the same wording, and
    // the page's own data stays as it was.
    json measured = *check.check;
    measured["measured"] = field(stage, "measured");
    rows += std::string("<tr ") + (check.candidate ? "data-candidate" : "data-batch") + "=\"" +
            std::to_string(check.index) + "\" data-stage=\"" + textOf(field(stage, "stage")) + "\"><td>" +
            e(check.where + ", stage " + textOf(field(stage, "stage"))) + "</td><td><code>" +
            e(textOf(field(*check.check, "expression"))) + "</code></td><td class=\"n\">" +
            (judged ? e(measuredText(measured)) : std::string()) + "</td><td" +
            (judged ? std::string(" class=\"") + (pass ? "pass" : "fail") + "\"" : std::string()) +
            " data-stage-check=\"" + verdict + "\">" + verdict + "</td></tr>";
  }
  return rows;
}

// A row for each entry of pageChecks, in the order it gives them, with the rows of the check's
// stages directly below. The shown verdict is repeated in data-check, for programs.
std::string checksSection(const Page& page) {
  std::vector<PageCheck> checks = pageChecks(page);
  if (checks.empty()) return {};
  // The first check settles the wording for the whole table. pageChecks puts the candidates'
  // checks before those only a batch has, so if a candidate's check is listed at all, it is at the
  // front.
  bool candidates = checks.front().candidate;
  std::string rows;
  for (const PageCheck& check : checks) {
    // Anything but a boolean true counts as a failure here, so a check whose result is absent
    // shows as FAIL and never as a pass.
    bool pass = field(*check.check, "pass").is_boolean() && field(*check.check, "pass").get<bool>();
    rows += std::string("<tr ") + (check.candidate ? "data-candidate" : "data-batch") + "=\"" +
            std::to_string(check.index) + "\"><td>" + e(check.where) + "</td><td><code>" +
            e(textOf(field(*check.check, "expression"))) + "</code></td><td class=\"n\">" +
            e(measuredText(*check.check)) + "</td><td class=\"" + (pass ? "pass" : "fail") + "\" data-check=\"" +
            (pass ? "pass" : "FAIL") + "\">" + (pass ? "pass" : "FAIL") + "</td></tr>" + stageCheckRows(check);
  }
  return "<section id=\"checks\"><h2>Checks</h2>" +
         foldedTable(row({candidates ? "Candidate or batch" : "Batch", "Check", "Measured", "Result"}, "th"), rows,
                     checks.size(), candidates ? "checks, a row a candidate" : "checks, a row a batch") +
         "</section>";
}

// Each name does several jobs: the key of the flag's figures in the noise object, the entry looked
// for in its fired list, the data-noise value, and the key humanLabel and humanValue are asked
// with. The order is that of the columns in noiseRows, noiseCounts and the header alike.
const char* const kNoiseFlags[] = {"outliers", "warmup", "loadAverage", "spread"};

// True when the noise object's fired list holds the flag's name. The name is wrapped in a json so
// that find compares like with like; a missing list means that nothing fired.
bool fired(const json& noise, const char* flag) {
  const json& list = field(noise, "fired");
  return list.is_array() && std::find(list.begin(), list.end(), json(flag)) != list.end();
}

// A row a batch, a cell a flag; a quiet flag's figures only where the
// batches are few enough for a reader to look at each.
std::string noiseRows(const Page& page, size_t* count) {
  // Up to three batches a quiet flag's cell also gives its figures, from four on it says only
  // "quiet". A raised flag gives them at any number.
  const size_t kDetailedBatches = 3;
  bool detailed = page.batches.size() <= kDetailedBatches;
  std::string rows;
  for (size_t i = 0; i < page.batches.size(); ++i) {
    const json& noise = field(field(page.batches[i].fields, "summary"), "noise");
    // A batch without a noise object gets no row and is not counted either, so count ends as the
    // number of rows written. It is added to, not set: the caller has to start it at 0.
    if (!noise.is_object()) continue;
    rows += "<tr data-batch=\"" + std::to_string(i) + "\"><td>" + wrapped(page.batches[i].name) + "</td>";
    for (const char* flag : kNoiseFlags) {
      const json& detail = field(noise, flag);
      // A flag with no figures was not judged for this batch. Its cell is a bare dash without
      // data-noise, so a program does not read it as quiet, and it keeps the columns in line.
      if (detail.is_null()) {
        rows += "<td>–</td>";
        continue;
      }
      bool raised = fired(noise, flag);
      std::string said = raised ? "may not be trusted" : "quiet";
      if (raised || detailed) said += ": " + humanValue(flag, detail);
      rows += "<td class=\"" + std::string(raised ? "flag" : "pass") + "\" data-noise=\"" + flag + "\" data-fired=\"" +
              (raised ? "true" : "false") + "\">" + e(said) + "</td>";
    }
    rows += "</tr>";
    ++*count;
  }
  return rows;
}

// Many batches: a row a candidate, how many of its batches each flag fired on.
std::string noiseCounts(const Page& page) {
  std::string rows;
  for (size_t c = 0; c < page.candidates.size(); ++c) {
    const PageCandidate& candidate = page.candidates[c];
    rows += "<tr data-candidate=\"" + std::to_string(c) + "\"><td>" + wrapped(candidate.name) + "</td>";
    for (const char* flag : kNoiseFlags) {
      // judged counts the batches that have figures for the flag, raised those of them where it
      // fired. With five batches, four judged and two raised, the cell reads "fired on 2 of 4
      // batches".
      size_t judged = 0;
      size_t raised = 0;
      for (size_t i : candidate.batches) {
        const json& noise = field(field(page.batches[i].fields, "summary"), "noise");
        if (field(noise, flag).is_null()) continue;
        ++judged;
        raised += fired(noise, flag) ? 1 : 0;
      }
      // Appended piece by piece: GCC 12's string concatenation here draws a
      // false -Wrestrict from the 32-bit Windows build.
      rows += "<td class=\"";
      rows += raised > 0 ? "flag" : "pass";
      rows += "\" data-noise=\"";
      rows += flag;
      // This attribute holds a number of batches, where the cells of noiseRows hold true or false
      // in data-fired. The two differ in name so that a program can tell which table it is
      // reading.
      rows += "\" data-fired-batches=\"";
      rows += std::to_string(raised);
      rows += "\">";
      if (raised > 0) {
        rows += "fired on ";
        rows += std::to_string(raised);
        rows += " of ";
        rows += std::to_string(judged);
        rows += " batches";
      } else {
        rows += "quiet";
      }
      rows += "</td>";
    }
    rows += "</tr>";
  }
  return rows;
}

// Picks between two tables with the same flag columns: noiseRows with a row for each batch, or
// noiseCounts with a row for each candidate once there are more than twelve.
std::string noiseSection(const Page& page) {
  const size_t kBatchRows = 12;
  size_t count = 0;
  // This runs even when its rows are thrown away below: it is what finds count, which chooses the
  // table, and an empty result means that no batch has noise figures and the section is left out.
  std::string rows = noiseRows(page, &count);
  if (rows.empty()) return {};
  std::vector<std::string> header = {count > kBatchRows ? "Candidate" : "Batch"};
  for (const char* flag : kNoiseFlags) header.push_back(humanLabel(flag));
  // Must ask the same question as the first header cell above, or the rows would stand under the
  // wrong title.
  if (count > kBatchRows) rows = noiseCounts(page);
  return "<section id=\"noise\"><h2>Noise flags</h2><table>" + row(header, "th") + rows + "</table></section>";
}

// ----------------------------------------------------------- charts ----

// The candidates' run times side by side: as boxes, and along the tail.
std::string distributionSection(const Page& page) {
  // By the formula in the title p90 stands at 10 and p99 at 100, so the slowest runs get room that
  // an even scale of percentiles would not give them.
  Chart chart = emptyChart("Run times along the tail: each percentile at 1/(1−p)", "percentile", "run time (ms)",
                           ChartAxis::tail);
  for (const PageCandidate& candidate : page.candidates) {
    // A candidate without run times is left out, so the legend does not name a line that is not
    // there.
    if (!candidate.shape.times.empty()) {
      chart.series.push_back(ChartSeries{candidate.name, tailPoints(candidate.shape.times)});
    }
  }
  std::string boxes = distributionChart(page);
  // Either chart can stand alone; the section goes only when both have nothing to show.
  if (chart.series.empty() && boxes.empty()) return {};
  std::string tail = chart.series.empty() ? std::string() : figureOf(chart, "chart-percentiles");
  return "<section id=\"percentiles\"><h2>Run times side by side</h2><div class=\"charts\">" + boxes + tail +
         "</div></section>";
}

// Four figures at most, for a label under a bar: the table has them all.
std::string roughNumber(double value) {
  // %.4g keeps four significant digits and drops trailing zeros: 12.3456 gives "12.35" and 0.5
  // gives "0.5". Large values turn to an exponent, 123456 giving "1.235e+05", so the text stays
  // short and fits the buffer at any value.
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", value);
  return text;
}

// A bar for each bin of the candidate's summary; empty when the summary has no histogram. index
// goes into the chart's id and keeps it distinct from the other candidates'.
std::string histogramChart(const PageCandidate& candidate, size_t index) {
  const json& bins = field(candidate.summary, "histogram");
  if (!bins.is_array() || bins.empty()) return {};
  Chart chart = emptyChart("Histogram of run times, " + candidate.name, "run time (ms), each bar from its label up",
                           "runs", ChartAxis::linear, ChartKind::bars);
  ChartSeries series{"runs", {}};
  for (const json& bin : bins) {
    // The bins start at µs and the axis is in ms: 12500 becomes 12.5, used both as the bar's label
    // and as the point's place. Label and point are added in the same pass, so the two lists stay
    // equally long and in step.
    double from = numberOf(field(bin, "fromMicros")) / 1000;
    chart.barLabels.push_back(roughNumber(from));
    series.points.push_back(ChartPoint{from, numberOf(field(bin, "count"))});
  }
  chart.series.push_back(series);
  return figureOf(chart, "chart-histogram-" + std::to_string(index));
}

// The runs a plan's stages make due between two times, the integral of
// each stage's linear rate over its part of the span.
double plannedRunsBetween(const json& stages, double from, double to) {
  double runs = 0;
  for (const json& stage : stages) {
    double start = numberOf(field(stage, "startSeconds"));
    double seconds = numberOf(field(stage, "seconds"));
    // a and b are the part of the span that falls within this stage, so a span crossing from one
    // stage to the next gathers a share from each.
    double a = std::max(from, start);
    double b = std::min(to, start + seconds);
    // Leaves out stages that do not overlap the span, and also empty ones, which would otherwise
    // divide by zero in the slope below.
    if (b <= a || seconds <= 0) continue;
    double slope = (numberOf(field(stage, "toRate")) - numberOf(field(stage, "fromRate"))) / seconds;
    double rateAtA = numberOf(field(stage, "fromRate")) + slope * (a - start);
    double rateAtB = numberOf(field(stage, "fromRate")) + slope * (b - start);
    // The mean of the two end rates times the length is exact for a linear rate. A stage rising
    // from 0/s to 20/s over 10 s has slope 2; between 2 s and 4 s the rates are 4 and 8, so 6 × 2
    // = 12 runs are due.
    runs += (rateAtA + rateAtB) / 2 * (b - a);
  }
  return runs;
}

// Two charts from the candidate's windows of time: how long the runs started in each window took,
// and how many were started a second, with the plan's rate beside it where there is one. Empty
// without windows.
std::string overTimeCharts(const PageCandidate& candidate, size_t index) {
  const std::vector<RunWindow>& windows = candidate.shape.windows;
  if (windows.empty()) return {};
  // The first window's length stands for all of them in the title and in the search for gaps
  // below. Each rate is still divided by its own window's length.
  double width = windows.front().seconds;
  std::string per = width == 1 ? "a second" : "a window of " + shortNumber(width) + " s";
  Chart times = emptyChart("Run times over time, by the second runs started in (" + per + "), " + candidate.name,
                           "seconds since the first run started", "run time (ms)", ChartAxis::linear);
  ChartSeries p50{"p50", {}};
  ChartSeries p99{"p99", {}};
  Chart started = emptyChart("Runs started a second, " + candidate.name, "seconds since the first run started",
                             "runs started a second", ChartAxis::linear);
  ChartSeries rate{"runs/s", {}};
  for (size_t i = 0; i < windows.size(); ++i) {
    const RunWindow& window = windows[i];
    // Where no run started (another candidate's turn), none a second, not a line across.
    if (i > 0 && window.fromSeconds > windows[i - 1].fromSeconds + width) {
      rate.points.push_back(ChartPoint{windows[i - 1].fromSeconds + width, 0});
      // A second zero holds the line down until just before the runs resume: for 3 and 7 it stands
      // at 6. When a single window is missing, as between 3 and 5, both zeros would fall on 4, so
      // only the first is added.
      if (window.fromSeconds > windows[i - 1].fromSeconds + 2 * width) {
        rate.points.push_back(ChartPoint{window.fromSeconds - width, 0});
      }
    }
    p50.points.push_back(ChartPoint{window.fromSeconds, static_cast<double>(window.p50Micros) / 1000});
    p99.points.push_back(ChartPoint{window.fromSeconds, static_cast<double>(window.p99Micros) / 1000});
    // The count is divided by the window's length, which gives runs a second whatever the window's
    // size: 30 runs in a window of 2 s are drawn at 15.
    rate.points.push_back(ChartPoint{window.fromSeconds, static_cast<double>(window.runs) / window.seconds});
  }
  times.series = {p50, p99};
  started.series = {rate};
  // A plan of stages: what was asked of each window, beside what was started in it.
  const json& stages = field(field(candidate.summary, "rate"), "stages");
  if (stages.is_array() && !stages.empty()) {
    ChartSeries planned{"planned runs/s", {}};
    for (const RunWindow& window : windows) {
      // The plan is summed over exactly the window's span and divided by its length, which puts it
      // in the same unit as the started line. Where a window straddles two stages this gives their
      // average rate, not the rate at one instant.
      double runs = plannedRunsBetween(stages, window.fromSeconds, window.fromSeconds + window.seconds);
      planned.points.push_back(ChartPoint{window.fromSeconds, runs / window.seconds});
    }
    started.series.push_back(planned);
  }
  return figureOf(times, "chart-over-time-" + std::to_string(index)) +
         figureOf(started, "chart-started-" + std::to_string(index));
}

// "101 runs at 20/s asked (achieved 10.1/s): 99 dropped of 200 due, 3 late"
std::string rateTitle(const json& summary) {
  const json& rate = field(summary, "rate");
  // numberOf gives a double, or 0 for a missing count; the cast brings back a whole number, so
  // that to_string prints no decimals.
  uint64_t runs = static_cast<uint64_t>(numberOf(field(summary, "runs")));
  std::string title = std::to_string(runs) + " runs at " + textOf(field(rate, "asked")) + "/s asked";
  if (!field(rate, "achieved").is_null()) title += " (achieved " + textOf(field(rate, "achieved")) + "/s)";
  title += ": ";
  const json& dropped = field(rate, "dropped");
  if (dropped.is_number()) {
    // The runs due are those started plus those dropped, as in the example's 101 + 99 = 200.
    // Without a numeric dropped field neither number is said, since the sum would then be a guess.
    auto count = static_cast<uint64_t>(numberOf(dropped));
    title += std::to_string(count) + " dropped of " + std::to_string(runs + count) + " due, ";
  }
  return title + textOf(field(field(rate, "late"), "count")) + " late";
}

// The rate's figures of each batch: a candidate's tile adds them up.
std::string rateTable(const Page& page, const PageCandidate& candidate) {
  std::string html =
      "<table>" + row({"Batch", "Late starts", "Lateness median ms", "p99 ms", "max ms", "Dropped"}, "th");
  // Batches without a rate object get no row, and the rest keep their place on the page in
  // data-batch.
  for (size_t i : candidate.batches) {
    const json& rate = field(field(page.batches[i].fields, "summary"), "rate");
    if (!rate.is_object()) continue;
    const json& late = field(rate, "late");
    html += "<tr><td>" + e(page.batches[i].name) + "</td>" +
            figureCell(i, "late", field(late, "count"), textOf(field(late, "count"))) +
            figureCell(i, "latenessMedian", field(late, "medianMicros"), ms(field(late, "medianMicros"))) +
            figureCell(i, "latenessP99", field(late, "p99Micros"), ms(field(late, "p99Micros"))) +
            figureCell(i, "latenessMax", field(late, "maxMicros"), ms(field(late, "maxMicros"))) +
            figureCell(i, "dropped", field(rate, "dropped"), textOf(field(rate, "dropped"))) + "</tr>";
  }
  return html + "</table>";
}

// Draws the same runs measured two ways, and puts the batches' figures in a table beside them.
// Empty for a candidate whose summary has no rate.
std::string rateChart(const Page& page, const PageCandidate& candidate, size_t index) {
  if (!field(candidate.summary, "rate").is_object()) return {};
  Chart chart =
      emptyChart(rateTitle(candidate.summary) + ", " + candidate.name, "percentile", "time (ms)", ChartAxis::tail);
  // The response counts from when a run was due, the service from when it was launched, so the
  // space between the two lines is what waiting for the launch added.
  chart.series.push_back(ChartSeries{"response (due to end)", tailPoints(candidate.shape.response)});
  chart.series.push_back(ChartSeries{"service (launch to end)", tailPoints(candidate.shape.times)});
  return figureOf(chart, "chart-rate-" + std::to_string(index)) + "<div>" + rateTable(page, candidate) + "</div>";
}

// --------------------------------------------------------- verdicts ----

// Two bounds with the digits that tell them apart: two decimals as the
// verdict prints its ratio, three where two would make them one.
std::string boundsText(double low, double high) {
  int decimals = 2;
  char a[32];
  char b[32];
  for (;; ++decimals) {
    std::snprintf(a, sizeof a, "%.*f", decimals, low);
    std::snprintf(b, sizeof b, "%.*f", decimals, high);
    // Comparing through std::string compares the digits, not the addresses of the buffers. 0.998
    // and 1.001 both print as 1.00, so a third decimal is tried and tells them apart. Equal bounds
    // stop at two decimals, and four is the end even if the texts still match.
    if (std::string(a) != b || low == high || decimals == 4) break;
  }
  return "[" + std::string(a) + ", " + b + "]";
}

// A ratio's interval in the words of the verdict: how many times faster
// for a ratio below 1, slower above, as the words beside it say.
std::string verdictInterval(const json& interval, double ratio) {
  // Anything but a pair of bounds gives a dash, as textOf does for a missing value.
  if (!interval.is_array() || interval.size() != 2) return "–";
  double low = numberOf(interval[0]);
  double high = numberOf(interval[1]);
  // Turning a ratio into its inverse also swaps the ends: 0.04 to 0.05 of the base's time is 20.00
  // to 25.00 times faster, low bound first again. Both bounds must be above 0 to be divided by; if
  // one is not, they are shown as they are.
  if (ratio < 1 && low > 0 && high > 0) return boundsText(1 / high, 1 / low);
  return boundsText(low, high);
}

// Turns the verdict's flag into a sentence on what it means for the ratio. A value that is not a
// boolean passes through textOf, so an absent one shows as a dash and claims neither yes nor no.
std::string machineChangedText(const json& changed) {
  if (!changed.is_boolean()) return textOf(changed);
  if (!changed.get<bool>()) return "no: the verdict stands on a steady machine";
  // The percentage comes from the constant instead of being written out in the sentence, so the
  // words follow it if it changes.
  return "yes: noise flags fired on these batches, or the base's own speed moved by more than a quarter over the "
         "rounds. Each round pairs the two, so the ratio still holds; had the middle half of the rounds' ratios "
         "spanned more than " +
         shortNumber(kDisagreePercent) +
         " %, a change within the noise would have read as inconclusive rather than the same";
}

// The verdict on a candidate against the base: its words, interval and the
// rounds' ratios it was judged on.
std::string verdictPart(const Page& page, const PageCandidate& candidate) {
  const json& verdicts = field(field(page.head, "comparison"), "verdicts");
  if (!verdicts.is_array()) return {};
  // The verdict is found by the candidate's name, not by its place: the list of verdicts need not
  // run in step with page.candidates. The first match is used, and a candidate that no verdict
  // names gets an empty string at the end.
  for (size_t i = 0; i < verdicts.size(); ++i) {
    const json& verdict = verdicts[i];
    if (textOf(field(verdict, "candidate")) != candidate.name) continue;
    std::string name = textOf(field(verdict, "candidate")) + " against " + textOf(field(verdict, "base"));
    double ratio = numberOf(field(verdict, "ratio"));
    std::string flags;
    // Looping over a null json runs zero times, so a verdict without a noise list leaves flags
    // empty and the table says "none".
    for (const json& flag : field(verdict, "noise")) flags += (flags.empty() ? "" : ", ") + humanLabel(textOf(flag));
    // The level is held as a fraction and shown as a percentage, 0.95 becoming " (95 %)". Without
    // a number nothing is added to the bounds.
    std::string level = field(verdict, "intervalLevel").is_number()
                            ? " (" + shortNumber(100 * numberOf(field(verdict, "intervalLevel"))) + " %)"
                            : "";
    // The printed line's own bounds come first, so that page and text agree to the digit. Only
    // when the line gave none are they worked out from the exported interval.
    std::string bounds = verdictBounds(verdict);
    if (bounds.empty()) bounds = verdictInterval(field(verdict, "interval"), ratio);
    // The ratio's cell carries both forms: the raw value from the export in data-value for a
    // program, the words for a reader. A ratio that is missing reads as 0 through numberOf and is
    // shown as a dash.
    std::string table =
        "<table>" + row({"Figure", "Value"}, "th") + row({"Rounds", textOf(field(verdict, "rounds"))}) +
        "<tr><td>Ratio of medians</td><td class=\"n\" data-figure=\"ratio\" data-value=\"" +
        e(field(verdict, "ratio").dump()) + "\">" + e(ratio > 0 ? verdictWords(verdict, ratio) : "–") + "</td></tr>" +
        row({"Interval", bounds + level}) + row({"Noise threshold", textOf(field(verdict, "noisePercent")) + " %"}) +
        row({"Smallest change it would have found", textOf(field(verdict, "detectablePercent")) + " %"}) +
        row({"Machine changed", machineChangedText(field(verdict, "machineChanged"))}) +
        row({"Noise flags", flags.empty() ? "none" : flags}) + "</table>";
    Chart chart = emptyChart("Each round's ratio of medians: " + name, "round", "ratio", ChartAxis::linear);
    ChartSeries ratios{name, {}};
    const json& rounds = field(verdict, "roundRatios");
    for (size_t r = 0; r < rounds.size(); ++r) {
      // A round without a usable ratio is skipped but keeps its number: ratios 1.1, 0, 1.2 are
      // drawn at rounds 1 and 3, so a point still tells which round it came from.
      if (numberOf(rounds[r]) > 0) ratios.points.push_back(ChartPoint{static_cast<double>(r + 1), numberOf(rounds[r])});
    }
    chart.series.push_back(ratios);
    std::string verdictName = textOf(field(verdict, "verdict"));
    // The second figure's verdict, and which of the two to believe.
    std::string beside;
    // Each of the two lines is optional and gets its own paragraph; a value that is not a string,
    // null included, is passed over.
    for (const json& line : {field(field(verdict, "second"), "summary"), field(verdict, "disagreement")}) {
      if (line.is_string()) beside += "<p>" + e(textOf(line)) + "</p>";
    }
    // The number here and in the chart's id is the verdict's place in the list, which can differ
    // from the data-candidate number of the section around it.
    return "<p><strong data-candidate-verdict=\"" + std::to_string(i) + "\" data-verdict=\"" + e(verdictName) + "\">" +
           e(verdictName) + "</strong>: " + e(textOf(field(verdict, "summary"))) + "</p>" + beside +
           "<div class=\"charts\">" + figureOf(chart, "chart-rounds-" + std::to_string(i)) + "<div>" + table +
           "</div></div>";
  }
  return {};
}

// ------------------------------------------------------- candidates ----

std::string batchList(const std::vector<size_t>& batches) {
  // The places separated by single spaces, "0 2 5", as the data-batches attribute holds them;
  // empty for a candidate without batches.
  std::string list;
  for (size_t i : batches) list += (list.empty() ? "" : " ") + std::to_string(i);
  return list;
}

// A section a candidate: its verdict, its batches' figures, its charts.
std::string candidateSection(const Page& page, const PageCandidate& candidate, size_t index) {
  // index is the candidate's place on the page. It goes into this section's id, its data-candidate
  // and the ids of the charts below, and so ties them together and keeps the ids apart from the
  // other sections'.
  std::string html = "<section class=\"candidate\" id=\"candidate-" + std::to_string(index) + "\" data-candidate=\"" +
                     std::to_string(index) + "\" data-batches=\"" + batchList(candidate.batches) + "\"><h2>" +
                     wrapped(candidate.name) + "</h2>";
  html += verdictPart(page, candidate);
  html += figuresTable(page, candidate, index);
  // Each of these returns an empty string when the candidate has no data for it, so the frame
  // around the charts appears only if at least one was drawn.
  std::string charts =
      rateChart(page, candidate, index) + overTimeCharts(candidate, index) + histogramChart(candidate, index);
  if (!charts.empty()) html += "<div class=\"charts\">" + charts + "</div>";
  return html + "</section>";
}

std::string candidateSections(const Page& page) {
  std::string html;
  for (size_t i = 0; i < page.candidates.size(); ++i) html += candidateSection(page, page.candidates[i], i);
  return html;
}

// One pass over the sweep's rows builds the table, the line of throughput and the mark at the
// knee, and finds the range of parallel counts that decides the kind of axis.
std::string sweepSection(const Page& page) {
  const json& sweep = field(page.head, "sweep");
  if (!sweep.is_array() || sweep.empty()) return {};
  // Both ends start from the first row, which is there because an empty sweep has already
  // returned. Starting from 0 would hold least at 0 and rule out the log axis.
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
    // The row the export marks as best shows up twice: as a mark on the chart at its parallel
    // count, and as the word in the table's last column, with data-knee for programs.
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

// With --find-rate: each level's rate in the order measured, the levels
// that held apart, the answer in the title; a chart a candidate.
std::string searchFigure(const json& capacity, const std::string& id) {
  const json& levels = field(capacity, "levels");
  if (!levels.is_array() || levels.empty()) return {};
  // The title grows by what is known: a search that found a rate that holds but none that breaks
  // says only the first. Both found gives, say, ": holds at 40/s, breaks at 50/s".
  std::string title = "The search for the highest rate that holds";
  if (field(capacity, "candidate").is_string()) title += " of " + textOf(field(capacity, "candidate"));
  if (field(capacity, "holdsAt").is_number()) title += ": holds at " + textOf(field(capacity, "holdsAt")) + "/s";
  if (field(capacity, "breaksAt").is_number()) title += ", breaks at " + textOf(field(capacity, "breaksAt")) + "/s";
  Chart chart = emptyChart(title, "level", "runs/s asked", ChartAxis::linear);
  ChartSeries asked{"each level", {}};
  ChartSeries held{"the levels that held", {}};
  for (size_t i = 0; i < levels.size(); ++i) {
    // The x value is the level's turn, counted from 1, and not its rate, so the line shows the
    // search closing in on its answer. A level that held puts the same point in both series, which
    // makes the second lie on top of the first.
    ChartPoint point{static_cast<double>(i + 1), numberOf(field(levels[i], "rate"))};
    asked.points.push_back(point);
    if (field(levels[i], "holds").is_boolean() && field(levels[i], "holds").get<bool>()) held.points.push_back(point);
  }
  chart.series.push_back(asked);
  // If no level held, the second line is left out altogether and the legend does not name it.
  if (!held.points.empty()) chart.series.push_back(held);
  return figureOf(chart, id);
}

// capacity comes in two shapes: with a list of candidates, each entry holding its own levels and
// answer, or holding them itself for a single search. searchFigure reads both alike; only the
// chart ids differ, numbered from 1 in a list and bare for a single one.
std::string searchSection(const Page& page) {
  const json& capacity = field(page.head, "capacity");
  const json& candidates = field(capacity, "candidates");
  std::string figures;
  if (candidates.is_array()) {
    for (size_t c = 0; c < candidates.size(); ++c) {
      figures += searchFigure(candidates[c], "chart-search-" + std::to_string(c + 1));
    }
  } else {
    figures = searchFigure(capacity, "chart-search");
  }
  if (figures.empty()) return {};
  return "<section id=\"search\"><h2>Capacity</h2><div class=\"charts\">" + figures + "</div></section>";
}

// The kind, followed by the code where there is one. The text also serves as the key
// failuresSection groups by, so the same kind with two different codes makes two bars.
std::string failureName(const json& failure) {
  std::string kind = textOf(field(failure, "kind"));
  return field(failure, "code").is_null() ? kind : kind + " " + textOf(field(failure, "code"));
}

// The chart adds up each kind over all the batches, while the table keeps a row for each batch and
// kind, so that a bar can be traced back to the batches it came from.
std::string failuresSection(const Page& page) {
  // names and counts run in parallel: counts[k] belongs to names[k], in the order the kinds were
  // first met. Whatever is added to one has to be added to the other.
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
        // push_back may move the vector's storage and leave the old iterator invalid, so it is set
        // anew to the element just added before its place is worked out below.
        at = names.end() - 1;
      }
      counts[static_cast<size_t>(at - names.begin())] += numberOf(field(failure, "count"));
      rows += "<tr><td>" + e(page.batches[i].name) + "</td><td>" + e(name) + "</td>" +
              figureCell(i, "failure:" + name, field(failure, "count"), textOf(field(failure, "count"))) + "</tr>";
    }
  }
  if (names.empty()) return {};
  // The names are handed over as the bars' labels, and the points below use their places 0, 1, 2
  // as x, which is how each bar meets its label.
  Chart chart{"Failed runs by kind", "how they failed", "runs", ChartAxis::linear, ChartKind::bars, names, {}, {}};
  ChartSeries series{"failed runs", {}};
  for (size_t i = 0; i < counts.size(); ++i) series.points.push_back(ChartPoint{static_cast<double>(i), counts[i]});
  chart.series.push_back(series);
  return "<section id=\"failures\"><h2>Failures</h2><div class=\"charts\">" + figureOf(chart, "chart-failures") +
         "<div><table>" + row({"Batch", "Kind", "Runs"}, "th") + rows + "</table></div></div></section>";
}

// ---------------------------------------------------------- metrics ----

// The batch's summary of the metric of that name; null when it has none.
const json& metricOf(const PageBatch& batch, const std::string& name) {
  // The function returns a reference, so the null for "not found" has to outlive the call; a local
  // one would be gone by the time the caller looked at it.
  static const json kNone = nullptr;  // never written
  const json& metrics = field(field(batch.fields, "summary"), "metrics");
  if (!metrics.is_array()) return kNone;
  for (const json& metric : metrics) {
    if (textOf(field(metric, "name")) == name) return metric;
  }
  return kNone;
}

// The candidate's values of one metric along the tail. Times are turned from µs into ms, while x,
// the place along the tail, is left alone. Empty when the candidate has no metric of that name,
// which the caller takes as no line to draw.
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
  // The list must keep the order of the header in metricsSection. Each entry is both the key in
  // the export and the end of the cell's figure name, as in "ok.metric.size.p99".
  for (const char* figure : {"runs", "min", "median", "mean", "p90", "p99", "max"}) {
    const json& value = field(figures, figure);
    // runs is a count even for a metric that is a time, so it is kept out of the conversion to ms.
    bool inMs = time && std::string(figure) != "runs";
    html += figureCell(batch, prefix + "metric." + name + "." + figure, value, inMs ? ms(value) : textOf(value));
  }
  return html + "</tr>";
}

// "3 lines", "1 run"
std::string counted(const json& count, const char* what) {
  // Only exactly 1 goes without the s: "1 run", but "0 runs" and "2 runs".
  return textOf(count) + " " + what + (numberOf(count) == 1 ? "" : "s");
}

// What the batches' runs wrote that could not be read, a line a batch.
std::string metricFaultLines(const Page& page) {
  std::string html;
  for (const PageBatch& batch : page.batches) {
    // Without a metricFaults object each count below reads as 0 through numberOf, so the batch
    // says nothing and gets no line.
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
    // said has at least one entry here, since the empty case has just been passed over, so taking
    // the first is valid. The others follow with a semicolon: "a; b; c".
    std::string joined = said[0];
    for (size_t i = 1; i < said.size(); ++i) joined += "; " + said[i];
    html += "<p class=\"flag\">" + e(batch.name) + ": " + e(joined) + "</p>";
  }
  return html;
}

// Figures the runs reported of themselves: for each metric its values
// along the tail, a line a candidate that has it, as the run times' chart
// draws theirs, beside a table of each batch's figures.
std::string metricsSection(const Page& page) {
  // The names are gathered from all the batches first, in the order they are first met, because a
  // metric may be missing from some of them. Each name then gets one chart and one table.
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
  // Faults alone are enough for the section: if nothing the runs wrote could be read there are no
  // names, but the reader still has to learn why.
  if (names.empty() && faults.empty()) return {};
  std::string html = "<section id=\"metrics\"><h2>Metrics the runs reported</h2>" + faults;
  for (size_t k = 0; k < names.size(); ++k) {
    const std::string& name = names[k];
    bool time = false;
    for (const PageBatch& batch : page.batches) {
      const json& metric = metricOf(batch, name);
      // The unit comes from the batches' summaries, as the name does not tell it. This one answer
      // then serves the title, the chart's points and the table's cells, which keeps all three in
      // the same unit.
      if (!metric.is_null()) time = textOf(field(metric, "unit")) == "micros";
    }
    std::string named = time ? name + " (ms)" : name;
    Chart chart = emptyChart("Metric " + named + " along the tail, over the runs that reported it", "percentile", named,
                             ChartAxis::tail);
    std::string table = "<table data-metric=\"" + e(name) + "\">" +
                        row({"Batch", "Runs", "Min", "Median", "Mean", "p90", "p99", "Max"}, "th");
    for (const PageCandidate& candidate : page.candidates) {
      std::vector<ChartPoint> points = metricPoints(candidate.shape, name, time);
      if (!points.empty()) chart.series.push_back(ChartSeries{candidate.name, points});
    }
    for (size_t i = 0; i < page.batches.size(); ++i) {
      const PageBatch& batch = page.batches[i];
      const json& metric = metricOf(batch, name);
      if (metric.is_null()) continue;
      table += metricRow(i, batch.name, "", name, metric, time);
      // Where the export also has the metric over the successful runs alone, they get a second row
      // under the batch's. Its "ok." prefix keeps the figure names of the two rows apart.
      const json& succeeded = field(metric, "succeeded");
      if (succeeded.is_object()) table += metricRow(i, batch.name + ", successful runs", "ok.", name, succeeded, time);
    }
    table += "</table>";
    // With no points from any candidate the chart is left out and the table stands alone. The id
    // uses the metric's place in names, so it does not depend on what characters the name holds.
    std::string figure = chart.series.empty() ? std::string() : figureOf(chart, "chart-metric-" + std::to_string(k));
    html += "<h3>" + e(named) + "</h3><div class=\"charts\">" + figure + "<div>" + table + "</div></div>";
  }
  return html + "</section>";
}

// ------------------------------------------------- merge, comparison ----

std::string shardsSection(const Page& page) {
  const json& shards = field(page.head, "shards");
  // Only a page whose head holds a list of shards has this section; for the others it adds
  // nothing.
  if (!shards.is_array()) return {};
  std::string html =
      "<section id=\"shards\"><h2>Shards</h2><table>" +
      row({"Label", "Host", "File", "Start", "End", "Runs", "Failed", "Total ms", "Skew µs", "Machine"}, "th");
  for (size_t i = 0; i < shards.size(); ++i) {
    const json& shard = shards[i];
    const json& machine = field(shard, "machine");
    // Runs and failed carry the exported value in data-value beside the shown text, so a program
    // can add up the shards and compare them with the whole. data-shard is the place in the list.
    html += "<tr data-shard=\"" + std::to_string(i) + "\"><td>" + e(textOf(field(shard, "label"))) + "</td><td>" +
            e(textOf(field(shard, "host"))) + "</td><td>" + e(textOf(field(shard, "file"))) + "</td><td>" +
            e(textOf(field(shard, "start"))) + "</td><td>" + e(textOf(field(shard, "end"))) + "</td>" +
            "<td class=\"n\" data-figure=\"runs\" data-value=\"" + e(field(shard, "runs").dump()) + "\">" +
            e(textOf(field(shard, "runs"))) + "</td><td class=\"n\" data-figure=\"failed\" data-value=\"" +
            e(field(shard, "failed").dump()) + "\">" + e(textOf(field(shard, "failed"))) + "</td><td class=\"n\">" +
            e(textOf(field(shard, "totalMs"))) + "</td><td class=\"n\">" + e(textOf(field(shard, "startSkewMicros"))) +
            "</td><td>" + e(humanValue("machine", machine)) + "</td></tr>";
  }
  return html + "</table></section>";
}

// The plain form, bounds as they are, for figures that are neither a time nor a share;
// changeInterval handles those two itself before it comes here.
std::string intervalText(const json& interval) {
  if (!interval.is_array() || interval.size() != 2) return "–";
  return "[" + shortNumber(numberOf(interval[0])) + ", " + shortNumber(numberOf(interval[1])) + "]";
}

// A figure's change in the words of the verdict: a time as "2.05× faster",
// a share in points, any other ratio as a factor.
std::string changeWords(const json& figure) {
  std::string unit = textOf(field(figure, "unit"));
  const json& ratio = field(figure, "ratio");
  // A share is asked about first because its change is a difference, not a ratio, and must not end
  // at the ratio test below. A difference of 0.012 gives "+1.2 pts"; the + in the format makes a
  // rise show its sign as well.
  if (unit == "share") {
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f pts", 100 * numberOf(field(figure, "difference")));
    return text;
  }
  if (!ratio.is_number()) return "–";
  if (unit == "micros") return ratioWords(numberOf(ratio));
  char text[32];
  std::snprintf(text, sizeof text, "%.2f\xC3\x97", numberOf(ratio));
  return text;
}

// Chooses by unit just as changeWords does, so that the interval stands in the same terms as the
// change beside it in the row: times as factors faster or slower, shares in points, the rest as
// plain bounds.
std::string changeInterval(const json& figure) {
  const json& interval = field(figure, "interval");
  std::string unit = textOf(field(figure, "unit"));
  if (!interval.is_array() || interval.size() != 2) return "–";
  if (unit == "micros") return verdictInterval(interval, numberOf(field(figure, "ratio")));
  if (unit == "share") {
    // Both bounds are fractions and are scaled as the difference is: -0.01 and 0.03 become -1 and
    // 3 points.
    return "[" + shortNumber(100 * numberOf(interval[0])) + ", " + shortNumber(100 * numberOf(interval[1])) + "] pts";
  }
  return intervalText(interval);
}

// The pair's verdict and summary line, then a row for each figure compared. comparison and index
// together name the pair for a program, since index starts again at 0 in each comparison.
std::string pairTable(const json& pair, size_t comparison, size_t index) {
  std::string verdict = textOf(field(pair, "verdict"));
  std::string html = "<p><strong data-comparison=\"" + std::to_string(comparison) + "\" data-pair=\"" +
                     std::to_string(index) + "\" data-verdict=\"" + e(verdict) + "\">" + e(verdict) +
                     "</strong>: " + e(textOf(field(pair, "summary"))) + "</p><table>" +
                     row({"Figure", "Base", "New", "Change", "Interval", "p", "Significant"}, "th");
  for (const json& figure : field(pair, "figures")) {
    bool time = textOf(field(figure, "unit")) == "micros";
    // The raw change for data-value: the ratio, or the difference for a figure that has no ratio.
    const json& change = field(figure, "ratio").is_null() ? field(figure, "difference") : field(figure, "ratio");
    html += "<tr data-figure=\"" + e(textOf(field(figure, "figure"))) + "\"><td>" + e(textOf(field(figure, "figure"))) +
            (time ? " (ms)" : "") + "</td><td class=\"n\">" +
            e(time ? ms(field(figure, "base")) : textOf(field(figure, "base"))) + "</td><td class=\"n\">" +
            e(time ? ms(field(figure, "new")) : textOf(field(figure, "new"))) + "</td><td class=\"n\" data-value=\"" +
            e(change.dump()) + "\">" + e(changeWords(figure)) + "</td><td>" + e(changeInterval(figure)) +
            "</td><td class=\"n\">" + e(pText(field(figure, "p"))) + "</td><td>" +
            e(textOf(field(figure, "significant"))) + "</td></tr>";
  }
  return html + "</table>";
}

// For each comparison: the two sides' origins, the notes on what differs or has no partner, then
// each pair's table beside a chart of both sides' run times. Empty unless the page holds a list of
// comparisons.
std::string comparisonSection(const Page& page) {
  if (!page.comparisons.is_array()) return {};
  std::string html = "<section id=\"comparison\"><h2>Changes</h2>";
  // page.pairs is one flat list over all comparisons, so its index keeps counting from one
  // comparison to the next, while i starts again at 0. If the first comparison has 3 pairs, the
  // second one's first pair is page.pairs[3].
  size_t pairIndex = 0;
  for (size_t c = 0; c < page.comparisons.size(); ++c) {
    const json& comparison = page.comparisons[c];
    const json& base = field(comparison, "base");
    const json& next = field(comparison, "new");
    html += "<h3>" + e(textOf(field(next, "file"))) + " against " + e(textOf(field(base, "file"))) + "</h3><table>" +
            row({"", "File", "Command", "Host", "Label", "Rate"}, "th");
    // Pairs of a role and a pointer, so that both sides go through the same code without their
    // json being copied.
    for (const auto& [role, side] : {std::pair<const char*, const json*>{"base", &base}, {"new", &next}}) {
      html += row({role, textOf(field(*side, "file")), textOf(field(*side, "command")), textOf(field(*side, "host")),
                   textOf(field(*side, "label")), textOf(field(*side, "rate"))});
    }
    html += "</table>";
    // A comparison without one of these lists gives null, over which the inner loop runs zero
    // times.
    for (const char* list : {"differences", "unmatched"}) {
      for (const json& line : field(comparison, list)) html += "<p>" + e(textOf(line)) + "</p>";
    }
    const json& pairs = field(comparison, "pairs");
    // A batch's place among its count's only where a count has several.
    bool repeats =
        std::any_of(pairs.begin(), pairs.end(), [](const json& pair) { return numberOf(field(pair, "repeat")) > 0; });
    // pairIndex has to move on with each pair, drawn or not; otherwise the charts that follow
    // would show another pair's runs.
    for (size_t i = 0; i < pairs.size(); ++i, ++pairIndex) {
      std::string name = "-p " + textOf(field(pairs[i], "parallel"));
      // repeat counts from 0 and the page from 1, so a repeat of 2 reads "batch 3". With repeats
      // set, the first batch is numbered too.
      if (repeats) name += ", batch " + std::to_string(static_cast<uint64_t>(numberOf(field(pairs[i], "repeat"))) + 1);
      html += "<h3>" + wrapped(name) + "</h3><div class=\"charts\"><div>" + pairTable(pairs[i], c, i) + "</div>";
      // A pair without shapes keeps its table and gets no chart; the test also keeps the index
      // within page.pairs.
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

// ---------------------------------------------------- machine, report ----

std::string keyValueSection(const char* id, const char* title, const json& object) {
  // An ordered json keeps its keys as they were inserted, so the rows follow the export's order.
  // Anything but an object, an absent one included, gives no section.
  if (!object.is_object()) return {};
  std::string html = std::string("<section id=\"") + id + "\"><h2>" + title + "</h2><table>";
  // What was not set or not known says nothing.
  for (const auto& [key, value] : object.items()) {
    if (value.is_null()) continue;
    // The reader sees the label from humanLabel, while data-field keeps the export's own key, so a
    // program does not depend on the wording.
    html += "<tr><th>" + e(humanLabel(key)) + "</th><td data-field=\"" + e(key) + "\">" + e(humanValue(key, value)) +
            "</td></tr>";
  }
  return html + "</table></section>";
}

// The lines of the text report put back together, one newline after each, and escaped as a whole.
// The block starts unfolded; the pre element keeps the line breaks and the columns' spacing.
std::string reportSection(const Page& page) {
  if (page.report.empty()) return {};
  std::string text;
  for (const std::string& line : page.report) text += line + "\n";
  return "<section id=\"report\"><h2>The report as printed</h2><details open><summary>Text, " +
         std::to_string(page.report.size()) + " lines</summary><pre>" + e(text) + "</pre></details></section>";
}

// The title as plain text; htmlOfPage escapes it when it puts it into the head. A comparison gets
// a fixed one, in keeping with headSection, which shows no command for it.
std::string titleOf(const Page& page) {
  if (page.kind == "comparison") return "vellomat-compare report";
  return textOf(field(field(page.head, "tool"), "name")) + ": " + textOf(field(field(page.head, "command"), "text"));
}

}  // namespace

// Builds the whole page as one string, with the style and the script written into it, so that it
// can be opened without other files. Each section is made from page alone, independently of the
// others, and those with nothing to show return an empty string, which lets one fixed order serve
// all kinds of page. data-kind on the body tells a program which kind it has.
std::string htmlOfPage(const Page& page) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
      e(titleOf(page)) + "</title><style>" + kStyle + "</style></head><body data-kind=\"" + e(page.kind) + "\">";
  // The answer first: the checks, each candidate's figures and verdict.
  html += headSection(page) + answerSection(page) + distributionSection(page) + sweepSection(page) +
          searchSection(page) + comparisonSection(page) + candidateSections(page) + looseFigures(page) +
          succeededSection(page);
  html += checksSection(page) + noiseSection(page) + failuresSection(page) + metricsSection(page) + shardsSection(page);
  // The same function serves both sections; the first argument becomes the section's id and the
  // second its heading, while the rows come from whatever the object holds.
  html += keyValueSection("machine", "The machine", field(page.head, "machine"));
  html += keyValueSection("settings", "Settings", field(page.head, "settings"));
  html += aboutSection(page) + reportSection(page);
  return html + "<script>" + kScript + "</script></body></html>\n";
}
