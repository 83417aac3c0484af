// Charts as inline SVG, for the HTML page: lines over a linear, logarithmic
// or tail (1/(1-p)) axis, bars, and boxes of distributions side by side.
// Each chart is a record of its numbers, so that the page can show the same
// numbers as a table beside it.
#pragma once

#include <string>
#include <vector>

// linear: as it is; log: powers of ten apart; tail: x is 1/(1-p) for a
// percentile p, drawn on a log scale and labelled as the percentile.
enum class ChartAxis { linear, log, tail };

struct ChartPoint {
  double x;
  double y;
};

struct ChartSeries {
  std::string name;  // shown whole in the legend, wrapped
  std::vector<ChartPoint> points;
};

// A line across the plot at an x, such as a sweep's knee.
struct ChartMark {
  double x;
  std::string label;
};

// lines: a line a series; bars: a bar a point of the first series,
// labelled by barLabels; boxes: a row a series, whose points are its
// figures at the percentiles of kBoxPercents (x) in the chart's unit (y).
enum class ChartKind { lines, bars, boxes };

// A box's figures: the least, the quartiles, the median, p99 and the most.
constexpr double kBoxPercents[] = {0, 25, 50, 75, 99, 100};

struct Chart {
  std::string title;  // wrapped above the plot, never cut
  std::string xName;  // the axes' names, units included
  std::string yName;
  ChartAxis xAxis;
  ChartKind kind;
  std::vector<std::string> barLabels;
  std::vector<ChartSeries> series;
  std::vector<ChartMark> marks;
};

// The chart as an <svg> element that scales with the page's width.
std::string svgOfChart(const Chart& chart);

// The colour of a chart's series at index of count: a palette that tells
// ten apart in colour and in print, and for more than ten, as many hues
// spread around the wheel, so that no two series of a chart look alike.
std::string seriesColour(size_t index, size_t count);

// "50%", "99.9%", "max" ...: a tail axis's x as the percentile it stands for.
std::string tailLabel(double x);

// Text made safe inside HTML and SVG.
std::string escapeHtml(const std::string& text);

// A figure with as many digits as it needs, at most three decimals.
std::string shortNumber(double value);
