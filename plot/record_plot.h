#pragma once

// The quick-look plot of a record file drawn with QtGui: the scene of plot/plot_scene.h on an
// image.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>
#include <string>
#include <vector>

#include "engine/record_envelope.h"
#include "engine/record_file.h"
#include "platform/system.h"
#include "plot/plot_scene.h"

namespace tidewell::plot {

// The least and greatest image sizes a plot is drawn at.
inline constexpr QSize kMinimumSize(kMinimumWidth, kMinimumHeight);
inline constexpr QSize kMaximumSize(kMaximumWidth, kMaximumHeight);

// Where the parts of a plot go on an image (see Layout).
struct PlotLayout {
  QRect title;
  std::vector<QRect> panels;  // top to bottom, channel 1 first

  int Columns() const { return panels.empty() ? 0 : panels.front().width(); }
};

// The colour of a channel's trace, used for nothing else on the plot.
QColor TraceColor(int channel);

// Lays out a plot of `samples` channels on an image of the given size in pixels (see LayOut).
PlotLayout LayOut(QSize size, int samples, qreal scale = 1.0);

// Draws a scene on an image of its size.
QImage DrawScene(const Scene& scene);

// Draws the envelope of a described record file: panels stacked over a shared record axis, each
// with its own value axis in counts.
QImage DrawPlot(const std::string& title, const RecordEnvelope& envelope, QSize size,
                qreal scale = 1.0);

// A record file drawn on an image, or why it cannot be.
struct PlotResult {
  QImage image;
  std::string error;  // empty when the image is drawn
};

// Reads the header and the records of a record file and draws them at the given size. A file
// that the listing would not call ok gets the listing's message.
PlotResult PlotRecordFile(const std::string& path, QSize size,
                          platform::System& system = platform::RealSystem(), qreal scale = 1.0);

// The formats an image is written in, as its name asks: .png, or .jpg and .jpeg, in either case.
enum class ImageFormat { None, Png, Jpeg };
ImageFormat ImageFormatOf(const std::string& path);

// Writes an image in the format its name asks for, complete or not at all; returns the error
// text, empty on success. An existing path that is not a regular file, or that cannot be written,
// is left as it is.
std::string SaveImage(const QImage& image, const std::string& path,
                      platform::System& system = platform::RealSystem());

}  // namespace tidewell::plot
