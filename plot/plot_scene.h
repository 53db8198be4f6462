#pragma once

// The quick-look plot of a record file as what to draw, without a toolkit: one panel per channel,
// a min/max envelope per pixel column, the axes and their labels, in the order they are drawn.
// The Qt dialog and tidewell-cli draw it with QtGui (plot/record_plot.h), the Windows dialog with
// GDI, so that the two cannot drift apart.

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "engine/record_envelope.h"
#include "engine/record_file.h"
#include "platform/system.h"

namespace tidewell::plot {

// The image size a plot is drawn at unless asked, and the least and greatest, in pixels.
inline constexpr int kDefaultWidth = 1600, kDefaultHeight = 900;
inline constexpr int kMinimumWidth = 320, kMinimumHeight = 200;
inline constexpr int kMaximumWidth = 8000, kMaximumHeight = 8000;

struct Rgb {
  std::uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const Rgb&) const = default;
};

// The colour of a channel's trace, used for nothing else on the plot.
Rgb TraceRgb(int channel);

// A rectangle of whole pixels: columns x to x + width - 1, rows y to y + height - 1.
struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  int Right() const { return x + width - 1; }
  int Bottom() const { return y + height - 1; }
  bool operator==(const Box&) const = default;
};

struct Point {
  int x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// A line of one pixel's width, both ends drawn.
struct Line {
  Point from, to;
  Rgb color;
};
// Lines through the points, each point drawn.
struct Polyline {
  std::vector<Point> points;
  Rgb color;
};
struct Dot {
  Point at;
  Rgb color;
};
// The outline of a rectangle one pixel wider and higher than `box`: columns x to x + width, rows
// y to y + height.
struct Frame {
  Box box;
  Rgb color;
};
enum class Across { Left, Center, Right };
enum class Down { Top, Center };
// A line of text (UTF-8, a byte that is not shows as U+FFFD) set in its box. An upright text is
// turned a quarter turn to the left, reading upwards, centred along the box's height and across
// its width.
struct Text {
  Box box;
  std::string text;
  Across across = Across::Left;
  Down down = Down::Center;
  bool upright = false;
  Rgb color;
};
using Mark = std::variant<Line, Polyline, Dot, Frame, Text>;

// The width of a text in the plot's font, in pixels: the drawing toolkit's measure.
using TextWidth = std::function<int(const std::string& text)>;

// Where the parts of a plot go: the title line, and one panel a channel whose data area holds one
// pixel column per envelope column.
struct Layout {
  Box title;
  std::vector<Box> panels;  // top to bottom, channel 1 first

  int Columns() const { return panels.empty() ? 0 : panels.front().width; }
};

// Lays out a plot of `samples` channels on an image of width x height pixels; at a scale of 2 (a
// screen's device pixel ratio) its margins and text take twice the pixels.
Layout LayOut(int width, int height, int samples, double scale = 1.0);

// The font's height in pixels at a scale.
int FontPixels(double scale);

// A plot to draw: its size and background, its font's height in pixels, and the marks in order.
struct Scene {
  int width = 0, height = 0;
  Rgb background;
  int fontPixels = 0;
  std::vector<Mark> marks;
};

// The plot of an envelope: panels stacked over a shared record axis, each with its own value axis
// in counts.
Scene MakeScene(const std::string& title, const RecordEnvelope& envelope, int width, int height,
                double scale, const TextWidth& textWidth);

// The title: file name, station, stamps as the output name shows them, samples and records.
std::string PlotTitle(const std::string& path, const RecordFileFacts& facts);

// A record file read for a plot of a size: its title and envelope, or why it cannot be drawn.
struct PlotData {
  std::string title;
  RecordEnvelope envelope;
  std::string error;  // empty when it can be drawn
};

// Reads the header and the records of a record file for a plot of width x height pixels. A file
// that the listing would not call ok gets the listing's message. The records are read on a task
// of the pool while `meanwhile`, when given, runs on this thread.
PlotData ReadPlotData(const std::string& path, int width, int height, double scale,
                      platform::System& system = platform::RealSystem(),
                      const std::function<void()>& meanwhile = {});

}  // namespace tidewell::plot
