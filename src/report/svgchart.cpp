// Charts as inline SVG; see svgchart.h.

#include "report/svgchart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Builds each chart as a string of SVG. svgOfChart opens the element and picks the drawing
// function by the chart's kind; that one finds the data's range, makes ticks and a scale from it,
// and places every mark through the scale, so that ticks and data agree. Line and bar charts share
// a fixed size, while a box chart grows by a row a series. Text from the chart is escaped where it
// is written into the markup, and grid lines are added before the data because later SVG elements
// are painted on top.
constexpr double kWidth = 760;
constexpr double kHeight = 300;
constexpr double kLeft = 72;
constexpr double kRight = 16;
constexpr double kTop = 12;
constexpr double kBottom = 54;  // room for two rows of bar labels above the axis's name

// Told apart in colour and in print alike.
const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e",
                                "#17becf", "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22"};
// Taken from the array, so adding a colour needs no change here; seriesColour falls back to
// computed hues beyond it.
constexpr size_t kPaletteSize = sizeof kColours / sizeof kColours[0];
// A tick label's width a character, at the chart's font size: a little
// more than a digit's, so that a label kept inside stays inside.
constexpr double kCharWidth = 8;
// A line of more points than these is drawn without a dot at each.
constexpr size_t kMostDots = 24;
// A box chart's row: its name above, its box below.
constexpr double kBoxRow = 46;

// The pattern must take exactly one double. The result is cut to 63 characters by snprintf.
std::string number(double value, const char* pattern) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// Where a value lies along an axis, from 0 to 1.
struct Scale {
  ChartAxis axis;
  double low;  // in the axis's own terms: log10 for log and tail
  double high;
};

// The floor of 1e-9 keeps zero and negative values from giving an infinite or undefined logarithm;
// they land at -9.
double axisValue(ChartAxis axis, double value) {
  return axis == ChartAxis::linear ? value : std::log10(std::max(value, 1e-9));
}

// Low and high are already in the axis's terms, so only the value is converted. On a log axis from
// 0 to 2, the value 10 lies at 0.5. A scale without span puts everything in the middle.
double placed(const Scale& scale, double value) {
  double span = scale.high - scale.low;
  return span > 0 ? (axisValue(scale.axis, value) - scale.low) / span : 0.5;
}

// 1, 2 or 5 times a power of ten, near span / 5.
double niceStep(double span) {
  if (span <= 0) return 1;
  // Aims at about five steps, then rounds up. A span of 37 gives raw 7.4 and power 1, where 1, 2
  // and 5 are too small, so the step is 10.
  double raw = span / 5;
  double power = std::pow(10, std::floor(std::log10(raw)));
  for (double factor : {1.0, 2.0, 5.0, 10.0}) {
    if (factor * power >= raw) return factor * power;
  }
  return 10 * power;
}

// Ticks travel with the scale they were made for, so that callers place data by the same one.
struct Ticks {
  Scale scale;
  std::vector<double> values;
};

Ticks linearTicks(double low, double high) {
  // A flat range, such as a chart of zeros, is widened by 1 so that the step and the scale have a
  // span.
  if (high <= low) high = low + 1;
  double step = niceStep(high - low);
  // Both ends move outwards to multiples of the step: 3 to 37 with step 10 becomes 0 to 40.
  double first = std::floor(low / step) * step;
  double last = std::ceil(high / step) * step;
  Ticks ticks{{ChartAxis::linear, first, last}, {}};
  // The half step of tolerance keeps the last tick when repeated adding drifts a little above it.
  for (double value = first; value <= last + step / 2; value += step) ticks.values.push_back(value);
  return ticks;
}

Ticks powerTicks(ChartAxis axis, double low, double high) {
  // Whole decades around the data: 3 to 450 becomes exponents 0 to 3.
  double from = std::floor(std::log10(std::max(low, 1e-9)));
  // At least one decade, even when low and high are the same power of ten: 100 alone spans 2 to 3.
  double to = std::max(std::ceil(std::log10(std::max(high, 1e-9))), from + 1);
  Ticks ticks{{axis, from, to}, {}};
  // A few decades leave room for 2 and 5 between the powers: 1, 2, 5, 10, 20 ...
  bool between = axis == ChartAxis::log && to - from <= 3;
  for (double power = from; power <= to + 0.5; ++power) {
    double decade = std::pow(10, power);
    ticks.values.push_back(decade);
    // The last decade gets no 2 and 5, which would lie past the end of the axis.
    if (between && power < to - 0.5) {
      ticks.values.push_back(2 * decade);
      ticks.values.push_back(5 * decade);
    }
    // The median, where a tail's reader looks first.
    if (axis == ChartAxis::tail && power == 0 && to >= 1) ticks.values.push_back(2);
  }
  return ticks;
}

// The log and tail axes share powerTicks, since both are placed by log10.
Ticks ticksOf(ChartAxis axis, double low, double high) {
  return axis == ChartAxis::linear ? linearTicks(low, high) : powerTicks(axis, low, high);
}

std::string tickText(ChartAxis axis, double value) {
  return axis == ChartAxis::tail ? tailLabel(value) : shortNumber(value);
}

double plotWidth() { return kWidth - kLeft - kRight; }
double plotHeight() { return kHeight - kTop - kBottom; }
double xAt(const Scale& scale, double value) { return kLeft + placed(scale, value) * plotWidth(); }
// Turned over because SVG's y grows downwards: the scale's low end lies at 246 and its high end at
// 12.
double yAt(const Scale& scale, double value) { return kTop + (1 - placed(scale, value)) * plotHeight(); }

std::string line(double x1, double y1, double x2, double y2, const std::string& style) {
  return "<line x1=\"" + number(x1, "%.1f") + "\" y1=\"" + number(y1, "%.1f") + "\" x2=\"" + number(x2, "%.1f") +
         "\" y2=\"" + number(y2, "%.1f") + "\" " + style + "/>";
}

std::string text(double x, double y, const std::string& anchor, const std::string& content) {
  return "<text x=\"" + number(x, "%.1f") + "\" y=\"" + number(y, "%.1f") + "\" text-anchor=\"" + anchor + "\">" +
         escapeHtml(content) + "</text>";
}

// A label centred under x, moved in where it would stand past an edge.
std::string centredText(double x, double y, const std::string& content) {
  // An estimate from the number of bytes, as no font can be measured here.
  double half = kCharWidth * static_cast<double>(content.size()) / 2;
  // A four-character label at x 744 has half 16 and would reach 760, past 758, so it is set to end
  // at 758 instead.
  if (x + half > kWidth - 2) return text(kWidth - 2, y, "end", content);
  if (x - half < 2) return text(2, y, "start", content);
  return text(x, y, "middle", content);
}

std::string yAxis(const Ticks& ticks, const std::string& name) {
  std::string svg;
  for (double value : ticks.values) {
    // Four units below the grid line, so that the label looks centred on it rather than standing
    // on it.
    double y = yAt(ticks.scale, value);
    svg += line(kLeft, y, kWidth - kRight, y, "class=\"grid\"");
    svg += text(kLeft - 6, y + 4, "end", shortNumber(value));
  }
  svg += "<text class=\"axis-name\" transform=\"translate(14," + number(kTop + plotHeight() / 2, "%.1f") +
         ") rotate(-90)\" text-anchor=\"middle\">" + escapeHtml(name) + "</text>";
  return svg;
}

std::string xName(const std::string& name) {
  return "<text class=\"axis-name\" x=\"" + number(kLeft + plotWidth() / 2, "%.1f") + "\" y=\"" +
         number(kHeight - 6, "%.1f") + "\" text-anchor=\"middle\">" + escapeHtml(name) + "</text>";
}

std::string lines(const Chart& chart, const Scale& x, const Scale& y) {
  std::string svg;
  for (size_t i = 0; i < chart.series.size(); ++i) {
    const ChartSeries& series = chart.series[i];
    // The colour depends on the series' index and on how many there are, so a series keeps it in
    // any chart with the same order and count.
    std::string colour = seriesColour(i, chart.series.size());
    std::string points;
    for (const ChartPoint& point : series.points) {
      points += number(xAt(x, point.x), "%.1f") + "," + number(yAt(y, point.y), "%.1f") + " ";
    }
    svg += "<polyline class=\"series\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"2\" points=\"" + points +
           "\"/>";
    // A lone point would draw nothing as a line; many need no dots to be seen.
    if (series.points.size() <= kMostDots) {
      for (const ChartPoint& point : series.points) {
        svg += "<circle r=\"2.5\" fill=\"" + colour + "\" cx=\"" + number(xAt(x, point.x), "%.1f") + "\" cy=\"" +
               number(yAt(y, point.y), "%.1f") + "\"/>";
      }
    }
  }
  return svg;
}

std::string lineChart(const Chart& chart) {
  // The infinities give way to the first point or mark. The y range starts at 0, so lines are
  // always drawn against a zero base.
  double xLow = INFINITY, xHigh = -INFINITY, yHigh = 0;
  for (const ChartSeries& series : chart.series) {
    for (const ChartPoint& point : series.points) {
      xLow = std::min(xLow, point.x);
      xHigh = std::max(xHigh, point.x);
      yHigh = std::max(yHigh, point.y);
    }
  }
  // Marks widen the x range too, so that one beyond the data still falls inside the plot.
  for (const ChartMark& mark : chart.marks) {
    xLow = std::min(xLow, mark.x);
    xHigh = std::max(xHigh, mark.x);
  }
  // Still crossed when there is neither a point nor a mark; 1 is used where a logarithm will be
  // taken.
  if (xLow > xHigh) xLow = xHigh = chart.xAxis == ChartAxis::linear ? 0 : 1;
  Ticks xTicks = ticksOf(chart.xAxis, xLow, xHigh);
  // A linear axis keeps its round ticks but ends at the data itself. For 3 to 37 the ticks 0 to 40
  // remain, while the scale runs from 3 to 37.
  if (chart.xAxis == ChartAxis::linear) xTicks.scale = {ChartAxis::linear, xLow, xHigh > xLow ? xHigh : xLow + 1};
  Ticks yTicks = linearTicks(0, yHigh);
  std::string svg = yAxis(yTicks, chart.yName);
  for (double value : xTicks.values) {
    // Ticks now outside the narrowed scale are left out: in that example 0 and 40 go, and 10, 20
    // and 30 stay. The tiny margin spares a tick exactly at an end.
    if (value < xTicks.scale.low - 1e-9 && chart.xAxis == ChartAxis::linear) continue;
    if (chart.xAxis == ChartAxis::linear && value > xTicks.scale.high + 1e-9) continue;
    double x = xAt(xTicks.scale, value);
    svg += line(x, kTop, x, kTop + plotHeight(), "class=\"grid\"");
    svg += centredText(x, kTop + plotHeight() + 16, tickText(chart.xAxis, value));
  }
  for (const ChartMark& mark : chart.marks) {
    double x = xAt(xTicks.scale, mark.x);
    svg += line(x, kTop, x, kTop + plotHeight(), "class=\"mark\"");
    // Right of the line, or left of it where the plot ends first.
    bool room = x + 4 + kCharWidth * static_cast<double>(mark.label.size()) < kWidth - kRight;
    svg += text(room ? x + 4 : x - 4, kTop + 12, room ? "start" : "end", mark.label);
  }
  // The series come after grid and marks, so that they lie on top.
  return svg + lines(chart, xTicks.scale, yTicks.scale) + xName(chart.xName);
}

std::string barChart(const Chart& chart) {
  // Only the first series is drawn. Both branches yield a temporary, so this is a copy, which the
  // reference keeps alive to the end of the function.
  const std::vector<ChartPoint>& points = chart.series.empty() ? std::vector<ChartPoint>{} : chart.series[0].points;
  double yHigh = 0;
  for (const ChartPoint& point : points) yHigh = std::max(yHigh, point.y);
  Ticks yTicks = linearTicks(0, yHigh);
  std::string svg = yAxis(yTicks, chart.yName);
  // Each bar has an equal slot; counting at least one avoids a division by zero. Eight bars get 84
  // units each, a bar 67.2 wide with 8.4 free on either side.
  double slot = plotWidth() / static_cast<double>(std::max<size_t>(points.size(), 1));
  for (size_t i = 0; i < points.size(); ++i) {
    double top = yAt(yTicks.scale, points[i].y);
    double left = kLeft + slot * static_cast<double>(i) + slot * 0.1;
    svg += "<rect class=\"bar\" x=\"" + number(left, "%.1f") + "\" y=\"" + number(top, "%.1f") + "\" width=\"" +
           number(slot * 0.8, "%.1f") + "\" height=\"" + number(kTop + plotHeight() - top, "%.1f") + "\" fill=\"" +
           kColours[0] + "\"/>";
    // A bar without a label of its own shows its x value, so barLabels may be shorter than the
    // points.
    std::string label = i < chart.barLabels.size() ? chart.barLabels[i] : shortNumber(points[i].x);
    // Beyond six bars every second label drops by 12 units, to keep neighbours from running into
    // each other.
    svg += centredText(left + slot * 0.4, kTop + plotHeight() + 16 + (points.size() > 6 ? 12.0 * (i % 2) : 0), label);
  }
  return svg + xName(chart.xName);
}

// At least one row, so an empty chart keeps its shape. Two series make 12 + 92 + 54 = 158. Both
// svgOfChart and boxChart use it, so the view box and the drawing agree.
double boxHeight(const Chart& chart) {
  return kTop + kBoxRow * static_cast<double>(std::max<size_t>(chart.series.size(), 1)) + kBottom;
}

// The figure of a box's series at a percentile of kBoxPercents; 0 when absent.
double boxFigure(const ChartSeries& series, double percent) {
  for (const ChartPoint& point : series.points) {
    // An exact comparison: x must hold the very percentile asked for, such as 25 or 99, not a
    // computed neighbour.
    if (point.x == percent) return point.y;
  }
  return 0;
}

// A row a series: its name, a line from the least to the most, a box over
// the middle half, a bar at the median and a tick at p99.
std::string boxChart(const Chart& chart) {
  // The x range spans all the series, so that their boxes can be compared along one axis.
  double low = INFINITY, high = 0;
  for (const ChartSeries& series : chart.series) {
    for (const ChartPoint& point : series.points) {
      low = std::min(low, point.y);
      high = std::max(high, point.y);
    }
  }
  // No points at all: linearTicks then widens the range to 0 to 1.
  if (low > high) low = high = 0;
  // A logarithmic axis needs values above zero; with a zero among them the chart falls back to a
  // linear one.
  bool log = chart.xAxis == ChartAxis::log && low > 0;
  Ticks ticks = log ? powerTicks(ChartAxis::log, low, high) : linearTicks(std::max(0.0, low), high);
  // Where the rows end and the axis lies; the margin below is for the tick labels and the axis's
  // name.
  double bottom = boxHeight(chart) - kBottom;
  std::string svg = line(kLeft, bottom, kWidth - kRight, bottom, "class=\"axis\"");
  for (double value : ticks.values) {
    double x = xAt(ticks.scale, value);
    if (x < kLeft - 0.5 || x > kWidth - kRight + 0.5) continue;
    svg += line(x, kTop, x, bottom, "class=\"grid\"");
    svg += centredText(x, bottom + 16, shortNumber(value));
  }
  for (size_t i = 0; i < chart.series.size(); ++i) {
    const ChartSeries& series = chart.series[i];
    std::string colour = seriesColour(i, chart.series.size());
    double top = kTop + kBoxRow * static_cast<double>(i);
    double middle = top + 30;
    // Finds the x position of one of this series' percentiles on the shared scale.
    auto at = [&](double percent) { return xAt(ticks.scale, boxFigure(series, percent)); };
    svg += "<text class=\"box-name\" x=\"" + number(kLeft, "%.1f") + "\" y=\"" + number(top + 12, "%.1f") + "\">" +
           escapeHtml(series.name) + "</text>";
    std::string stroke = "stroke=\"" + colour + "\" stroke-width=\"2\"";
    svg += line(at(0), middle, at(100), middle, stroke);
    // The box runs from p25 to p75, at least one unit wide, so that it stays visible when the two
    // coincide.
    svg += "<rect x=\"" + number(at(25), "%.1f") + "\" y=\"" + number(middle - 8, "%.1f") + "\" width=\"" +
           number(std::max(at(75) - at(25), 1.0), "%.1f") + "\" height=\"16\" fill=\"" + colour +
           "\" fill-opacity=\"0.25\" " + stroke + "/>";
    // Drawn after the box, so that the median stands out over its fill.
    svg += line(at(50), middle - 10, at(50), middle + 10, "stroke=\"" + colour + "\" stroke-width=\"3\"");
    svg += line(at(99), middle - 6, at(99), middle + 6, stroke);
  }
  return svg + "<text class=\"axis-name\" x=\"" + number(kLeft + plotWidth() / 2, "%.1f") + "\" y=\"" +
         number(boxHeight(chart) - 6, "%.1f") + "\" text-anchor=\"middle\">" + escapeHtml(chart.xName) + "</text>";
}

}  // namespace

std::string seriesColour(size_t index, size_t count) {
  // Up to ten series use the fixed palette; the eleventh changes the colours of all to computed
  // hues.
  if (count <= kPaletteSize) return kColours[index % kPaletteSize];
  // Hues a full turn apart over the count, every other one darker, so that
  // neighbours differ in lightness too.
  double hue = 360.0 * static_cast<double>(index) / static_cast<double>(count);
  // Of twelve series, the second has hue 30 and the lighter shade, and the third hue 60 and the
  // darker.
  return "hsl(" + number(hue, "%.0f") + ",70%," + (index % 2 == 0 ? "38%" : "55%") + ")";
}

std::string tailLabel(double x) {
  // Here x is one over the share of values above the point, so 1 is the start of the tail; this
  // also keeps zero out of the division.
  if (x <= 1) return "0%";
  // An x of 2 is 50%, and 100 is 99%.
  double percent = 100 * (1 - 1 / x);
  // One more decimal for each decade past 100: 1000 gives 99.9% and 10000 gives 99.99%. The small
  // subtraction keeps a logarithm slightly above a whole number from adding a decimal.
  int decimals = std::max(0, static_cast<int>(std::ceil(std::log10(x) - 2 - 1e-9)));
  char text[32];
  std::snprintf(text, sizeof text, "%.*f%%", decimals, percent);
  return text;
}

std::string escapeHtml(const std::string& text) {
  std::string safe;
  safe.reserve(text.size());
  // Works byte by byte, which leaves UTF-8 whole, as its multi-byte characters hold none of these
  // ASCII values. Escaping both quotes makes the result fit for attributes as well as text.
  for (char c : text) {
    switch (c) {
      case '&':
        safe += "&amp;";
        break;
      case '<':
        safe += "&lt;";
        break;
      case '>':
        safe += "&gt;";
        break;
      case '"':
        safe += "&quot;";
        break;
      case '\'':
        safe += "&#39;";
        break;
      // A crafted export's text may hold NUL, which a page may not: shown
      // as the replacement character, as a browser would read it.
      case '\0':
        safe += "\xEF\xBF\xBD";
        break;
      default:
        safe += c;
    }
  }
  return safe;
}

std::string shortNumber(double value) {
  // The loop below strips zeros only while a point remains: "2.500" becomes "2.5", "100.000"
  // becomes "100" and not "1".
  std::string text = number(value, "%.3f");
  while (text.find('.') != std::string::npos && (text.back() == '0' || text.back() == '.')) text.pop_back();
  // A tiny negative value rounds to "-0.000" and is stripped to "-0", so its sign is dropped here.
  return text == "-0" ? "0" : text;
}

std::string svgOfChart(const Chart& chart) {
  // The height must be known before the view box is written, ahead of any drawing.
  double height = chart.kind == ChartKind::boxes ? boxHeight(chart) : kHeight;
  std::string svg = "<svg class=\"chart\" viewBox=\"0 0 " + number(kWidth, "%.0f") + " " + number(height, "%.0f") +
                    "\" role=\"img\"><title>" + escapeHtml(chart.title) + "</title>";
  // A box chart draws its own axis at its own height, so the two fixed axis lines below are not
  // for it.
  if (chart.kind == ChartKind::boxes) return svg + boxChart(chart) + "</svg>";
  svg += line(kLeft, kTop + plotHeight(), kWidth - kRight, kTop + plotHeight(), "class=\"axis\"");
  svg += line(kLeft, kTop, kLeft, kTop + plotHeight(), "class=\"axis\"");
  svg += chart.kind == ChartKind::bars ? barChart(chart) : lineChart(chart);
  return svg + "</svg>";
}
