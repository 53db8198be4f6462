/*
 * Paints the toolkit-free scene of a record file's plot with QtGui and saves images to disk.
 * PlotRecordFile reads the data, DrawPlot has MakeScene turn it into marks using text widths
 * measured here, and DrawScene paints the marks in list order, so a later one covers an earlier
 * one. Reading and drawing must get the same size and scale, because the envelope is read for the
 * pixel columns of that layout. SaveImage stands apart: it encodes the whole image in memory
 * before it touches the file. Errors travel as text, empty on success.
 */
#include "plot/record_plot.h"

#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPolygon>
#include <algorithm>
#include <cmath>

#include "engine/record_reader.h"
#include "platform/output_file.h"
#include "platform/path.h"
#include "platform/work_pool.h"
#include "plot/png_writer.h"

namespace tidewell::plot {

namespace {

// A size in pixels, unlike one in points, does not change with the resolution of the device, so
// widths measured without a painter fit the text drawn later.
QFont PlotFont(int pixels) {
  QFont font;
  font.setPixelSize(pixels);
  return font;
}

QColor ColorOf(const Rgb& rgb) {
  return QColor(rgb.red, rgb.green, rgb.blue);
}

// QRect counts pixels as Box does: at x 10 with width 5, both end at column 14.
QRect RectOf(const Box& box) {
  return QRect(box.x, box.y, box.width, box.height);
}

// For an upright text these flags act in the turned frame: `across` runs along the box's height
// and `down` across its width.
int Flags(const Text& text) {
  const int across = text.across == Across::Left    ? Qt::AlignLeft
                     : text.across == Across::Right ? Qt::AlignRight
                                                    : Qt::AlignHCenter;
  return across | (text.down == Down::Top ? Qt::AlignTop : Qt::AlignVCenter);
}

// Draws each kind of mark with a painter whose font is the plot's.
struct Painter {
  // Held by reference, so pen changes stay on the caller's painter; each overload therefore sets
  // its own pen first.
  QPainter& painter;

  void operator()(const Line& line) const {
    painter.setPen(ColorOf(line.color));
    painter.drawLine(line.from.x, line.from.y, line.to.x, line.to.y);
  }
  void operator()(const Polyline& line) const {
    painter.setPen(ColorOf(line.color));
    QPolygon points;
    for (const Point& point : line.points) points << QPoint(point.x, point.y);
    painter.drawPolyline(points);
  }
  void operator()(const Dot& dot) const {
    painter.setPen(ColorOf(dot.color));
    painter.drawPoint(dot.at.x, dot.at.y);
  }
  void operator()(const Frame& frame) const {
    painter.setPen(ColorOf(frame.color));
    painter.setBrush(Qt::NoBrush);
    // With a one-pixel pen drawRect covers one column and one row more than the rectangle: x 10
    // and width 100 give columns 10 to 110, as Frame asks.
    painter.drawRect(RectOf(frame.box));
  }
  void operator()(const Text& text) const {
    painter.setPen(ColorOf(text.color));
    // Bytes that are not UTF-8 (a station is any five bytes) show as replacement characters.
    const QString shown = QString::fromUtf8(text.text);
    if (!text.upright) {
      painter.drawText(RectOf(text.box), Flags(text), shown);
      return;
    }
    // Without save and restore, the turn would carry over to the marks that follow.
    painter.save();
    // The origin moves to the box's bottom left, and after the turn x runs up the image and y to
    // the right. For a box at (10, 20) of 15 x 200 the origin is (10, 220), and the turned corner
    // (200, 15) lands on (25, 20), the box's top right.
    painter.translate(text.box.x, text.box.y + text.box.height);
    painter.rotate(-90);
    painter.drawText(QRect(0, 0, text.box.height, text.box.width), Flags(text), shown);
    painter.restore();
  }
};

}  // namespace

QColor TraceColor(int channel) {
  return ColorOf(TraceRgb(channel));
}

PlotLayout LayOut(QSize size, int samples, qreal scale) {
  const Layout layout = LayOut(size.width(), size.height(), samples, scale);
  PlotLayout shown{RectOf(layout.title), {}};
  for (const Box& panel : layout.panels) shown.panels.push_back(RectOf(panel));
  return shown;
}

QImage DrawScene(const Scene& scene) {
  QImage image(QSize(scene.width, scene.height), QImage::Format_RGB32);
  // A new QImage has uninitialised pixels, so the fill must come before any mark.
  image.fill(ColorOf(scene.background));
  QPainter painter(&image);
  painter.setFont(PlotFont(scene.fontPixels));
  const Painter draw{painter};
  for (const Mark& mark : scene.marks) std::visit(draw, mark);
  return image;
}

QImage DrawPlot(const std::string& title, const RecordEnvelope& envelope, QSize size, qreal scale) {
  const QFontMetrics metrics(PlotFont(FontPixels(scale)));
  const TextWidth width = [&metrics](const std::string& text) {
    // Decoded as the Text overload decodes it, so a byte that is not UTF-8 is measured as the
    // replacement character it is drawn as.
    return metrics.horizontalAdvance(QString::fromUtf8(text));
  };
  return DrawScene(MakeScene(title, envelope, size.width(), size.height(), scale, width));
}

PlotResult PlotRecordFile(const std::string& path, QSize size, platform::System& system,
                          qreal scale) {
  PlotResult result;
  // The records are read while the font database wakes up, which takes a while the first time.
  PlotData data = ReadPlotData(path, size.width(), size.height(), scale, system, [scale] {
    // The width is thrown away; the call only makes Qt load the font at the size DrawPlot will ask
    // for.
    QFontMetrics(PlotFont(FontPixels(scale)))
        .horizontalAdvance(QStringLiteral("0123456789 record"));
  });
  if (!data.error.empty()) {
    result.error = std::move(data.error);
    return result;
  }
  result.image = DrawPlot(data.title, data.envelope, size, scale);
  return result;
}

ImageFormat ImageFormatOf(const std::string& path) {
  const std::size_t point = path.rfind('.');
  // A point in a folder's name is no ending: in "a.png/plot" it is at 1, before the separator at
  // 5, so the answer is None.
  if (point == std::string::npos || point < platform::LastSeparator(path) + 1) {
    return ImageFormat::None;
  }
  std::string ending = path.substr(point + 1);
  // Only A to Z are lowered, by hand, as std::tolower depends on the locale and is undefined for a
  // negative char.
  std::transform(ending.begin(), ending.end(), ending.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  if (ending == "png") return ImageFormat::Png;
  if (ending == "jpg" || ending == "jpeg") return ImageFormat::Jpeg;
  return ImageFormat::None;
}

std::string SaveImage(const QImage& image, const std::string& path, platform::System& system) {
  std::string bytes;
  switch (ImageFormatOf(path)) {
    case ImageFormat::Png:
      bytes = EncodePng(image);
      break;
    case ImageFormat::Jpeg: {
      QByteArray encoded;
      QBuffer buffer(&encoded);
      buffer.open(QIODevice::WriteOnly);
      // Quality 90: the thin traces stay sharp.
      if (image.save(&buffer, "JPEG", 90)) {
        bytes.assign(encoded.constData(), static_cast<std::size_t>(encoded.size()));
      }
      break;
    }
    case ImageFormat::None:
      return "Cannot write " + path + ": the name must end in .png, .jpg or .jpeg.";
  }
  // Both encoders leave `bytes` empty when they fail, so this one test serves both, and an
  // existing file is not touched.
  if (bytes.empty()) return "Cannot encode the image.";

  // What stands under the name is replaced only when it is a file the user may write.
  const std::string refusal = platform::WhyNotReplaceable(system, path);
  if (!refusal.empty()) return "Cannot write " + path + ": " + refusal + ".";
  const int error = platform::WriteFileAtomically(system, path, bytes);
  if (error < 0) return "Cannot write " + path + ": " + platform::ErrorText(error) + ".";
  return {};
}

}  // namespace tidewell::plot
