// Charts as inline SVG; see svgchart.h.

#include "report/svgchart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kWidth = 760;
constexpr double kHeight = 300;
constexpr double kLeft = 72;
constexpr double kRight = 16;
constexpr double kTop = 12;
constexpr double kBottom = 46;

// Told apart in colour and in print alike.
const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e",
                                "#17becf", "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22"};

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

double axisValue(ChartAxis axis, double value) {
  return axis == ChartAxis::linear ? value : std::log10(std::max(value, 1e-9));
}

double placed(const Scale& scale, double value) {
  double span = scale.high - scale.low;
  return span > 0 ? (axisValue(scale.axis, value) - scale.low) / span : 0.5;
}

// 1, 2 or 5 times a power of ten, near span / 5.
double niceStep(double span) {
  if (span <= 0) return 1;
  double raw = span / 5;
  double power = std::pow(10, std::floor(std::log10(raw)));
  for (double factor : {1.0, 2.0, 5.0, 10.0}) {
    if (factor * power >= raw) return factor * power;
  }
  return 10 * power;
}

struct Ticks {
  Scale scale;
  std::vector<double> values;
};

Ticks linearTicks(double low, double high) {
  if (high <= low) high = low + 1;
  double step = niceStep(high - low);
  double first = std::floor(low / step) * step;
  double last = std::ceil(high / step) * step;
  Ticks ticks{{ChartAxis::linear, first, last}, {}};
  for (double value = first; value <= last + step / 2; value += step) ticks.values.push_back(value);
  return ticks;
}

Ticks powerTicks(ChartAxis axis, double low, double high) {
  double from = std::floor(std::log10(std::max(low, 1e-9)));
  double to = std::max(std::ceil(std::log10(std::max(high, 1e-9))), from + 1);
  Ticks ticks{{axis, from, to}, {}};
  for (double power = from; power <= to + 0.5; ++power) {
    ticks.values.push_back(std::pow(10, power));
    // The median, where a tail's reader looks first.
    if (axis == ChartAxis::tail && power == 0 && to >= 1) ticks.values.push_back(2);
  }
  return ticks;
}

Ticks ticksOf(ChartAxis axis, double low, double high) {
  return axis == ChartAxis::linear ? linearTicks(low, high) : powerTicks(axis, low, high);
}

std::string tickText(ChartAxis axis, double value) {
  return axis == ChartAxis::tail ? tailLabel(value) : shortNumber(value);
}

double plotWidth() { return kWidth - kLeft - kRight; }
double plotHeight() { return kHeight - kTop - kBottom; }
double xAt(const Scale& scale, double value) { return kLeft + placed(scale, value) * plotWidth(); }
double yAt(const Scale& scale, double value) { return kTop + (1 - placed(scale, value)) * plotHeight(); }

std::string line(double x1, double y1, double x2, double y2, const std::string& style) {
  return "<line x1=\"" + number(x1, "%.1f") + "\" y1=\"" + number(y1, "%.1f") + "\" x2=\"" + number(x2, "%.1f") +
         "\" y2=\"" + number(y2, "%.1f") + "\" " + style + "/>";
}

std::string text(double x, double y, const std::string& anchor, const std::string& content) {
  return "<text x=\"" + number(x, "%.1f") + "\" y=\"" + number(y, "%.1f") + "\" text-anchor=\"" + anchor + "\">" +
         escapeHtml(content) + "</text>";
}

std::string yAxis(const Ticks& ticks, const std::string& name) {
  std::string svg;
  for (double value : ticks.values) {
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
    std::string colour = kColours[i % (sizeof kColours / sizeof kColours[0])];
    std::string points;
    for (const ChartPoint& point : series.points) {
      points += number(xAt(x, point.x), "%.1f") + "," + number(yAt(y, point.y), "%.1f") + " ";
    }
    svg += "<polyline class=\"series\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"2\" points=\"" + points +
           "\"/>";
    // A lone point would draw nothing as a line.
    if (series.points.size() <= 2 || series.points.size() <= 40) {
      for (const ChartPoint& point : series.points) {
        svg += "<circle r=\"2.5\" fill=\"" + colour + "\" cx=\"" + number(xAt(x, point.x), "%.1f") + "\" cy=\"" +
               number(yAt(y, point.y), "%.1f") + "\"/>";
      }
    }
  }
  return svg;
}

std::string lineChart(const Chart& chart) {
  double xLow = INFINITY, xHigh = -INFINITY, yHigh = 0;
  for (const ChartSeries& series : chart.series) {
    for (const ChartPoint& point : series.points) {
      xLow = std::min(xLow, point.x);
      xHigh = std::max(xHigh, point.x);
      yHigh = std::max(yHigh, point.y);
    }
  }
  for (const ChartMark& mark : chart.marks) {
    xLow = std::min(xLow, mark.x);
    xHigh = std::max(xHigh, mark.x);
  }
  if (xLow > xHigh) xLow = xHigh = chart.xAxis == ChartAxis::linear ? 0 : 1;
  Ticks xTicks = ticksOf(chart.xAxis, xLow, xHigh);
  if (chart.xAxis == ChartAxis::linear) xTicks.scale = {ChartAxis::linear, xLow, xHigh > xLow ? xHigh : xLow + 1};
  Ticks yTicks = linearTicks(0, yHigh);
  std::string svg = yAxis(yTicks, chart.yName);
  for (double value : xTicks.values) {
    if (value < xTicks.scale.low - 1e-9 && chart.xAxis == ChartAxis::linear) continue;
    if (chart.xAxis == ChartAxis::linear && value > xTicks.scale.high + 1e-9) continue;
    double x = xAt(xTicks.scale, value);
    svg += line(x, kTop, x, kTop + plotHeight(), "class=\"grid\"");
    svg += text(x, kTop + plotHeight() + 16, "middle", tickText(chart.xAxis, value));
  }
  for (const ChartMark& mark : chart.marks) {
    double x = xAt(xTicks.scale, mark.x);
    svg += line(x, kTop, x, kTop + plotHeight(), "class=\"mark\"");
    svg += text(x + 4, kTop + 12, "start", mark.label);
  }
  return svg + lines(chart, xTicks.scale, yTicks.scale) + xName(chart.xName);
}

std::string barChart(const Chart& chart) {
  const std::vector<ChartPoint>& points = chart.series.empty() ? std::vector<ChartPoint>{} : chart.series[0].points;
  double yHigh = 0;
  for (const ChartPoint& point : points) yHigh = std::max(yHigh, point.y);
  Ticks yTicks = linearTicks(0, yHigh);
  std::string svg = yAxis(yTicks, chart.yName);
  double slot = plotWidth() / static_cast<double>(std::max<size_t>(points.size(), 1));
  for (size_t i = 0; i < points.size(); ++i) {
    double top = yAt(yTicks.scale, points[i].y);
    double left = kLeft + slot * static_cast<double>(i) + slot * 0.1;
    svg += "<rect class=\"bar\" x=\"" + number(left, "%.1f") + "\" y=\"" + number(top, "%.1f") + "\" width=\"" +
           number(slot * 0.8, "%.1f") + "\" height=\"" + number(kTop + plotHeight() - top, "%.1f") + "\" fill=\"" +
           kColours[0] + "\"/>";
    std::string label = i < chart.barLabels.size() ? chart.barLabels[i] : shortNumber(points[i].x);
    svg +=
        text(left + slot * 0.4, kTop + plotHeight() + 16 + (points.size() > 6 ? 12.0 * (i % 2) : 0), "middle", label);
  }
  return svg + xName(chart.xName);
}

}  // namespace

std::string tailLabel(double x) {
  if (x <= 1) return "0%";
  double percent = 100 * (1 - 1 / x);
  int decimals = std::max(0, static_cast<int>(std::ceil(std::log10(x) - 2 - 1e-9)));
  char text[32];
  std::snprintf(text, sizeof text, "%.*f%%", decimals, percent);
  return text;
}

std::string escapeHtml(const std::string& text) {
  std::string safe;
  safe.reserve(text.size());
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
  std::string text = number(value, "%.3f");
  while (text.find('.') != std::string::npos && (text.back() == '0' || text.back() == '.')) text.pop_back();
  return text == "-0" ? "0" : text;
}

std::string svgOfChart(const Chart& chart) {
  std::string svg = "<svg class=\"chart\" viewBox=\"0 0 " + number(kWidth, "%.0f") + " " + number(kHeight, "%.0f") +
                    "\" role=\"img\"><title>" + escapeHtml(chart.title) + "</title>";
  svg += line(kLeft, kTop + plotHeight(), kWidth - kRight, kTop + plotHeight(), "class=\"axis\"");
  svg += line(kLeft, kTop, kLeft, kTop + plotHeight(), "class=\"axis\"");
  svg += chart.bars ? barChart(chart) : lineChart(chart);
  return svg + "</svg>";
}
