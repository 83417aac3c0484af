// Charts as inline SVG, for the HTML page: lines over a linear, logarithmic
// or tail (1/(1-p)) axis, and bars. Each chart is a record of its numbers,
// so that the page can show the same numbers as a table beside it.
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

struct Chart {
  std::string title;  // wrapped above the plot, never cut
  std::string xName;  // the axes' names, units included
  std::string yName;
  ChartAxis xAxis;
  bool bars;  // one bar a point of the first series, labelled by barLabels
  std::vector<std::string> barLabels;
  std::vector<ChartSeries> series;
  std::vector<ChartMark> marks;
};

// The chart as an <svg> element that scales with the page's width.
std::string svgOfChart(const Chart& chart);

// "50%", "99.9%", "max" ...: a tail axis's x as the percentile it stands for.
std::string tailLabel(double x);

// Text made safe inside HTML and SVG.
std::string escapeHtml(const std::string& text);

// A figure with as many digits as it needs, at most three decimals.
std::string shortNumber(double value);
