#pragma once

// The picture of a coverage: a row per stream over a shared time axis with dates, its data as a
// bar, its gaps in a colour that deepens with their length, its overlaps in one of their own, and
// its availability at the row's end.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "batch/coverage.h"

namespace tidewell::plot {

inline constexpr int kCoverageWidth = 1600;

// The colours of the picture; a gap's deepens from a pale amber (a second or less) to a dark
// brown (a week or more).
QColor DataColor();
QColor OverlapColor();
QColor GapColor(std::int64_t micros);

// A tick of the time axis: its time and its label's lines (the second, a date, only where it
// changes).
struct TimeTick {
  std::int64_t micros = 0;
  QString label;
  QString date;
};

// Where the parts of a picture go, in the image's pixels.
struct CoverageLayout {
  QSize size;
  QRect title;
  QRect rows;  // the bars' area: a row per stream, the first at the top
  int rowHeight = 0;
  int fontPixels = 0;
  int barInset = 0;        // from a row's top and bottom to its bar
  bool axisAtTop = false;  // many rows: the axis is drawn above them too
  QRect key;               // the colours' key, below the axis
  TimeSpan range;          // the time across the bars' area
  std::vector<TimeTick> ticks;

  // The pixel column of a time, and the row of a stream's bar.
  int X(std::int64_t micros) const;
  QRect Bar(std::size_t stream) const;
};

// Lays out a picture `width` pixels wide (times the scale, a screen's device pixel ratio, at
// which text, margins and rows take that many more pixels); it is as tall as its rows need.
CoverageLayout LayOutCoverage(const Coverage& coverage, int width = kCoverageWidth,
                              qreal scale = 1.0);

// Draws the coverage under a title.
QImage DrawCoverage(const Coverage& coverage, const std::string& title, int width = kCoverageWidth,
                    qreal scale = 1.0);

// The title of a source's picture: the folder, the streams and the time they span.
std::string CoverageTitle(const std::string& source, const Coverage& coverage);

}  // namespace tidewell::plot
